/*
 * Turns a library into a password-sealed backup file and back. Writing checks the password,
 * derives a key from it and a salt, seals the encoded library and puts the result in an envelope
 * beside the salt. Reading goes the other way: envelope, key, payload, records, and last the
 * content rules. The size limit is tested at both ends, and keys and plaintext are handed to
 * WipeOnExit guards as soon as they exist.
 */
#include "records/BackupCrypto.h"

#include "platform/UnicodeText.h"
#include "records/AccountCrypto.h"
#include "records/BackupEnvelope.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <QSet>
#include <algorithm>
#include <new>

namespace quorvel {

namespace {

// Passed to both seal and open, so the two calls must keep using the same value.
const QString payloadId = QStringLiteral("Quorvel-backup-v1");
const QString backupFormat = QStringLiteral("Quorvel-backup");
constexpr qint64 backupVersion = 1;

qsizetype utf8Length(const QString& text)
{
    // The limit is in bytes, not QChars: "é" is one QChar but two bytes here. The temporary copy
    // holds the password, so it is wiped before it is freed.
    QByteArray bytes = text.toUtf8();
    const qsizetype length = bytes.size();
    VaultCrypto::wipe(bytes);
    return length;
}

[[noreturn]] void tooLargeToWrite()
{
    throw AppError::message(QStringLiteral("This backup exceeds the 512 MB file limit."));
}

bool isValidItem(const Clip& clip)
{
    // An unset recordType marks an ordinary item and is tested first, before the value is read. A
    // "device" record fails here.
    const bool knownKind = !clip.recordType() || *clip.recordType() == QStringLiteral("category") ||
                           *clip.recordType() == QStringLiteral("vault");
    return !clip.deleted && knownKind && !clip.vaultBlob() && !clip.vaultKey() &&
           BackupCrypto::isValidItemId(clip.id);
}

ClipboardBackup open(const QByteArray& bytes, const QString& password)
{
    const BackupEnvelope envelope = decodeRecord<BackupEnvelope>(bytes);
    // Checked before the slow key derivation, so a file of another format or version is turned
    // away early.
    if (envelope.format != backupFormat || envelope.version != backupVersion) {
        throw AppError::message(QStringLiteral("Unsupported backup format"));
    }
    QString key = AccountCrypto::backupKey(password, envelope.salt);
    WipeOnExit wipeKey(key);
    QByteArray plain = VaultCrypto::open(envelope.payload, key, payloadId);
    WipeOnExit wipePlain(plain);
    ClipboardBackup backup = decodeRecord<ClipboardBackup>(plain);
    if (!BackupCrypto::hasValidContent(backup)) {
        throw AppError::message(QStringLiteral("Invalid backup content"));
    }
    return backup;
}

} // namespace

bool BackupCrypto::isValidItemId(const QString& id)
{
    if (id.isEmpty() || id.size() > 64) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // Explicit ranges keep this to ASCII; QChar's own letter test would also accept "é".
        const bool allowed =
            (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool BackupCrypto::hasValidContent(const ClipboardBackup& backup)
{
    if (backup.clips.size() > maximumItems) {
        return false;
    }
    QSet<QString> ids;
    ids.reserve(backup.clips.size());
    for (const Clip& clip : backup.clips) {
        ids.insert(clip.id);
    }
    // A set drops duplicates, so ids a, b, a leave 2 against 3 clips. An empty backup passes, with
    // 0 on both sides.
    if (ids.size() != backup.clips.size()) {
        return false;
    }
    return std::all_of(backup.clips.cbegin(), backup.clips.cend(), isValidItem);
}

QByteArray BackupCrypto::encode(const ClipboardBackup& backup, const QString& password)
{
    // The minimum counts visible characters and the maximum counts bytes, so twelve four-byte
    // emoji (48 bytes) pass both.
    if (graphemeCount(password) < minimumPasswordCharacters || utf8Length(password) > maximumPasswordBytes) {
        throw AppError::message(
            QStringLiteral("Use a backup password of at least 12 characters (up to 1,024 bytes)."));
    }
    BackupEnvelope envelope;
    envelope.salt = AccountCrypto::salt();
    QString key = AccountCrypto::backupKey(password, envelope.salt);
    WipeOnExit wipeKey(key);
    QByteArray plain = encodeRecord(backup);
    WipeOnExit wipePlain(plain);
    // The sealed file is always larger than its plaintext: give up before sealing what cannot fit.
    if (!fitsSizeLimit(plain.size())) {
        tooLargeToWrite();
    }
    envelope.payload = VaultCrypto::seal(plain, key, payloadId);
    QByteArray file = encodeBackupFile(envelope);
    // Tested again because sealing adds to the size: as base64, 400 MiB of plaintext becomes about
    // 533 MiB.
    if (!fitsSizeLimit(file.size())) {
        tooLargeToWrite();
    }
    return file;
}

ClipboardBackup BackupCrypto::decode(const QByteArray& bytes, const QString& password)
{
    // Stays outside the try block, so that its own message is not replaced by the generic one.
    if (!fitsSizeLimit(bytes.size()) || utf8Length(password) > maximumPasswordBytes) {
        throw AppError::message(QStringLiteral("Backup file or password is too large."));
    }
    // std::bad_alloc derives from std::exception, so its handler must stay first or it would never
    // run.
    try {
        return open(bytes, password);
    } catch (const std::bad_alloc&) {
        throw; // running out of memory says nothing about the file; let the caller report it as such
    } catch (const std::exception&) {
        // Whatever failed (not JSON, other version, bad salt, wrong password, damaged payload, broken
        // content rule), the user sees one sentence and learns nothing about which check it was.
        throw AppError::message(QStringLiteral(
            "Cannot open this backup. Check its password and make sure the file is complete."));
    }
}

} // namespace quorvel
