#include "records/SealedStream.h"

#include "platform/Base64.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

namespace quorvel {

namespace {

// Box sealed per piece, whole base64 groups: 48 KiB of box, 64 KiB of text.
constexpr qsizetype boxPiece = 3 * 16 * 1024;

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

// Base64 text decoded as one piece of the box, whole groups each, so that every piece has a place of its
// own in the box and the pieces can be decoded in any order, on any thread.
constexpr qsizetype decodePiece = 4 * 64 * 1024;
// Box bytes decrypted per call: the cipher counts in int.
constexpr qsizetype decryptPiece = 1024 * 1024;

// The box the strict base64 text holds, decoded piece by piece through `run`; nothing where a one-pass
// decoder would refuse the text, wherever the fault lies.
std::optional<QByteArray> decodeBox(QByteArrayView sealed, const PieceRunner& run)
{
    const qsizetype size = decodedBase64Size(sealed);
    if (size < 0) {
        return std::nullopt;
    }
    QByteArray box(size, Qt::Uninitialized);
    std::atomic<bool> valid = true;
    const auto decode = [&](qsizetype index) {
        const qsizetype from = index * decodePiece;
        const QByteArrayView piece = sealed.sliced(from, std::min(decodePiece, sealed.size() - from));
        // Padding belongs to the very end only: a piece that ends in it while more follows is refused here,
        // and the strict decoder refuses "=" anywhere but at the end of the piece.
        const bool last = from + piece.size() == sealed.size();
        if ((!last && piece.endsWith('=')) ||
            decodeBase64StrictInto(piece, box.data() + from / 4 * 3) != decodedBase64Size(piece)) {
            valid = false;
        }
    };
    const qsizetype pieces = (sealed.size() + decodePiece - 1) / decodePiece;
    if (run) {
        run(pieces, decode);
    } else {
        for (qsizetype index = 0; index < pieces; ++index) {
            decode(index);
        }
    }
    if (!valid) {
        return std::nullopt;
    }
    return box;
}

// Decrypts the box (nonce, ciphertext, tag) in its place. Throws, with the box wiped, when the cipher
// refuses it: nothing of an unauthenticated plaintext may leave.
void decryptBoxInPlace(QByteArray& box, const QByteArray& keyData, const QString& id)
{
    auto context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>(EVP_CIPHER_CTX_new(),
                                                                                   &EVP_CIPHER_CTX_free);
    if (!context) {
        throw std::bad_alloc();
    }
    const QByteArray aad = id.toUtf8();
    auto* bytes = reinterpret_cast<unsigned char*>(box.data());
    int ignored = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(VaultCrypto::nonceBytes), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(keyData.constData()), bytes) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &ignored,
                          reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) != 1) {
        cipherFailed();
    }
    unsigned char* cipherText = bytes + VaultCrypto::nonceBytes;
    const qsizetype length = box.size() - VaultCrypto::overheadBytes;
    for (qsizetype at = 0; at < length; at += decryptPiece) {
        const int count = int(std::min(decryptPiece, length - at));
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), cipherText + at, &written, cipherText + at, count) != 1 ||
            written != count) {
            VaultCrypto::wipe(box);
            cipherFailed();
        }
    }
    int finalBytes = 0;
    unsigned char none[16];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(VaultCrypto::tagBytes),
                            cipherText + length) != 1) {
        VaultCrypto::wipe(box);
        cipherFailed();
    }
    if (EVP_DecryptFinal_ex(context.get(), none, &finalBytes) != 1) {
        VaultCrypto::wipe(box);
        throw CipherError(CipherError::Kind::AuthenticationFailure);
    }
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

DecodedSealedText decodeSealedText(QByteArrayView sealed, const PieceRunner& run)
{
    return DecodedSealedText{decodeBox(sealed, run)};
}

QByteArray openSealedText(DecodedSealedText decoded, QByteArrayView sealed, const QString& key,
                          const QString& id)
{
    QByteArray keyData = keyBytes(key);
    WipeOnExit wipeKey(keyData);
    if (keyData.size() != VaultCrypto::keyBytes) {
        // Not a key of ours: the whole-text path gives the same refusal as everywhere else.
        return VaultCrypto::openAscii(sealed.toByteArray(), key, id);
    }
    if (!decoded.box) {
        invalidPayload();
    }
    QByteArray box = std::move(*decoded.box);
    if (box.size() < VaultCrypto::overheadBytes) {
        throw CipherError(CipherError::Kind::IncorrectParameterSize);
    }
    decryptBoxInPlace(box, keyData, id);
    box.truncate(box.size() - VaultCrypto::tagBytes);
    box.remove(0, VaultCrypto::nonceBytes); // moves the start of the array alone: nothing is copied
    return box;
}

QByteArray openSealedText(QByteArrayView sealed, const QString& key, const QString& id,
                          const PieceRunner& run)
{
    QByteArray keyData = keyBytes(key);
    WipeOnExit wipeKey(keyData);
    // A key that is no key is refused before anything is decoded.
    const bool decodes = keyData.size() == VaultCrypto::keyBytes;
    return openSealedText(decodes ? decodeSealedText(sealed, run) : DecodedSealedText(), sealed, key, id);
}

} // namespace quorvel
