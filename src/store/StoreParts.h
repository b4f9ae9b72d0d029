#pragma once

#include "platform/Services.h"
#include "records/Pairing.h"
#include "runtime/SharedTask.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "store/RelayTransport.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ClipIntake;
class CredentialNotices;
class ImageTextPass;
class Library;
class LibraryBackup;
class LibraryEdits;
class SyncEngine;
class VaultSession;

// The library store of this device as the program holds it: the library (Library, with its write path and
// published lists) and beside it the sync engine, the Vault session, backups, the image-text pass, the
// edits, the capture intake and the credential notices, each given the library and only the neighbours it
// needs, and wired here: a written change starts a sync pass, a pass that pulled starts the image pass and
// removes confirmed repair copies, a captured image starts the image pass, a captured credential shows its
// notice, and the library seals Vault records with the session's key, which it is handed as a function (the
// session follows the library's publishing itself). The composition root owns it and
// hands each caller the part it uses; ClipboardStore, the facade that keeps the store's operations under
// one name, sits above it and is built over it by the callers that need the whole store (the root and the
// store's own tests), so nothing here knows the facade. Each signal is declared by the part whose state it
// announces. Main thread only.
//
// This header names the parts without including them, so that holding the store costs a caller only the
// headers of the parts it uses. It is a QObject only so that work started on a later turn can tell whether
// the store still exists; it declares no signal.
class StoreParts : public QObject {
public:
    // Stands in for device-owner authentication: given the pairing's key, returns the Vault session key.
    using VaultAuthenticator = std::function<Task<QString>(QString)>;
    // How the store's timers (the credential notice's lifetime, the Vault's auto-lock) wait: the real timer
    // unless tests replace it. Throws CancellationError when the waiting task is cancelled.
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;

    // The library of this user through the program's services, with the relay reached through `relay`
    // when given (tests of the program's wiring point it at a fake); it is opened by start(). Until then the
    // store refuses to write, as one whose storage is unavailable. `injected`, when given, stands in for the
    // device-owner check of every unlock.
    explicit StoreParts(Services services, RelayTransport relay = {}, VaultAuthenticator injected = {},
                        QObject* parent = nullptr);
    // An independent store over `directory` sealed with `diskKey`, opened at once, with replacements for
    // device authentication and the relay transport. Uses only the services it is given: without a secret
    // store the pairing lives in memory only, without preferences nothing is read from or written to them.
    // Throws the error of the first step that fails.
    StoreParts(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing,
               VaultAuthenticator vaultAuthenticator, RelayTransport relay, Services services = {},
               QObject* parent = nullptr);
    // Ends the changes run for callers first, then the parts in the reverse of their making; the library,
    // last, folds its journal as it goes. A facade built over the parts goes before them.
    ~StoreParts() override;

    // Opens the library: data folder, the secret items "diskKey", "deviceID" and "pairing" (each awaited in
    // turn, so a keyring that asks to be unlocked never freezes the program), then "vault.enc". Only values
    // that are new are written back. Never throws; a failed start leaves a store whose status is "Storage
    // unavailable" and that refuses to write. Later calls do nothing.
    Task<void> start();

    Library& library() { return *m_library; }
    const Library& library() const { return *m_library; }
    SyncEngine& sync() { return *m_sync; }
    const SyncEngine& sync() const { return *m_sync; }
    VaultSession& vault() { return *m_vault; }
    const VaultSession& vault() const { return *m_vault; }
    LibraryBackup& backup() { return *m_backup; }
    ImageTextPass& imageText() { return *m_imageText; }
    LibraryEdits& edits() { return *m_edits; }
    ClipIntake& intake() { return *m_intake; }
    CredentialNotices& notices() { return *m_notices; }
    const CredentialNotices& notices() const { return *m_notices; }

    void setTimerSleep(Sleep sleep);
    // Disconnects `receiver` from the signals of every part: a window that goes before the store.
    void disconnectReceiver(const QObject* receiver);

    // Runs `change` as the store's own task, started at once: a window that started it and closes meanwhile
    // (its scope destroys the task that waits) cannot leave a write half done, unpublished or without its
    // after-write steps. The change goes with the store; the returned Task only waits for its outcome.
    // Backups run so, and windows hand their own multi-step store work (unlock, move, lock) to it.
    template <typename T> Task<T> owned(Task<T> change)
    {
        return SharedTask<T>(std::move(change), m_ownedTasks).wait();
    }

private:
    void wire();

    // First, so that it goes last: every part holds it. The parts go in the reverse of this order.
    std::unique_ptr<Library> m_library;
    std::unique_ptr<SyncEngine> m_sync;
    std::unique_ptr<VaultSession> m_vault;
    std::unique_ptr<LibraryBackup> m_backup;
    std::unique_ptr<ImageTextPass> m_imageText;
    std::unique_ptr<LibraryEdits> m_edits;
    std::unique_ptr<ClipIntake> m_intake;
    std::unique_ptr<CredentialNotices> m_notices;
    bool m_startRequested = false;
    // The changes run for callers (owned()); last, so they go before anything they touch.
    TaskScope m_ownedTasks;
};

} // namespace quorvel
