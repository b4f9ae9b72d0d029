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

Task<bool> ClipboardStore::update(Clip record, std::optional<qint64> expectedSeq, bool allowVaultExit,
                                  std::optional<QString> vaultKeyOverride)
{
    return updateInOneWrite([this, record = std::move(record), expectedSeq, allowVaultExit,
                             vaultKeyOverride = std::move(vaultKeyOverride)] {
        return applyRecord(record, expectedSeq, allowVaultExit, vaultKeyOverride);
    });
}

bool ClipboardStore::applyRecord(Clip record, std::optional<qint64> expectedSeq, bool allowVaultExit,
                                 const std::optional<QString>& vaultKeyOverride)
{
    if (!m_storageReady) {
        if (!m_error) { // a failed start's reason (a damaged file, another copy) is what the user still reads
            setError(QStringLiteral("Encrypted storage is unavailable."));
        }
        return false;
    }
    try {
        record = applyVaultRules(std::move(record), allowVaultExit, vaultKeyOverride);
        if (encodeRecord(record).size() > ClipboardLimits::recordBytes) {
            throw AppError::message(QStringLiteral("This item exceeds the 36 MB encoded sync limit. Try a "
                                                   "smaller image or text selection."));
        }
        enqueue(record, expectedSeq);
        replaceRecord(record);
    } catch (const std::exception& failure) {
        // Nothing above changes the library before its last step can fail, so a refused record needs no
        // rollback of its own.
        setError(errorSentence(failure));
        return false;
    }
    // An edit refused by a conflict earlier is superseded by this newer one.
    m_snapshot.heldBack.removeIf([&](const Clip& conflicted) { return conflicted.id == record.id; });
    m_batchWrote = true;
    setError(std::nullopt);
    return true;
}

Task<void> ClipboardStore::awaitWrites()
{
    // The lock goes to waiters in the order they asked: taken and given back at once, it was ours only
    // after every change that asked before.
    return discardValue(m_writeLock.lock());
}

void ClipboardStore::afterWrite(std::function<void()> step)
{
    m_afterWriteSteps.append(std::move(step));
}

Task<bool> ClipboardStore::updateInOneWrite(std::function<bool()> changes)
{
    return writeChange(QPointer<ClipboardStore>(this), std::move(changes));
}

// Static, holding the store weakly: the store may be destroyed while the change waits for the lock or while
// its checkpoint is written, and then the change ends without touching it.
Task<bool> ClipboardStore::writeChange(QPointer<ClipboardStore> store, std::function<bool()> changes)
{
    if (!store) {
        co_return false;
    }
    auto locking = store->m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    if (!store) {
        co_return false;
    }
    const Snapshot rollback = store->m_snapshot;
    store->m_batchWrote = false;
    store->m_afterWriteSteps.clear();
    bool accepted = false;
    try {
        accepted = changes();
    } catch (...) {
        store->m_batchWrote = false;
        store->m_afterWriteSteps.clear();
        store->restoreSnapshot(rollback);
        throw;
    }
    const QList<std::function<void()>> steps = std::exchange(store->m_afterWriteSteps, {});
    if (!std::exchange(store->m_batchWrote, false)) {
        co_return accepted;
    }
    std::exception_ptr failure;
    try {
        auto write = writeCheckpoint(store, Priority::UserInitiated);
        co_await std::move(write);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!store) {
        co_return false;
    }
    if (failure) {
        store->restoreSnapshot(rollback);
        store->setError(errorSentence(failure));
        co_return false;
    }
    store->publish();
    for (const auto& step : steps) {
        step();
    }
    store->startSync();
    co_return accepted;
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

Task<void> ClipboardStore::save()
{
    const QPointer<ClipboardStore> self(this);
    auto write = writeCheckpoint(self, Priority::Utility);
    co_await std::move(write);
    if (self) {
        publish();
    }
}

Task<void> ClipboardStore::writeCheckpoint(QPointer<ClipboardStore> store, Priority priority)
{
    const qint64 version = ++store->m_checkpointVersion;
    store->m_library->bindChanges(version); // the write of this version carries what changed until now
    // Every co_await in this folder awaits a named Task: GCC 12 may destroy temporaries of a co_await
    // expression twice, which would free shared data the library still holds.
    auto job =
        detached(priority, [snapshot = store->m_snapshot, library = store->m_library, version]() mutable {
            // Released here, before the awaiting task resumes: the library file, and with it the folder's
            // lock, must not outlive the store because a finished job has not been destroyed yet.
            const std::shared_ptr<LibraryFile> held = std::exchange(library, nullptr);
            const Snapshot written = std::exchange(snapshot, Snapshot());
            held->write(version, written);
        });
    co_await std::move(job);
}

Task<void> ClipboardStore::queueCheckIn()
{
    if (m_deviceID.isEmpty()) {
        co_return;
    }
    auto locking = m_writeLock.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    const double now = currentTime();
    const auto& pending = m_snapshot.pending;
    if (std::any_of(pending.cbegin(), pending.cend(),
                    [&](const Mutation& change) { return change.id == m_deviceID; })) {
        co_return;
    }
    const auto& clips = m_snapshot.clips;
    const auto last = std::find_if(clips.cbegin(), clips.cend(),
                                   [&](const Clip& record) { return record.id == m_deviceID; });
    if (last != clips.cend() && now - last->modified < checkInInterval) {
        co_return;
    }
    const Clip checkIn = makeCheckIn(m_deviceID, deviceName());
    const Snapshot rollback = m_snapshot;
    std::exception_ptr failure;
    try {
        enqueue(checkIn);
        replaceRecord(checkIn);
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        restoreSnapshot(rollback);
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel
