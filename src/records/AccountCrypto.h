#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Password-derived keys: PBKDF2-HMAC-SHA256 over a fixed purpose label followed by the password, so one
// password yields unrelated keys for the account envelope, the sign-in credential and backup files.
// Results are key text in the form VaultCrypto takes. Pure functions, safe from any thread; every
// derivation is deliberately slow (600,000 iterations), so run them off the main thread.
class AccountCrypto {
public:
    AccountCrypto() = delete;

    static constexpr int iterations = 600000;
    static constexpr int saltBytes = 16;
    static constexpr int derivedKeyBytes = 32;

    // The purpose labels are part of every stored envelope, credential and backup: never change them.
    static QString credentialLabel() { return QStringLiteral("quorvel-auth-v1:"); }
    static QString emailSaltLabel() { return QStringLiteral("quorvel-email-salt-1:"); }
    static QString wrappingLabel() { return QStringLiteral("quorvel-wrap-key:"); }
    static QString backupLabel() { return QStringLiteral("quorvel-backup-v1:"); }

    // The key that seals the account envelope.
    static QString wrappingKey(const QString& password, const QString& salt);
    // The key of a backup file (BackupCrypto derives the same key itself).
    static QString backupKey(const QString& password, const QString& salt);
    // What is sent to the authentication service in place of the password; its salt comes from the e-mail
    // address, trimmed and lower-cased, so the address may be passed as typed.
    static QString authenticationCredential(const QString& email, const QString& password);
    // 16 fresh random bytes as base64 text (24 characters).
    static QString salt();

    // The e-mail address as the credential's salt sees it.
    static QString normalizedEmail(const QString& email);

    // Plain PBKDF2-HMAC-SHA256. Throws AppError "Cannot unlock encrypted account" when the routine fails.
    static QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations,
                                   int length);
    // SHA-256 of the bytes.
    static QByteArray sha256(const QByteArray& data);

private:
    // Key text of PBKDF2 over the labelled password and the 16-byte salt given as base64 text.
    // Throws AppError "Invalid account salt" or "Cannot unlock encrypted account".
    static QString derive(QString labelledPassword, const QString& salt);
};

} // namespace quorvel
