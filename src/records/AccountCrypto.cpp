/*
 * Derives keys from passwords with OpenSSL. The public derivations differ only in the label they
 * prepend and in where the salt comes from; derive() then decodes the salt, runs PBKDF2 and
 * encodes the key as base64. Intermediate secrets are handed to wipe guards along the way, and
 * failures surface as AppError.
 */
#include "records/AccountCrypto.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <openssl/evp.h>

#include <climits>
#include <optional>

namespace quorvel {

namespace {

[[noreturn]] void derivationFailed()
{
    throw AppError::message(QStringLiteral("Cannot unlock encrypted account"));
}

} // namespace

QByteArray AccountCrypto::pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations,
                                       int length)
{
    // OpenSSL takes the sizes as int, so larger inputs are refused before the casts below could
    // cut them short.
    if (length <= 0 || iterations <= 0 || password.size() > INT_MAX || salt.size() > INT_MAX) {
        derivationFailed();
    }
    QByteArray key(length, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(
        password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
        int(salt.size()), iterations, EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1) {
        VaultCrypto::wipe(key);
        derivationFailed();
    }
    return key;
}

QByteArray AccountCrypto::sha256(const QByteArray& data)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char*>(digest.data()),
                   &size, EVP_sha256(), nullptr) != 1) {
        throw AppError::message(QStringLiteral("Encryption failed."));
    }
    // The buffer has room for the largest digest OpenSSL knows; only the 32 bytes SHA-256 wrote
    // are kept.
    digest.truncate(size);
    return digest;
}

QString AccountCrypto::derive(QString labelledPassword, const QString& salt)
{
    // Each guard is declared as soon as its secret exists, so it also runs when a later step
    // throws, as with a bad salt.
    WipeOnExit wipeLabelled(labelledPassword);
    const std::optional<QByteArray> saltBytesDecoded = decodeBase64Strict(salt);
    if (!saltBytesDecoded || saltBytesDecoded->size() != saltBytes) {
        throw AppError::message(QStringLiteral("Invalid account salt"));
    }
    QByteArray password = labelledPassword.toUtf8();
    WipeOnExit wipePassword(password);
    QByteArray key = pbkdf2Sha256(password, *saltBytesDecoded, iterations, derivedKeyBytes);
    WipeOnExit wipeKey(key);
    return encodeBase64(key);
}

QString AccountCrypto::wrappingKey(const QString& password, const QString& salt)
{
    return derive(wrappingLabel() + password, salt);
}

QString AccountCrypto::backupKey(const QString& password, const QString& salt)
{
    return derive(backupLabel() + password, salt);
}

// The result feeds the credential's salt, so changing this rule would change the credential of
// every address it treats differently.
QString AccountCrypto::normalizedEmail(const QString& email)
{
    return lowerCased(trimmedWhitespaceAndNewlines(email));
}

QString AccountCrypto::authenticationCredential(const QString& email, const QString& password)
{
    // The first 16 of the 32 digest bytes serve as salt, encoded because derive() expects base64
    // text. The same address gives the same salt on any device, so none has to be stored or
    // fetched before signing in.
    const QByteArray digest = sha256((emailSaltLabel() + normalizedEmail(email)).toUtf8());
    return derive(credentialLabel() + password, encodeBase64(digest.first(saltBytes)));
}

QString AccountCrypto::salt()
{
    return encodeBase64(VaultCrypto::randomBytes(saltBytes));
}

} // namespace quorvel
