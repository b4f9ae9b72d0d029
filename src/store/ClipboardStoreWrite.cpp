// The single write path, the outbox, the library file's checkpoints and the device check-in.

#include "store/ClipboardStore.h"

#include "records/ClipboardLimits.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "store/LibraryFile.h"
#include "store/SyncCodec.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr double checkInInterval = 900;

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
        // An edit refused by a conflict earlier is superseded by this newer one.
        m_snapshot.heldBack.removeIf([&](const Clip& conflicted) { return conflicted.id == record.id; });
        if (m_batchDepth > 0) {
            // Nothing above changes the library before its last step can fail, so a refused record needs no
            // rollback of its own; the batch writes, publishes and syncs once at its end.
            m_batchWrote = true;
            setError(std::nullopt);
            return true;
        }
        save();
    } catch (const std::exception& failure) {
        restoreSnapshot(rollback);
        setError(errorSentence(failure));
        return false;
    }
    setError(std::nullopt);
    startSync();
    return true;
}

bool ClipboardStore::updateInOneWrite(const std::function<void()>& changes)
{
    if (m_batchDepth > 0) {
        changes(); // part of the enclosing batch
        return true;
    }
    const Snapshot rollback = m_snapshot;
    m_batchWrote = false;
    ++m_batchDepth;
    try {
        changes();
    } catch (...) {
        --m_batchDepth;
        throw;
    }
    --m_batchDepth;
    if (!std::exchange(m_batchWrote, false)) {
        return true;
    }
    try {
        save();
    } catch (const std::exception& failure) {
        restoreSnapshot(rollback);
        setError(errorSentence(failure));
        return false;
    }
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
    if (m_vault->unlocked() && m_vault->key()) {
        key = m_vault->key();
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
    recordReplaced(record.id);
}

void ClipboardStore::restoreSnapshot(const Snapshot& earlier)
{
    m_snapshot = earlier;
    libraryReplaced();
    publish();
}

void ClipboardStore::save()
{
    m_library->write(++m_checkpointVersion, m_snapshot);
    publish();
}

Task<void> ClipboardStore::saveDuringSync()
{
    const qint64 version = ++m_checkpointVersion;
    // Every co_await in this folder awaits a named Task: GCC 12 may destroy temporaries of a co_await
    // expression twice, which would free shared data the library still holds.
    auto job = detached(Priority::Utility, [snapshot = m_snapshot, library = m_library, version]() mutable {
        // Released here, before the awaiting task resumes: the library file, and with it the folder's lock,
        // must not outlive the store because a finished job has not been destroyed yet.
        const std::shared_ptr<LibraryFile> held = std::exchange(library, nullptr);
        const Snapshot written = std::exchange(snapshot, Snapshot());
        held->write(version, written);
    });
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
        restoreSnapshot(rollback);
        throw;
    }
}

} // namespace quorvel
