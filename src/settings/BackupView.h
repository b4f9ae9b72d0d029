#pragma once

#include "platform/FileChooser.h"
#include "runtime/TaskScope.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvel {

class BackupState;
class StoreParts;

// The backup sheet: a window-modal dialog over the Settings window that exports the library as one
// password-protected file and restores such a file into it. Every presentation starts afresh; closing it
// forgets the passwords.
class BackupView : public QDialog {
    Q_OBJECT

public:
    // The sheet asks its file questions through a chooser `makeChooser` makes for it.
    BackupView(StoreParts& store, const FileChooserFactory& makeChooser, QWidget* parent = nullptr);
    ~BackupView() override;

    BackupState& state() const { return *m_state; }

    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmationField() const { return m_confirmation; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* doneButton() const { return m_done; }
    QLabel* messageLabel() const { return m_message; }
    QProgressBar* progress() const { return m_progress; }

    // Forgets the passwords and closes the sheet unless work is running (the Settings window closed).
    void closeSheet();

protected:
    void reject() override;

private:
    void redraw();
    void chooseRestoreFile();
    void finish();
    static Task<void> askSaveLocation(QPointer<BackupView> sheet, FileChooser* chooser,
                                      QString suggestedName);
    static Task<void> askBackupToRestore(QPointer<BackupView> sheet, FileChooser* chooser);

    BackupState* m_state;
    std::unique_ptr<FileChooser> m_chooser;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    QPushButton* m_export;
    QPushButton* m_restore;
    QPushButton* m_done;
    QProgressBar* m_progress;
    QLabel* m_progressLabel;
    QLabel* m_message;
    // Last, so that a question still open goes before the chooser it waits on.
    TaskScope m_tasks;
};

} // namespace quorvel
