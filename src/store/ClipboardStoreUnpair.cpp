// Unpairing: the device leaves its synchronised library and keeps an empty local one.

#include "store/ClipboardStore.h"

#include "runtime/AppError.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/StoreParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace quorvel {

std::optional<QString> ClipboardStore::unpairRefusal() const
{
    if (!storageReady()) {
        return error().value_or(QStringLiteral("Encrypted storage is unavailable."));
    }
    if (!snapshot().pending.isEmpty() || !snapshot().heldBack.isEmpty()) {
        return QStringLiteral("Sync your unsent changes before signing out.");
    }
    if (busy()) {
        return QStringLiteral("Sync is in progress. Try signing out again in a moment.");
    }
    return std::nullopt;
}

Task<void> ClipboardStore::disconnectRelay()
{
    if (const auto refusal = unpairRefusal()) {
        throw AppError::message(*refusal);
    }
    co_await unpair(this, true);
}

Task<void> ClipboardStore::unpairRegardless()
{
    if (storageReady()) {
        co_await unpair(this);
    } else {
        co_await forgetPairing(this);
    }
}

Task<void> ClipboardStore::forgetPairing(QPointer<ClipboardStore> self)
{
    // The library file could not be opened and stays untouched; the pairing still goes.
    self->lockVault();
    co_await self->library().writeSecret(QStringLiteral("pairing"), QString());
    if (self) {
        self->library().setPairing(std::nullopt);
        self->library().setStatus(QStringLiteral("Local clipboard"));
    }
}

Task<void> ClipboardStore::unpair(QPointer<ClipboardStore> self, bool refuseUnsent)
{
    // Nothing is captured into the emptied library or sent under the old pairing while the secret store
    // answers; a failure puts the library back. All of it in one turn of the library.
    const std::shared_ptr<void> hold = self->holdCaptureAndSync();
    auto taking = self->library().takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    if (!self) {
        co_return;
    }
    // A change that waited for the library before the unpairing has been queued meanwhile: asked again
    // in the turn, so that emptying the library never drops it.
    if (refuseUnsent) {
        if (const auto refusal = self->unpairRefusal()) {
            throw AppError::message(*refusal);
        }
    }
    self->lockVault();
    const Snapshot kept = self->snapshot();
    const std::optional<Pairing> pairing = self->pairing();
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
        self->library().setStatus(QStringLiteral("Local clipboard"));
        self->deleteRepairCopies();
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

// Copies that a Vault repair kept of the library: unpairing promises an empty local library, so they go too.
void ClipboardStore::deleteRepairCopies()
{
    const int kept = library().removeRepairCopies();
    if (kept == 1) {
        setError(
            QStringLiteral("Signed out, but an earlier copy of the library could not be deleted from the "
                           "data folder."));
    } else if (kept > 1) {
        setError(QStringLiteral("Signed out, but %1 earlier copies of the library could not be deleted from "
                                "the data folder.")
                     .arg(kept));
    }
}

} // namespace quorvel
