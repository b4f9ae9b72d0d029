// The one transaction of the library, the write path of edits, the outbox, the library file's checkpoints
// and the device check-in.

#include "store/Library.h"

#include "records/LockedClipCrypto.h"
#include "records/RecordJson.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "runtime/SharedTask.h"
#include "store/EncodedRecord.h"
#include "store/LibraryFile.h"
#include "store/LibraryTransaction.h"
#include "store/LibraryWriter.h"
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
    tombstone.recordType() = QStringLiteral("vault");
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
    checkIn.recordType() = QStringLiteral("device");
    checkIn.created = now;
    checkIn.modified = now;
    checkIn.pinned = true;
    return checkIn;
}

} // namespace

Task<void> Library::awaitWrites()
{
    // The lock goes to waiters in the order they asked: taken and given back at once, it was ours only
    // after every change that asked before.
    return discardValue(m_writer->writeLock().lock());
}

Task<bool> Library::change(std::function<bool(LibraryTransaction&)> changes)
{
    // The library's own task (changeInTurn holds the library weakly and ends with false once it is gone,
    // which is what callers of a change expect then).
    return SharedTask<bool>(changeInTurn(QPointer<Library>(this), std::move(changes))).wait();
}

// Static, holding the library weakly: it may be destroyed while the change waits for its turn or while its
// checkpoint is written, and then the change ends without touching it.
Task<bool> Library::changeInTurn(QPointer<Library> self, std::function<bool(LibraryTransaction&)> changes)
{
    if (!self) {
        co_return false;
    }
    auto taking = self->takeTurn();
    const Turn turn = co_await std::move(taking);
    if (!self) {
        co_return false;
    }
    bool accepted = false;
    auto writing = self->write(
        turn,
        [&accepted, changes = std::move(changes)](LibraryTransaction& change) { accepted = changes(change); },
        editOptions);
    const bool written = co_await std::move(writing);
    co_return written ? accepted : false;
}

// --- The one transaction -----------------------------------------------------------------------------------

Task<Library::Turn> Library::takeTurn()
{
    return turnOf(this, m_writer->writeLock().lock());
}

Task<Library::Turn> Library::turnOf(const Library* library, Task<AsyncMutex::Guard> locking)
{
    AsyncMutex::Guard guard = co_await std::move(locking);
    co_return Turn(library, std::move(guard));
}

Task<bool> Library::write(const Turn& turn, std::function<void(LibraryTransaction&)> changes,
                          WriteOptions options)
{
    Q_ASSERT(turn.m_library == this);
    Q_ASSERT(m_writer->writeLock().isLocked());
    return transact(QPointer<Library>(this), std::move(changes), options);
}

// Static, holding the library weakly: it may go while the checkpoint is written (the store's end), and then
// the change touches nothing more.
Task<bool> Library::transact(QPointer<Library> self, std::function<void(LibraryTransaction&)> changes,
                             WriteOptions options)
{
    self->m_writer->begin();
    self->m_refusedChangeMayReturn = false;
    LibraryTransaction change(*self, *self->m_writer);
    try {
        changes(change);
    } catch (...) {
        self->rollBack();
        throw;
    }
    const QList<std::function<void()>> steps = std::move(change.m_afterWrite);
    if (!change.m_changed && !options.writeUnchanged) {
        self->m_writer->commit(); // nothing was changed; refused records never changed the library
        co_return true;
    }
    // Only a failed append can leave a refused change in the files; a write while they hold one is whole.
    const bool refusedChangeKeptBefore = self->m_library->holdsRefusedChange();
    std::exception_ptr failure;
    try {
        auto write = saveDuringSync(self, options.priority);
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure && !options.showFailure) {
            std::rethrow_exception(failure);
        }
        co_return false;
    }
    if (failure) {
        switch (options.onFailure) {
        case OnWriteFailure::PutBack:
            self->rollBack();
            co_await settleRefusal(self, options.priority);
            if (!self) {
                co_return false;
            }
            self->m_refusedChangeMayReturn =
                !refusedChangeKeptBefore && self->m_library->holdsRefusedChange();
            break;
        case OnWriteFailure::Keep:
            self->m_writer->commit();
            break;
        case OnWriteFailure::KeepShown:
            self->m_writer->commit();
            self->publish();
            break;
        }
        if (!options.showFailure) {
            std::rethrow_exception(failure);
        }
        QString sentence = loggedErrorSentence(storeLog, "Writing the library", failure);
        if (options.onFailure == OnWriteFailure::PutBack && self->m_refusedChangeMayReturn) {
            sentence +=
                QStringLiteral(" The change was not saved, but it may still appear after Quorvel restarts.");
        }
        self->showLoggedError(sentence);
        co_return false;
    }
    // Published while still the running change (whoever follows the publish sees it in its turn), then kept.
    self->publish();
    self->m_writer->commit();
    if (options.announce) {
        for (const auto& step : steps) {
            step();
        }
        emit self->changeWritten();
    }
    co_return true;
}

