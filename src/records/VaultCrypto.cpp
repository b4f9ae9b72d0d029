/*
 * Seals and opens AES-GCM boxes with OpenSSL, as raw bytes or as base64 text. The text functions
 * decode the key, wipe it on exit and call the byte functions, which meet the in-place ones in
 * sealInto and openInto. Those two fix the box layout and the order of the OpenSSL calls: start
 * with key and nonce, then associated data, then text, then the tag. No state is shared between
 * calls, since each makes its own cipher context.
 */
#include "records/VaultCrypto.h"

#include "platform/Base64.h"
#include "records/SealedStream.h"
#include "runtime/AppError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace quorvel {

namespace {

QString cipherSentence(CipherError::Kind kind)
{
    switch (kind) {
    case CipherError::Kind::IncorrectParameterSize:
        return QStringLiteral("The encrypted data is too short.");
    case CipherError::Kind::IncorrectKeySize:
        return QStringLiteral("The encryption key has an invalid size.");
    case CipherError::Kind::AuthenticationFailure:
        return QStringLiteral("The encrypted data could not be authenticated.");
    }
    // Reached only by a value outside the enum; leaving out a default lets the compiler warn when
    // a new kind has no sentence.
    return {};
}

// OpenSSL refusing a well-formed request means the library itself is unusable (no memory, broken provider).
[[noreturn]] void libraryFailed()
{
    throw AppError::message(QStringLiteral("Encryption failed."));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter also clears the key material held in the context, on normal exit and on a throw
// alike.
CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        throw std::bad_alloc();
    }
    return context;
}

// Opening takes all three AES key lengths, while sealInto lets only 32 bytes get this far.
const EVP_CIPHER* gcmCipher(qsizetype keySize)
{
    switch (keySize) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        throw CipherError(CipherError::Kind::IncorrectKeySize);
    }
}

// The EVP update calls take int lengths; feed larger inputs in pieces. `out` null means associated data.
bool update(EVP_CIPHER_CTX* context, bool encrypting, const char* in, qsizetype size, char* out)
{
    // 2^30 fits an int, so 2.5 GiB goes in as two pieces of 1 GiB and one of 0.5 GiB. A size of 0
    // makes no call and succeeds, which covers empty text and empty associated data.
    constexpr qsizetype piece = 1 << 30;
    for (qsizetype done = 0; done < size;) {
        const int length = int(std::min(piece, size - done));
        int written = 0;
        auto* target = out ? reinterpret_cast<unsigned char*>(out + done) : nullptr;
        const auto* source = reinterpret_cast<const unsigned char*>(in + done);
        const int ok = encrypting ? EVP_EncryptUpdate(context, target, &written, source, length)
                                  : EVP_DecryptUpdate(context, target, &written, source, length);
        // GCM works as a stream, so every piece must yield as many bytes as it took; the output
        // offset relies on that.
        if (ok != 1 || (out && written != length)) {
            return false;
        }
        done += length;
    }
    return true;
}

void startCipher(EVP_CIPHER_CTX* context, bool encrypting, const QByteArray& key, const char* nonce)
{
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    const auto* keyData = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce);
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded, because the nonce is read at the length set by then.
    const int ok = encrypting ? EVP_EncryptInit_ex(context, cipher, nullptr, nullptr, nullptr) == 1 &&
                                    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN,
                                                        VaultCrypto::nonceBytes, nullptr) == 1 &&
                                    EVP_EncryptInit_ex(context, nullptr, nullptr, keyData, iv) == 1
                              : EVP_DecryptInit_ex(context, cipher, nullptr, nullptr, nullptr) == 1 &&
                                    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN,
                                                        VaultCrypto::nonceBytes, nullptr) == 1 &&
                                    EVP_DecryptInit_ex(context, nullptr, nullptr, keyData, iv) == 1;
    if (!ok) {
        libraryFailed();
    }
}

// Bad base64 becomes an empty key, so the caller's length check refuses it just as it refuses a
// key of the wrong size.
QByteArray decodeKeyText(const QString& text)
{
    return decodeBase64Strict(text).value_or(QByteArray());
}

} // namespace

CipherError::CipherError(Kind kind) : UserFacingError(cipherSentence(kind)), m_kind(kind) {}

