/*
 * Turns a plain clip into a Vault record and back. Sealing encrypts the clip's JSON under a random
 * item key, then encrypts that key under the library key, so opening has to recover the item key
 * before it can decrypt the content. Opening runs in fixed stages, and the first one to fail
 * decides the reason carried by OpenFailure. The functions share no mutable state.
 */
#include "records/LockedClipCrypto.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "records/VaultCrypto.h"

#include <array>

namespace quorvel {

namespace {

using Reason = LockedClipCrypto::OpenFailure::Reason;

// fromRawValue searches only this list, so a new Reason has to be added here as well as to the
// switch in rawValue.
constexpr std::array allReasons{Reason::Missing, Reason::Key, Reason::Content, Reason::Format,
                                Reason::Identity};

QString contentId(const QString& id)
{
    return QStringLiteral("vault-content:") + id;
}

QString keyId(const QString& id)
{
    return QStringLiteral("vault-key:") + id;
}

// Runs one step of opening; any error it throws becomes `reason` and the cause is dropped, so that no
// detail of the sealed data reaches the user. Memory exhaustion is not a property of the record and
// propagates as it is.
template <typename Step> auto failingAs(Reason reason, Step step)
{
    // An OpenFailure thrown inside the step is a UserFacingError too, so it is caught and replaced
    // in the same way.
    try {
        return step();
    } catch (const UserFacingError&) {
        throw LockedClipCrypto::OpenFailure(reason);
    }
}

// Dereferences vaultKey() unchecked: the caller must have made sure it is present.
QString openItemKey(const Clip& record, const QString& recoveryKey)
{
    QByteArray opened = VaultCrypto::open(*record.vaultKey(), recoveryKey, keyId(record.id));
    // Declared after the buffer, so it is destroyed first and still finds the bytes, on a throw as
    // well.
    WipeOnExit wipeOpened(opened);
    const QString itemKey = textFromUtf8(opened);
    std::optional<QByteArray> keyBytes = decodeBase64Strict(itemKey);
    // The size is read before the wipe, so the verdict doesn't depend on what wiping leaves in the
    // buffer.
    const bool valid = keyBytes && keyBytes->size() == VaultCrypto::keyBytes;
    if (keyBytes) {
        VaultCrypto::wipe(*keyBytes);
    }
    if (!valid) {
        throw LockedClipCrypto::OpenFailure(Reason::Key);
    }
    return itemKey;
}

} // namespace

LockedClipCrypto::OpenFailure::OpenFailure(Reason reason)
    : UserFacingError(rawValue(reason) + QStringLiteral(" Your encrypted data has been preserved.")),
      m_reason(reason)
{
}

QString LockedClipCrypto::OpenFailure::rawValue(Reason reason)
{
    switch (reason) {
    case Reason::Missing:
        return QStringLiteral("Vault record is missing its encrypted content or item key.");
    case Reason::Key:
        return QStringLiteral("Vault item key could not be opened. The account key may differ, or the "
                              "encrypted item key may be damaged.");
    case Reason::Content:
        return QStringLiteral("Vault content failed its integrity check.");
    case Reason::Format:
        return QStringLiteral("Vault content uses an unreadable format.");
    case Reason::Identity:
        return QStringLiteral("Vault content does not match its record identity.");
    }
    return {};
}

std::optional<LockedClipCrypto::OpenFailure> LockedClipCrypto::OpenFailure::fromRawValue(const QString& text)
{
    for (Reason reason : allReasons) {
        if (rawValue(reason) == text) {
            return OpenFailure(reason);
        }
    }
    return std::nullopt;
}

Clip LockedClipCrypto::seal(const Clip& plain, const QString& recoveryKey)
{
    QString itemKey = VaultCrypto::randomKey();
    Clip content = plain;
    // The sealed copy carries no envelope fields or record type of its own; open sets the type
    // again.
    content.vaultBlob().reset();
    content.vaultKey().reset();
    content.recordType().reset();

    Clip record;
    record.id = plain.id;
    record.vaultBlob() = VaultCrypto::seal(encodeRecord(content), itemKey, contentId(plain.id));
    record.vaultKey() = VaultCrypto::seal(itemKey.toUtf8(), recoveryKey, keyId(plain.id));
    record.source = QStringLiteral("Quorvel");
    record.recordType() = QStringLiteral("vault");
    record.created = plain.created;
    record.modified = plain.modified;
    // The clip's own pinned value survives only inside the sealed content, and open overrides it
    // with true.
    record.pinned = true;
    record.deleted = plain.deleted;
    return record;
}

Clip LockedClipCrypto::open(const Clip& record, const QString& recoveryKey)
{
    // A deleted record is refused even when both boxes are present, with the same reason as an
    // absent one.
    if (record.recordType() != QStringLiteral("vault") || record.deleted || !record.vaultBlob() ||
        !record.vaultKey()) {
        throw OpenFailure(Reason::Missing);
    }
    const QString itemKey = failingAs(Reason::Key, [&] { return openItemKey(record, recoveryKey); });
    QByteArray content = failingAs(Reason::Content, [&] {
        return VaultCrypto::open(*record.vaultBlob(), itemKey, contentId(record.id));
    });
    WipeOnExit wipeContent(content);
    Clip plain = failingAs(Reason::Format, [&] { return decodeRecord<Clip>(content); });
    // The id inside the decrypted JSON must also agree with the outer record's id.
    if (plain.id != record.id) {
        throw OpenFailure(Reason::Identity);
    }
    plain.recordType() = QStringLiteral("vault");
    plain.pinned = true;
    return plain;
}

} // namespace quorvel
