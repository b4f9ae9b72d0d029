/*
 * Shows a save or an open dialog and hands back the chosen path once it closes. Both public
 * methods only configure a dialog; runDialog opens it, suspends until its finished signal and
 * turns the outcome into a path or nothing.
 */
#include "files/DialogFileChooser.h"

#include "runtime/AwaitSignal.h"

#include <QDir>
#include <QFileDialog>

namespace quorvel {

namespace {

Task<std::optional<QString>> runDialog(QPointer<QFileDialog> dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await awaitSignal(dialog.data(), &QFileDialog::finished);
    // The dialog deletes itself after closing and also goes with its parent, so the pointer is
    // tested before the selection is read.
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        co_return std::nullopt;
    }
    co_return dialog->selectedFiles().first();
}

} // namespace

Task<std::optional<QString>> DialogFileChooser::chooseSaveLocation(QString proposedName)
{
    QPointer<QFileDialog> dialog =
        new QFileDialog(m_parent, QStringLiteral("Save"), QDir::home().filePath(proposedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    co_return co_await runDialog(dialog);
}

Task<std::optional<QString>> DialogFileChooser::chooseFileToUpload()
{
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent, QStringLiteral("Upload file"), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await runDialog(dialog);
}

} // namespace quorvel
