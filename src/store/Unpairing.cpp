// Unpairing: the device leaves its synchronised library and keeps an empty local one.

#include "store/Unpairing.h"

#include "runtime/AppError.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/StatusWords.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"

namespace quorvel::unpairing {

namespace {

// Copies that a Vault repair kept of the library: unpairing promises an empty local library, so they go too.
void deleteRepairCopies(Library& library)
{
    const int kept = library.removeRepairCopies();
    if (kept == 1) {
        library.setError(
            QStringLiteral("Signed out, but an earlier copy of the library could not be deleted from the "
                           "data folder."));
    } else if (kept > 1) {
        library.setError(
            QStringLiteral("Signed out, but %1 earlier copies of the library could not be deleted "
                           "from the data folder.")
                .arg(kept));
    }
}

Task<void> forgetPairing(QPointer<StoreParts> self)
{
    // The library file could not be opened and stays untouched; the pairing still goes.
    self->vault().lock();
    co_await self->library().writeSecret(QStringLiteral("pairing"), QString());
    if (self) {
        self->library().setPairing(std::nullopt);
        self->library().setStatus(StatusWords::local);
    }
}

// Empties the library and forgets the pairing; with `refuseUnsent`, first refuses as unpair() does, asked
// again once the library is this unpairing's alone.
Task<void> emptyAndForget(QPointer<StoreParts> self, bool refuseUnsent = false)
{
    // Nothing is captured into the emptied library or sent under the old pairing while the secret store
    // answers; a failure puts the library back. All of it in one turn of the library.
    const std::shared_ptr<void> hold = self->library().hold();
    auto taking = self->library().takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    if (!self) {
        co_return;
    }
    // A change that waited for the library before the unpairing has been queued meanwhile: asked again
    // in the turn, so that emptying the library never drops it.
    if (refuseUnsent) {
        requireAllowed(*self);
    }
    self->vault().lock();
    const Snapshot kept = self->library().snapshot();
    const std::optional<Pairing> pairing = self->library().pairing();
    // A failed write puts the library back and is thrown.
    auto emptying =
        self->library().write(turn, [](LibraryTransaction& library) { library.replaceLibrary(Snapshot()); });
    if (!co_await std::move(emptying) || !self) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await self->library().writeSecret(QStringLiteral("pairing"), QString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        self->library().setPairing(std::nullopt);
        self->library().setStatus(StatusWords::local);
        deleteRepairCopies(self->library());
        co_return;
    }
    // The file already holds the empty library: write the kept one back so that a restart does not find an
    // empty library next to a pairing that is still stored. Kept in memory and shown even when that write
    // fails.
    try {
        auto restoring =
            self->library().write(turn, [kept](LibraryTransaction& library) { library.replaceLibrary(kept); },
                                  {.onFailure = OnWriteFailure::KeepShown});
        co_await std::move(restoring);
    } catch (const std::exception&) { // the secret store's failure is the one to report
    }
    if (!self) {
        std::rethrow_exception(failure);
    }
    // A write that failed may still have been applied (a service that did not answer in time): store the
    // pairing again, so that the secret store agrees with the library kept in memory and on disk.
    if (pairing) {
        try {
            co_await self->library().writeSecret(QStringLiteral("pairing"), pairing->code());
        } catch (const std::exception&) { // the first failure is the one to report
        }
    }
    std::rethrow_exception(failure);
}

} // namespace

std::optional<QString> refusal(const StoreParts& store)
{
    const Library& library = store.library();
    if (!library.ready()) {
        return library.error().value_or(QStringLiteral("Encrypted storage is unavailable."));
    }
    if (!library.snapshot().pending.isEmpty() || !library.snapshot().heldBack.isEmpty()) {
        return QStringLiteral("Sync your unsent changes before signing out.");
    }
    if (store.sync().busy()) {
        return QStringLiteral("Sync is in progress. Try signing out again in a moment.");
    }
    return std::nullopt;
}

void requireAllowed(const StoreParts& store)
{
    if (const auto sentence = refusal(store)) {
        throw AppError::message(*sentence);
    }
}

Task<void> unpair(QPointer<StoreParts> store)
{
    requireAllowed(*store);
    co_await emptyAndForget(store, true);
}

Task<void> unpairRegardless(QPointer<StoreParts> store)
{
    if (store->library().ready()) {
        co_await emptyAndForget(store);
    } else {
        co_await forgetPairing(store);
    }
}

} // namespace quorvel::unpairing
