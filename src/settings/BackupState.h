#pragma once

#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "settings/BackupDocument.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace quorvel {

class StoreParts;

// The state of the backup sheet: the password and its confirmation, the busy flag, the status line and the
// encrypted bytes waiting for the save dialog. Export asks the store for a backup, then for a place to save
// it; restore checks the chosen file's size before reading it and hands the bytes to the store. The sheet's
// widget opens the file dialogs and reports their outcome here.
class BackupState : public QObject {
    Q_OBJECT

public:
    explicit BackupState(StoreParts& store, QObject* parent = nullptr);
    ~BackupState() override;

    const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    const QString& confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& confirmation);
    bool busy() const { return m_busy; }
    const QString& message() const { return m_message; }
    bool holdsDocument() const { return m_document.has_value(); }

    bool canExport() const;
    bool canRestore() const { return !m_busy && !m_password.isEmpty(); }
    bool canFinish() const { return !m_busy; }

    // Makes the encrypted backup; on success the passwords are forgotten and saveRequested() asks for a
    // place to save it.
    void exportBackup();
    // The save dialog's outcome: a path, or nothing when cancelled.
    void saveChosen(const std::optional<QString>& path);
    // The open dialog's outcome for a restore.
    void restoreChosen(const QString& path);
    // "Done": forgets the passwords.
    void finish();

signals:
    void changed();
    void saveRequested(const QString& suggestedName);

private:
    void setBusy(bool busy);
    void setMessage(const QString& message);
    void forgetPasswords();

    static Task<void> runExport(QPointer<BackupState> self, StoreParts* store, QString password);
    static Task<void> runSave(QPointer<BackupState> self, BackupDocument document, QString path);
    static Task<void> runRestore(QPointer<BackupState> self, StoreParts* store, QString path,
                                 QString password);

    StoreParts& m_store;
    QString m_password;
    QString m_confirmation;
    bool m_busy = false;
    QString m_message;
    std::optional<BackupDocument> m_document;
    // Last, so that the sheet's tasks end before anything they touch.
    TaskScope m_tasks;
};

} // namespace quorvel
