// The single write path, the outbox, the library file's checkpoints and the device check-in.

#include "store/ClipboardStore.h"

#include "records/ClipboardLimits.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "store/CheckpointWriter.h"
#include "store/SyncCodec.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr double checkInInterval = 900;

QByteArray sealSnapshot(const Snapshot& snapshot, const QString& diskKey)
{
    return VaultCrypto::sealAscii(encodeRecord(snapshot), diskKey, QStringLiteral("local"));
}

bool holdsVaultRecord(const Snapshot& snapshot, const QString& id)
{
    return std::any_of(snapshot.clips.cbegin(), snapshot.clips.cend(),
                       [&](const Clip& record) { return record.id == id && record.isVault(); });
}

Clip vaultTombstone(const QString& id)
{
    Clip tombstone;
    tombstone.id = id;
    tombstone.source = QStringLiteral("Quorvel");
    tombstone.recordType = QStringLiteral("vault");
    tombstone.created = currentTime();
    tombstone.modified = currentTime();
    tombstone.pinned = true;
    tombstone.deleted = true;
    return tombstone;
}

Clip makeCheckIn(const QString& deviceID, const QString& name)
{
    Clip checkIn;
    checkIn.id = deviceID;
    checkIn.text = name;
    checkIn.source = QStringLiteral("Linux");
    checkIn.recordType = QStringLiteral("device");
    checkIn.created = currentTime();
    checkIn.modified = currentTime();
    checkIn.pinned = true;
    return checkIn;
}

} // namespace

bool ClipboardStore::update(Clip record, std::optional<qint64> expectedSeq, bool allowVaultExit,
                            std::optional<QString> vaultKeyOverride)
{
    if (!m_storageReady) {
        setError(QStringLiteral("Encrypted storage is unavailable."));
        return false;
    }
    const Snapshot rollback = m_snapshot;
    try {
        record = applyVaultRules(std::move(record), allowVaultExit, vaultKeyOverride);
        if (encodeRecord(record).size() > ClipboardLimits::recordBytes) {
            throw AppError::message(QStringLiteral("This item exceeds the 36 MB encoded sync limit. Try a "
                                                   "smaller image or text selection."));
        }
        enqueue(record, expectedSeq);
        replaceRecord(record);
        save();
    } catch (const std::exception& failure) {
        m_snapshot = rollback;
        publish();
        setError(errorSentence(failure));
        return false;
    }
    // An edit refused by a conflict earlier in the running pass is superseded by this newer one.
    m_conflicted.removeIf([&](const Clip& conflicted) { return conflicted.id == record.id; });
    setError(std::nullopt);
    startSync();
    return true;
}

Clip ClipboardStore::applyVaultRules(Clip record, bool allowVaultExit,
                                     const std::optional<QString>& vaultKeyOverride)
{
    if (!holdsVaultRecord(m_snapshot, record.id)) {
        return record;
    }
    std::optional<QString> key;
    if (m_vaultUnlocked && m_vaultSessionKey) {
        key = m_vaultSessionKey;
    } else if (vaultKeyOverride) {
        key = vaultKeyOverride;
    } else {
        throw AppError::message(QStringLiteral("Unlock Vault before changing this item."));
    }
    if (record.deleted) {
        return vaultTombstone(record.id);
    }
    if (allowVaultExit) {
        return record;
    }
    if (record.isVault()) {
        return LockedClipCrypto::seal(record, *key);
    }
    throw AppError::message(QStringLiteral("Move the item out of Vault before changing its category."));
}

void ClipboardStore::enqueue(const Clip& record, std::optional<qint64> expectedSeq)
{
    if (!m_pairing) {
        return;
    }
    Mutation change = Mutation::make(record.id, SyncCodec::sealRecord(record, m_pairing->key));
    change.expectedSeq = expectedSeq;
    m_snapshot.pending.removeIf([&](const Mutation& queued) { return queued.id == record.id; });
    m_snapshot.pending.append(std::move(change));
}

void ClipboardStore::replaceRecord(const Clip& record)
{
    m_snapshot.clips.removeIf([&](const Clip& stored) { return stored.id == record.id; });
    m_snapshot.clips.append(record);
}

void ClipboardStore::save()
{
    const qint64 version = ++m_checkpointVersion;
    const QByteArray sealed = sealSnapshot(m_snapshot, m_diskKey);
    m_checkpointWriter->write(version, m_file, sealed);
    publish();
}

Task<void> ClipboardStore::saveDuringSync()
{
    const qint64 version = ++m_checkpointVersion;
    auto job = detached(Priority::Utility,
                        [snapshot = m_snapshot, key = m_diskKey, file = m_file, writer = m_checkpointWriter,
                         version] { writer->write(version, file, sealSnapshot(snapshot, key)); });
    co_await std::move(job);
    publish();
}

void ClipboardStore::queueCheckIn()
{
    if (m_deviceID.isEmpty()) {
        return;
    }
    const double now = currentTime();
    const auto& pending = m_snapshot.pending;
    if (std::any_of(pending.cbegin(), pending.cend(),
                    [&](const Mutation& change) { return change.id == m_deviceID; })) {
        return;
    }
    const auto& clips = m_snapshot.clips;
    const auto last = std::find_if(clips.cbegin(), clips.cend(),
                                   [&](const Clip& record) { return record.id == m_deviceID; });
    if (last != clips.cend() && now - last->modified < checkInInterval) {
        return;
    }
    const Clip checkIn = makeCheckIn(m_deviceID, deviceName());
    const Snapshot rollback = m_snapshot;
    try {
        enqueue(checkIn);
        replaceRecord(checkIn);
        save();
    } catch (...) {
        m_snapshot = rollback;
        publish();
        throw;
    }
}

} // namespace quorvel
