/*
 * Runs encrypted export and restore as coroutines and publishes their progress through the
 * `changed` signal. An export takes two steps: runExport() makes the bytes, keeps them in
 * m_document and emits saveRequested, then saveChosen() takes them out again and writes them to
 * the chosen path. A restore reads the file first and passes its bytes to the store. The busy flag
 * is set before each task starts and cleared when it ends.
 */
#include "settings/BackupState.h"

#include "platform/UnicodeText.h"
#include "records/BackupCrypto.h"
#include "records/CountedText.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "settings/ForgetSecret.h"
#include "store/LibraryBackup.h"
#include "store/StoreParts.h"
#include "widgets/WindowsLog.h"

namespace quorvel {

BackupState::BackupState(StoreParts& store, QObject* parent) : QObject(parent), m_store(store) {}

BackupState::~BackupState()
{
    forgetSecret(m_password);
    forgetSecret(m_confirmation);
}

void BackupState::setPassword(const QString& password)
{
    // Only a real change is announced, so a field that writes back the same text causes no further
    // signal.
    if (m_password != password) {
        m_password = password;
        emit changed();
    }
}

void BackupState::setConfirmation(const QString& confirmation)
{
    if (m_confirmation != confirmation) {
        m_confirmation = confirmation;
        emit changed();
    }
}

void BackupState::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

void BackupState::setMessage(const QString& message)
{
    m_message = message;
    emit changed();
}

void BackupState::forgetPasswords()
{
    forgetSecret(m_password);
    forgetSecret(m_confirmation);
    emit changed();
}

bool BackupState::canExport() const
{
    // The minimum applies to graphemeCount() and not to the number of UTF-16 units: an emoji
    // stored as two units does not count as two characters.
    return !m_busy && graphemeCount(m_password) >= BackupCrypto::minimumPasswordCharacters &&
           canonicallyEqual(m_confirmation, m_password);
}

void BackupState::exportBackup()
{
    if (!canExport()) {
        return;
    }
    m_message.clear();
    setBusy(true);
    m_tasks.spawn(runExport(this, &m_store, m_password));
}

// The coroutine can outlive the object, so it works on its parameters and checks `self` after the
// wait before touching a member.
Task<void> BackupState::runExport(QPointer<BackupState> self, StoreParts* store, QString password)
{
    QByteArray bytes;
    try {
        // An export locks the Vault again even when the sheet closes while it is open.
        bytes = co_await store->owned(store->backup().makeBackup(std::move(password)));
    } catch (const std::exception& failure) {
        if (self) {
            // Assigned directly, because setBusy() emits `changed` for both. The passwords stay
            // after a failure, so the export can be tried again without retyping them.
            self->m_message = loggedErrorSentence(windowsLog, "Making an encrypted backup", failure);
            self->setBusy(false);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    self->m_document = BackupDocument{std::move(bytes)};
    forgetSecret(self->m_password);
    forgetSecret(self->m_confirmation);
    self->setBusy(false);
    emit self->saveRequested(BackupDocument::defaultFileName());
}

void BackupState::saveChosen(const std::optional<QString>& path)
{
    // Takes the document out whatever was chosen: a cancel drops the bytes, and a second call
    // finds nothing to write.
    std::optional<BackupDocument> document = std::exchange(m_document, std::nullopt);
    if (!path || !document) {
        emit changed();
        return;
    }
    // A large file is written off the main thread; the sheet stays busy meanwhile.
    m_message.clear();
    setBusy(true);
    m_tasks.spawn(runSave(this, std::move(*document), *path));
}

Task<void> BackupState::runSave(QPointer<BackupState> self, BackupDocument document, QString path)
{
    QString outcome = QStringLiteral("Encrypted backup saved.");
    try {
        auto job = [document = std::move(document), path = std::move(path)] { document.write(path); };
        co_await detached(Priority::UserInitiated, std::move(job));
    } catch (const std::exception& failure) {
        outcome = loggedErrorSentence(windowsLog, "Saving an encrypted backup", failure);
    }
    if (self) {
        self->m_message = outcome;
        self->setBusy(false);
    }
}

void BackupState::restoreChosen(const QString& path)
{
    if (!canRestore()) {
        return;
    }
    m_message.clear();
    setBusy(true);
    m_tasks.spawn(runRestore(this, &m_store, path, m_password));
}

Task<void> BackupState::runRestore(QPointer<BackupState> self, StoreParts* store, QString path,
                                   QString password)
{
    QString outcome;
    try {
        auto job = [path = std::move(path)] { return BackupDocument::read(path).data; };
        QByteArray bytes = co_await detached(Priority::UserInitiated, std::move(job));
        // Once the object is gone, a file that has merely been read is dropped and no restore
        // begins.
        if (!self) {
            co_return;
        }
        // A restore finishes its write, its rollback or the Vault's lock even when the sheet closes
        // meanwhile.
        const int restored =
            co_await store->owned(store->backup().restoreBackup(std::move(bytes), std::move(password)));
        outcome = countedText(restored, QStringLiteral("Restored %1 item. Existing items were preserved."),
                              QStringLiteral("Restored %1 items. Existing items were preserved."));
    } catch (const std::exception& failure) {
        outcome = loggedErrorSentence(windowsLog, "Restoring an encrypted backup", failure);
    }
    if (self) {
        self->m_message = outcome;
        // The flag is set directly so that forgetPasswords() announces the outcome, the idle state
        // and the empty fields in one signal. Unlike a failed export, a failed restore clears the
        // passwords too.
        self->m_busy = false;
        self->forgetPasswords();
    }
}

void BackupState::finish()
{
    forgetPasswords();
}

} // namespace quorvel