QByteArray VaultCrypto::randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes takes an int length. Any failure throws, so the uninitialized rest of the buffer
    // is never returned as random.
    constexpr qsizetype piece = INT_MAX;
    for (qsizetype done = 0; done < count;) {
        const int length = int(std::min(piece, count - done));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), length) != 1) {
            throw AppError::message(QStringLiteral("The system's secure random generator failed."));
        }
        done += length;
    }
    return bytes;
}

void VaultCrypto::wipe(QByteArray& secret)
{
    // On a shared buffer data() would detach first, and the cleanse would then overwrite a fresh
    // copy instead of the secret. OPENSSL_cleanse is used because a plain memset before a release
    // may be optimized away.
    if (secret.isDetached() && !secret.isEmpty()) {
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    }
    secret.clear();
}

void VaultCrypto::wipe(QString& secret)
{
    if (secret.isDetached() && !secret.isEmpty()) {
        // QString holds two bytes per character, so a key text of 44 characters is 88 bytes to
        // overwrite.
        OPENSSL_cleanse(secret.data(), size_t(secret.size()) * sizeof(QChar));
    }
    secret.clear();
}

QString VaultCrypto::randomKey()
{
    QByteArray key = randomBytes(keyBytes);
    WipeOnExit wipeKey(key);
    return encodeBase64(key);
}

namespace {

// Seals `size` plain bytes at `plain` into `box` (nonce, cipher text, tag); `plain` may be box + nonceBytes.
void sealInto(const char* plain, qsizetype size, const QByteArray& key32, const QByteArray& aad, char* box)
{
    // Checked before the box is touched, so an in-place caller keeps its plain bytes when the key
    // is refused.
    if (key32.size() != VaultCrypto::keyBytes) {
        throw CipherError(CipherError::Kind::IncorrectKeySize);
    }
    // Every box needs a fresh nonce: repeating one under the same key would reveal relations
    // between plaintexts and break GCM's authentication.
    const QByteArray nonce = VaultCrypto::randomBytes(VaultCrypto::nonceBytes);
    std::copy(nonce.cbegin(), nonce.cend(), box);

    CipherContext context = newContext();
    startCipher(context.get(), true, key32, nonce.constData());
    char* cipherText = box + VaultCrypto::nonceBytes;
    // For 100 plain bytes the box is 128 long: nonce at 0 to 11, ciphertext at 12 to 111, tag at
    // 112 to 127.
    char* tag = cipherText + size;
    int finalBytes = 0;
    if (!update(context.get(), true, aad.constData(), aad.size(), nullptr) ||
        !update(context.get(), true, plain, size, cipherText) ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(tag), &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, VaultCrypto::tagBytes, tag) != 1) {
        libraryFailed();
    }
}

// Opens the box of `boxSize` bytes at `box` into `plain`, which may be box + nonceBytes.
void openInto(const char* box, qsizetype boxSize, const QByteArray& key, const QByteArray& aad, char* plain)
{
    // 28 bytes is the smallest valid box and opens to empty text; anything shorter would make
    // textSize negative.
    if (boxSize < VaultCrypto::overheadBytes) {
        throw CipherError(CipherError::Kind::IncorrectParameterSize);
    }
    const qsizetype textSize = boxSize - VaultCrypto::overheadBytes;
    const char* cipherText = box + VaultCrypto::nonceBytes;
    // Copied because the control call wants a writable pointer and the box is const.
    QByteArray tag(cipherText + textSize, VaultCrypto::tagBytes);

    CipherContext context = newContext();
    startCipher(context.get(), false, key, box);
    if (!update(context.get(), false, aad.constData(), aad.size(), nullptr) ||
        !update(context.get(), false, cipherText, textSize, plain) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, VaultCrypto::tagBytes, tag.data()) != 1) {
        libraryFailed();
    }
    int finalBytes = 0;
    unsigned char ignored[16];
    // The update has already written plain bytes by now; only this call compares the tag and so
    // decides whether they may be used.
    if (EVP_DecryptFinal_ex(context.get(), ignored, &finalBytes) != 1) {
        // Nothing of an unauthenticated plaintext may leave this function.
        OPENSSL_cleanse(plain, size_t(textSize));
        throw CipherError(CipherError::Kind::AuthenticationFailure);
    }
}

} // namespace

QByteArray VaultCrypto::sealBytes(const QByteArray& data, const QByteArray& key32, const QByteArray& aad)
{
    QByteArray box(overheadBytes + data.size(), Qt::Uninitialized);
    sealInto(data.constData(), data.size(), key32, aad, box.data());
    return box;
}

