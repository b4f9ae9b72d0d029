#include "records/SealedStream.h"

#include "platform/Base64.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace quorvel {

namespace {

// Whole base64 groups per piece: 48 KiB of box, 64 KiB of text.
constexpr qsizetype boxPiece = 3 * 16 * 1024;
constexpr qsizetype textPiece = 4 * 16 * 1024;

[[noreturn]] void cipherFailed()
{
    throw AppError::message(QStringLiteral("Encryption failed."));
}

[[noreturn]] void invalidPayload()
{
    throw AppError::message(invalidPayloadSentence());
}

QByteArray keyBytes(const QString& key)
{
    std::optional<QByteArray> bytes = decodeBase64Strict(key);
    if (!bytes) {
        return {};
    }
    return *bytes;
}

} // namespace

struct SealedTextWriter::Cipher {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context{EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free};
};

SealedTextWriter::SealedTextWriter(const QString& key, const QString& id, Sink sink)
    : m_cipher(std::make_unique<Cipher>()), m_sink(std::move(sink))
{
    QByteArray keyData = keyBytes(key);
    WipeOnExit wipeKey(keyData);
    if (keyData.size() != VaultCrypto::keyBytes) {
        throw AppError::message(QStringLiteral("Invalid key"));
    }
    if (!m_cipher->context) {
        throw std::bad_alloc();
    }
    const QByteArray nonce = VaultCrypto::randomBytes(VaultCrypto::nonceBytes);
    const QByteArray aad = id.toUtf8();
    int ignored = 0;
    auto* context = m_cipher->context.get();
    if (EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(context, nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(keyData.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_EncryptUpdate(context, nullptr, &ignored, reinterpret_cast<const unsigned char*>(aad.constData()),
                          int(aad.size())) != 1) {
        cipherFailed();
    }
    emitBox(nonce, false);
}

SealedTextWriter::~SealedTextWriter() = default;

void SealedTextWriter::write(QByteArrayView plain)
{
    for (qsizetype done = 0; done < plain.size();) {
        const qsizetype length = std::min(boxPiece, plain.size() - done);
        m_cipherText.resize(length);
        int written = 0;
        if (EVP_EncryptUpdate(m_cipher->context.get(), reinterpret_cast<unsigned char*>(m_cipherText.data()),
                              &written, reinterpret_cast<const unsigned char*>(plain.data() + done),
                              int(length)) != 1 ||
            written != length) {
            cipherFailed();
        }
        emitBox(m_cipherText, false);
        done += length;
    }
}

void SealedTextWriter::finish()
{
    unsigned char tail[16];
    int finalBytes = 0;
    QByteArray tag(VaultCrypto::tagBytes, Qt::Uninitialized);
    if (EVP_EncryptFinal_ex(m_cipher->context.get(), tail, &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(m_cipher->context.get(), EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) !=
            1) {
        cipherFailed();
    }
    emitBox(tag, true);
}

// Base64 of the box so far, in whole groups of three bytes; the rest waits for more, or for the end.
void SealedTextWriter::emitBox(QByteArrayView box, bool last)
{
    m_boxCarry.append(box);
    const qsizetype whole = last ? m_boxCarry.size() : m_boxCarry.size() - m_boxCarry.size() % 3;
    for (qsizetype done = 0; done < whole;) {
        const qsizetype length = std::min(boxPiece, whole - done);
        m_text = QByteArray::fromRawData(m_boxCarry.constData() + done, length).toBase64();
        m_sink(m_text);
        done += length;
    }
    m_boxCarry.remove(0, whole);
}

QString invalidPayloadSentence()
{
    return QStringLiteral("Invalid encrypted payload");
}

QByteArray openSealedText(QByteArrayView sealed, const QString& key, const QString& id)
{
    QByteArray keyData = keyBytes(key);
    WipeOnExit wipeKey(keyData);
    if (keyData.size() != VaultCrypto::keyBytes) {
        // Not a key of ours: the whole-text path gives the same refusal as everywhere else.
        return VaultCrypto::openAscii(sealed.toByteArray(), key, id);
    }
    if (sealed.size() % 4 != 0) {
        invalidPayload();
    }
    auto context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>(EVP_CIPHER_CTX_new(),
                                                                                   &EVP_CIPHER_CTX_free);
    if (!context) {
        throw std::bad_alloc();
    }
    QByteArray plain;
    plain.reserve(std::max<qsizetype>(0, sealed.size() / 4 * 3 - VaultCrypto::overheadBytes));
    QByteArray pending; // decoded bytes not yet decrypted: the nonce at first, the last 16 (the tag) always
    bool started = false;
    for (qsizetype done = 0; done < sealed.size();) {
        const qsizetype length = std::min(textPiece, sealed.size() - done);
        const QByteArrayView piece = sealed.sliced(done, length);
        done += length;
        // Padding belongs to the very end only: a piece that ends in it while more follows is refused here,
        // and the strict decoder refuses "=" anywhere but at the end of the piece.
        if (done < sealed.size() && piece.endsWith('=')) {
            invalidPayload();
        }
        const qsizetype before = pending.size();
        const qsizetype decodedSize = decodedBase64Size(piece);
        pending.resize(before + std::max<qsizetype>(0, decodedSize));
        if (decodedSize < 0 || decodeBase64StrictInto(piece, pending.data() + before) != decodedSize) {
            invalidPayload();
        }
        if (!started) {
            if (pending.size() < VaultCrypto::overheadBytes) {
                continue;
            }
            const QByteArray aad = id.toUtf8();
            int ignored = 0;
            if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(VaultCrypto::nonceBytes),
                                    nullptr) != 1 ||
                EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                                   reinterpret_cast<const unsigned char*>(keyData.constData()),
                                   reinterpret_cast<const unsigned char*>(pending.constData())) != 1 ||
                EVP_DecryptUpdate(context.get(), nullptr, &ignored,
                                  reinterpret_cast<const unsigned char*>(aad.constData()),
                                  int(aad.size())) != 1) {
                cipherFailed();
            }
            pending.remove(0, VaultCrypto::nonceBytes);
            started = true;
        }
        const qsizetype ready = pending.size() - VaultCrypto::tagBytes;
        if (ready > 0) {
            const qsizetype at = plain.size();
            plain.resize(at + ready);
            int written = 0;
            if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data() + at),
                                  &written, reinterpret_cast<const unsigned char*>(pending.constData()),
                                  int(ready)) != 1 ||
                written != ready) {
                cipherFailed();
            }
            pending.remove(0, ready);
        }
    }
    if (!started) {
        throw CipherError(CipherError::Kind::IncorrectParameterSize);
    }
    int finalBytes = 0;
    unsigned char ignored[16];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(VaultCrypto::tagBytes),
                            pending.data()) != 1) {
        cipherFailed();
    }
    if (EVP_DecryptFinal_ex(context.get(), ignored, &finalBytes) != 1) {
        // Nothing of an unauthenticated plaintext may leave this function.
        VaultCrypto::wipe(plain);
        throw CipherError(CipherError::Kind::AuthenticationFailure);
    }
    return plain;
}

} // namespace quorvel
