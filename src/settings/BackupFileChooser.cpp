/*
 * Sets up a save or an open dialog starting in the home folder, then shares one routine that shows
 * it and turns its result into a single call of `done`.
 */
#include "settings/BackupFileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace quorvel {

namespace {

void openDialog(QFileDialog* dialog, BackupFileChooser::Done done)
{
    // No pointer to the dialog is kept, so it has to delete itself on closing; `done` lives in its
    // handler until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // The result is tested as well as the list, because selectedFiles() can name something
        // even after a cancel.
        if (result == QDialog::Accepted && files.size() == 1) {
            done(files.first());
        } else {
            done(std::nullopt);
        }
    });
    dialog->open();
}

} // namespace

void DialogBackupFileChooser::chooseSaveFile(QWidget* parent, const QString& suggestedName, Done done)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Save encrypted backup"),
                                   QDir::home().filePath(suggestedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    openDialog(dialog, std::move(done));
}

void DialogBackupFileChooser::chooseOpenFile(QWidget* parent, Done done)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("Choose backup to restore"), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    openDialog(dialog, std::move(done));
}

} // namespace quorvel