QByteArray VaultCrypto::openBytes(const QByteArray& box, const QByteArray& key, const QByteArray& aad)
{
    // A box of 10 bytes would give a length of -18; it is raised to 0 and openInto then refuses
    // the box.
    QByteArray plain(std::max<qsizetype>(box.size() - overheadBytes, 0), Qt::Uninitialized);
    openInto(box.constData(), box.size(), key, aad, plain.data());
    return plain;
}

bool VaultCrypto::mayBeginWith(QByteArrayView box, const QByteArray& key32, QByteArrayView prefix)
{
    // The limit of 64 is the size of the stack buffer below. Input that does not fit gives false,
    // not an error. A prefix of 8 needs a box of at least 20 bytes, and no tag is asked for.
    if (key32.size() != keyBytes || prefix.size() > 64 || box.size() < nonceBytes + prefix.size()) {
        return false;
    }
    // GCM's ciphertext is the plain bytes under a counter stream that the nonce and key alone decide, so its
    // first bytes decrypt without the rest of the box (and without the associated data).
    CipherContext context = newContext();
    startCipher(context.get(), false, key32, box.data());
    char plain[64];
    const bool decrypted = update(context.get(), false, box.data() + nonceBytes, prefix.size(), plain);
    // A match proves nothing about authenticity, and a short prefix can match by chance: one byte
    // does for about 1 in 256 unrelated boxes.
    const bool begins = decrypted && QByteArrayView(plain, prefix.size()) == prefix;
    OPENSSL_cleanse(plain, sizeof plain);
    return begins;
}

void VaultCrypto::sealBytesInPlace(QByteArray& box, const QByteArray& key32, const QByteArray& aad)
{
    if (box.size() < overheadBytes) {
        throw CipherError(CipherError::Kind::IncorrectParameterSize);
    }
    // A writable data() detaches a shared buffer, so other holders of the same bytes keep theirs
    // unchanged.
    char* data = box.data();
    sealInto(data + nonceBytes, box.size() - overheadBytes, key32, aad, data);
}

void VaultCrypto::openBytesInPlace(QByteArray& box, const QByteArray& key, const QByteArray& aad)
{
    char* data = box.data();
    openInto(data, box.size(), key, aad, data + nonceBytes);
}

QByteArray VaultCrypto::sealAscii(const QByteArray& data, const QString& key, const QString& id)
{
    QByteArray keyData = decodeKeyText(key);
    WipeOnExit wipeKey(keyData);
    // Without this check a wrong length would surface from sealInto as a CipherError instead of
    // "Invalid key".
    if (keyData.size() != keyBytes) {
        throw AppError::message(QStringLiteral("Invalid key"));
    }
    // 30 plain bytes make a box of 58, which becomes 80 base64 characters.
    return sealBytes(data, keyData, id.toUtf8()).toBase64();
}

QString VaultCrypto::seal(const QByteArray& data, const QString& key, const QString& id)
{
    return QString::fromLatin1(sealAscii(data, key, id));
}

namespace {

// Opens a box whose key text and sealed text were decoded (either may have failed to).
QByteArray openDecoded(std::optional<QByteArray> keyData, std::optional<QByteArray> box, const QString& id)
{
    // A key that did decode must be wiped here, because the guard below is not yet in place. A
    // decoded key of the wrong length passes this test and is refused by the cipher with a
    // CipherError.
    if (!keyData || !box) {
        if (keyData) {
            VaultCrypto::wipe(*keyData);
        }
        throw AppError::message(invalidPayloadSentence());
    }
    WipeOnExit wipeKey(*keyData);
    return VaultCrypto::openBytes(*box, *keyData, id.toUtf8());
}

} // namespace

QByteArray VaultCrypto::open(const QString& sealed, const QString& key, const QString& id)
{
    // Both texts are decoded before either result is judged, so the refusal is the same whichever
    // one is malformed.
    return openDecoded(decodeBase64Strict(key), decodeBase64Strict(sealed), id);
}

QByteArray VaultCrypto::openAscii(const QByteArray& sealed, const QString& key, const QString& id)
{
    return openDecoded(decodeBase64Strict(key), decodeBase64Strict(QByteArrayView(sealed)), id);
}

} // namespace quorvel
