#include "platform/linux/DialogFileChooser.h"

#include "runtime/AwaitSignal.h"

#include <QDir>
#include <QFileDialog>

namespace quorvel {

namespace {

// Closes the dialog when its wait ends without an answer (the window that asked closed meanwhile), and
// lets it go once its answer has been read: a dialog deleted as it closes would take the chosen path with
// it before the waiting task resumes.
class DialogClosing {
public:
    explicit DialogClosing(QPointer<QFileDialog> dialog) : m_dialog(std::move(dialog)) {}
    ~DialogClosing()
    {
        if (!m_dialog) {
            return; // gone with the window that asked
        }
        if (m_dialog->isVisible()) {
            m_dialog->reject();
        }
        m_dialog->deleteLater();
    }
    DialogClosing(const DialogClosing&) = delete;
    DialogClosing& operator=(const DialogClosing&) = delete;

private:
    QPointer<QFileDialog> m_dialog;
};

Task<std::optional<QString>> runDialog(QPointer<QFileDialog> dialog)
{
    dialog->setWindowModality(Qt::WindowModal);
    const DialogClosing closing(dialog);
    dialog->open();
    const int result = co_await awaitSignal(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().size() != 1) {
        co_return std::nullopt;
    }
    co_return dialog->selectedFiles().first();
}

} // namespace

Task<std::optional<QString>> DialogFileChooser::chooseSaveLocation(QString title, QString proposedName)
{
    QPointer<QFileDialog> dialog = new QFileDialog(m_window, title, QDir::home().filePath(proposedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    co_return co_await runDialog(dialog);
}

Task<std::optional<QString>> DialogFileChooser::chooseFileToOpen(QString title)
{
    QPointer<QFileDialog> dialog = new QFileDialog(m_window, title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await runDialog(dialog);
}

} // namespace quorvel