// A refused change whose bytes the journal could not take back would come back at the next start: the library
// as it is again is written whole at once, before the refusal is told, instead of with the next change, which
// may come much later than a crash. When that write fails too, the next change is still written whole.
Task<void> Library::settleRefusal(QPointer<Library> self, Priority priority)
{
    if (!self->m_library->needsWholeWrite()) {
        co_return;
    }
    try {
        auto write = saveDuringSync(self, priority);
        co_await std::move(write);
    } catch (const std::exception& failure) {
        // The refusal itself is what the user is told; this second failure goes to the log alone.
        [[maybe_unused]] const QString logged =
            loggedErrorSentence(storeLog, "Writing the library again after a refused change", failure);
    }
    if (self && self->m_library->holdsRefusedChange()) {
        qCWarning(storeLog) << "The refused change stays in the journal: a restart before the next change is "
                               "written whole brings it back";
    }
}

bool Library::isVaultRecord(const QString& id) const
{
    // Any record of the id: a library from an older file may hold a plain one before a Vault one.
    return m_writer->findFirst(id, [](const Clip& record) { return record.isVault(); }) != nullptr;
}

Clip Library::applyVaultRules(Clip record, bool allowVaultExit,
                              const std::optional<QString>& vaultKeyOverride)
{
    if (!isVaultRecord(record.id)) {
        return record;
    }
    // The open session's key, else the caller's.
    std::optional<QString> key = m_vaultKey ? m_vaultKey() : std::nullopt;
    if (!key) {
        key = vaultKeyOverride;
    }
    if (!key) {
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

void Library::enqueue(const Clip& record, std::optional<qint64> expectedSeq, const EncodedRecord* encoded)
{
    if (!m_pairing) {
        return;
    }
    const bool sealedAlready = encoded && encoded->sealed && encoded->sealedWith == m_pairing->key;
    // Inside a change, the body is sealed by the change's write off the main thread; the entry takes its
    // place in the outbox now.
    const bool sealLater = !sealedAlready && m_writer->changing();
    Mutation change = Mutation::make(record.id, sealedAlready ? *encoded->sealed
                                                : sealLater   ? QString()
                                                            : SyncCodec::sealRecord(record, m_pairing->key));
    change.expectedSeq = expectedSeq;
    if (sealLater) {
        m_writer->sealLater({change.mutation, record, m_pairing->key});
    }
    QList<Mutation>& pending = m_writer->pending();
    pending.removeIf([&](const Mutation& queued) { return queued.id == record.id; });
    pending.append(std::move(change));
}

void Library::rollBack()
{
    m_writer->rollback();
    publish();
}

Task<void> Library::saveDuringSync(QPointer<Library> self, Priority priority)
{
    const qint64 version = self->m_writer->nextCheckpointVersion();
    self->m_library->bindChanges(version); // the write of this version carries what changed until now
    // The outbox entries of the change that wait for their bodies are sealed by the job, into its copy of
    // the outbox, before that copy is written; the bodies then go into the library's own outbox.
    const QList<LibraryWriter::Unsealed> unsealed = self->m_writer->unsealed();
    // Every co_await in this folder awaits a named Task: GCC 12 may destroy temporaries of a co_await
    // expression twice, which would free shared data the library still holds.
    auto job = detached(priority, [snapshot = self->m_writer->snapshot(), library = self->m_library, version,
                                   unsealed]() mutable {
        EncodedJson encoded;
        const QStringList bodies = LibraryWriter::sealInto(snapshot.pending, unsealed, &encoded);
        library->write(version, snapshot, encoded);
        return bodies;
    });
    const QStringList bodies = co_await std::move(job);
    if (self) {
        self->m_writer->takeSealed(unsealed, bodies);
        self->showFolderFlushed();
    }
}

Task<void> Library::queueCheckIn()
{
    if (m_deviceID.isEmpty()) {
        co_return;
    }
    auto taking = takeTurn();
    const Turn turn = co_await std::move(taking);
    auto writing = write(turn, [this](LibraryTransaction& change) {
        const double stamp = now();
        const auto& pending = m_writer->snapshot().pending;
        if (std::any_of(pending.cbegin(), pending.cend(),
                        [&](const Mutation& queued) { return queued.id == m_deviceID; })) {
            return;
        }
        const Clip* last = m_writer->find(m_deviceID);
        if (last && stamp - last->modified < checkInInterval) {
            return;
        }
        const Clip checkIn = makeCheckIn(m_deviceID, deviceName(), stamp);
        change.enqueue(checkIn);
        change.replace(checkIn);
    });
    co_await std::move(writing);
}

} // namespace quorvel
