// The single write path, the outbox, the library file's checkpoints and the device check-in.

#include "store/ClipboardStoreCore.h"

#include "records/LockedClipCrypto.h"
#include "records/RecordJson.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "store/LibraryFile.h"
#include "store/StoreLog.h"
#include "store/SyncCodec.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr double checkInInterval = 900;

Clip vaultTombstone(const QString& id, double now)
{
    Clip tombstone;
    tombstone.id = id;
    tombstone.source = QStringLiteral("Quorvel");
    tombstone.recordType = QStringLiteral("vault");
    tombstone.created = now;
    tombstone.modified = now;
    tombstone.pinned = true;
    tombstone.deleted = true;
    return tombstone;
}

Clip makeCheckIn(const QString& deviceID, const QString& name, double now)
{
    Clip checkIn;
    checkIn.id = deviceID;
    checkIn.text = name;
    checkIn.source = QStringLiteral("Linux");
    checkIn.recordType = QStringLiteral("device");
    checkIn.created = now;
    checkIn.modified = now;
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
                                 const std::optional<QString>& vaultKeyOverride, const EncodedRecord* encoded)
{
    if (!m_storageReady) {
        if (!m_error) { // a failed start's reason (a damaged file, another copy) is what the user still reads
            setError(QStringLiteral("Encrypted storage is unavailable."));
        }
        return false;
    }
    try {
        const bool wasVault = isVaultRecord(record.id);
        record = applyVaultRules(std::move(record), allowVaultExit, vaultKeyOverride);
        if (!withinRecordLimit(record, wasVault || !encoded ? std::nullopt : encoded->bytes)) {
            throw AppError::message(QStringLiteral("This item exceeds the 36 MB encoded sync limit. Try a "
                                                   "smaller image or text selection."));
        }
        enqueue(record, expectedSeq, wasVault ? nullptr : encoded);
        replaceRecord(record);
    } catch (const std::exception& failure) {
        // Nothing above changes the library before its last step can fail, so a refused record needs no
        // rollback of its own.
        setError(loggedErrorSentence(storeLog, "Saving an item", failure));
        return false;
    }
    // An edit refused by a conflict earlier is superseded by this newer one.
    QList<Clip>& heldBack = m_writer.heldBack();
    if (!heldBack.isEmpty()) {
        heldBack.removeIf([&](const Clip& conflicted) { return conflicted.id == record.id; });
    }
    m_batchWrote = true;
    setError(std::nullopt);
    return true;
}

Task<void> ClipboardStore::awaitWrites()
{
    // The lock goes to waiters in the order they asked: taken and given back at once, it was ours only
    // after every change that asked before.
    return discardValue(m_writer.writeLock().lock());
}

void ClipboardStore::afterWrite(std::function<void()> step)
{
    m_afterWriteSteps.append(std::move(step));
}

Task<bool> ClipboardStore::updateInOneWrite(std::function<bool()> changes)
{
    // The store's own task (not one of m_ownedTasks: writeChange holds the store weakly and ends with false
    // once it is gone, which is what callers of a change expect then).
    return SharedTask<bool>(writeChange(QPointer<ClipboardStore>(this), std::move(changes))).wait();
}

// Static, holding the store weakly: the store may be destroyed while the change waits for the lock or while
// its checkpoint is written, and then the change ends without touching it.
Task<bool> ClipboardStore::writeChange(QPointer<ClipboardStore> store, std::function<bool()> changes,
                                       std::function<Task<void>()> prepare)
{
    if (!store) {
        co_return false;
    }
    auto locking = store->m_writer.writeLock().lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    if (!store) {
        co_return false;
    }
    if (prepare) {
        auto preparing = prepare();
        co_await std::move(preparing);
        if (!store) {
            co_return false;
        }
    }
    store->m_writer.begin();
    store->m_batchWrote = false;
    store->m_afterWriteSteps.clear();
    bool accepted = false;
    try {
        accepted = changes();
    } catch (...) {
        store->m_batchWrote = false;
        store->m_afterWriteSteps.clear();
        store->rollBack();
        throw;
    }
    const QList<std::function<void()>> steps = std::exchange(store->m_afterWriteSteps, {});
    if (!std::exchange(store->m_batchWrote, false)) {
        store->m_writer.commit(); // nothing was taken; refused records never changed the library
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
        store->rollBack();
        store->setError(loggedErrorSentence(storeLog, "Writing the library", failure));
        co_return false;
    }
    store->m_writer.commit();
    store->publish();
    for (const auto& step : steps) {
        step();
    }
    store->startSync();
    co_return accepted;
}

bool ClipboardStore::isVaultRecord(const QString& id) const
{
    // Any record of the id: a library from an older file may hold a plain one before a Vault one.
    return m_writer.findFirst(id, [](const Clip& record) { return record.isVault(); }) != nullptr;
}

Clip ClipboardStore::applyVaultRules(Clip record, bool allowVaultExit,
                                     const std::optional<QString>& vaultKeyOverride)
{
    if (!isVaultRecord(record.id)) {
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
        return vaultTombstone(record.id, now());
    }
    if (allowVaultExit) {
        return record;
    }
    if (record.isVault()) {
        return LockedClipCrypto::seal(record, *key);
    }
    throw AppError::message(QStringLiteral("Move the item out of Vault before changing its category."));
}

void ClipboardStore::enqueue(const Clip& record, std::optional<qint64> expectedSeq,
                             const EncodedRecord* encoded)
{
    if (!m_pairing) {
        return;
    }
    const bool sealedAlready = encoded && encoded->sealed && encoded->sealedWith == m_pairing->key;
    Mutation change = Mutation::make(
        record.id, sealedAlready ? *encoded->sealed : SyncCodec::sealRecord(record, m_pairing->key));
    change.expectedSeq = expectedSeq;
    QList<Mutation>& pending = m_writer.pending();
    pending.removeIf([&](const Mutation& queued) { return queued.id == record.id; });
    pending.append(std::move(change));
}

void ClipboardStore::replaceRecord(const Clip& record)
{
    m_writer.replace(record);
}

void ClipboardStore::restoreSnapshot(const Snapshot& earlier)
{
    m_writer.reset(earlier);
    publish();
}

void ClipboardStore::rollBack()
{
    m_writer.rollback();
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
    const qint64 version = store->m_writer.nextCheckpointVersion();
    store->m_library->bindChanges(version); // the write of this version carries what changed until now
    // Every co_await in this folder awaits a named Task: GCC 12 may destroy temporaries of a co_await
    // expression twice, which would free shared data the library still holds.
    auto job = detached(priority, [snapshot = store->m_writer.snapshot(), library = store->m_library,
                                   version] { library->write(version, snapshot); });
    co_await std::move(job);
}

Task<void> ClipboardStore::queueCheckIn()
{
    if (m_deviceID.isEmpty()) {
        co_return;
    }
    auto locking = m_writer.writeLock().lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    const double stamp = now();
    const auto& pending = m_writer.snapshot().pending;
    if (std::any_of(pending.cbegin(), pending.cend(),
                    [&](const Mutation& change) { return change.id == m_deviceID; })) {
        co_return;
    }
    const Clip* last = m_writer.find(m_deviceID);
    if (last && stamp - last->modified < checkInInterval) {
        co_return;
    }
    const Clip checkIn = makeCheckIn(m_deviceID, deviceName(), stamp);
    m_writer.begin();
    std::exception_ptr failure;
    try {
        enqueue(checkIn);
        replaceRecord(checkIn);
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        rollBack();
        std::rethrow_exception(failure);
    }
    m_writer.commit();
}

} // namespace quorvel
