/*
 * Lays out the backup dialog and ties its widgets to a BackupState. Typing and clicks go into the
 * state, its changed() signal leads back to redraw(), and redraw() copies the state onto the
 * widgets, so the widgets decide nothing themselves. File questions run as coroutines in m_tasks:
 * a saveRequested() signal opens the save dialog and the restore button opens the other, and both
 * answers return to the state. Closing also goes through the state, which is asked first whether
 * it can finish.
 */
#include "settings/BackupView.h"

#include "settings/BackupState.h"
#include "widgets/FormWidgets.h"
#include "widgets/WindowFit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

// The chooser is made while only the QDialog base and m_state exist, so the factory may use the
// sheet as a parent but must not reach for its fields or buttons. The state is a Qt child, deleted
// by the base destructor after m_tasks and m_chooser are gone.
BackupView::BackupView(StoreParts& store, const FileChooserFactory& makeChooser, QWidget* parent)
    : QDialog(parent), m_state(new BackupState(store, this)), m_chooser(makeChooser(this))
{
    setWindowTitle(QStringLiteral("Backup & restore"));
    setWindowModality(Qt::WindowModal);

    auto* backup = new QGroupBox(QStringLiteral("Encrypted backup"), this);
    auto* backupLayout = new QVBoxLayout(backup);
    m_password = secretField(QStringLiteral("Backup password (at least 12 characters)"), backup);
    m_confirmation = secretField(QStringLiteral("Confirm password for export"), backup);
    m_export = new QPushButton(QStringLiteral("Export backup…"), backup);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a password
    // field would then click one. All three buttons here turn that off.
    m_export->setAutoDefault(false);
    backupLayout->addWidget(m_password);
    backupLayout->addWidget(m_confirmation);
    backupLayout->addWidget(captionLabel(
        QStringLiteral(
            "Keep this password: it is required to restore the backup. It may be different from your "
            "account password. Vault items require device authentication before export."),
        false, backup));
    backupLayout->addWidget(m_export);
    backupLayout->addWidget(captionLabel(
        QStringLiteral(
            "Choose a folder in the save dialog, such as a synced cloud folder or an external drive. "
            "Backups are manual."),
        false, backup));

    auto* restore = new QGroupBox(QStringLiteral("Restore"), this);
    auto* restoreLayout = new QVBoxLayout(restore);
    m_restore = new QPushButton(QStringLiteral("Choose backup to restore…"), restore);
    m_restore->setAutoDefault(false);
    restoreLayout->addWidget(m_restore);
    restoreLayout->addWidget(captionLabel(
        QStringLiteral(
            "Enter the file's backup password above. Existing items are preserved. Previously deleted "
            "items are restored as new copies."),
        false, restore));

    auto* progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(progressRow);
    // An empty range makes the bar show motion without a percentage, as no progress figure is
    // available.
    m_progress->setRange(0, 0);
    m_progress->setAccessibleName(QStringLiteral("Preparing encrypted backup…"));
    m_progressLabel = captionLabel(QStringLiteral("Preparing encrypted backup…"), true, progressRow);
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_progressLabel, 1);

    m_message = new QLabel(this);
    // Plain text keeps characters such as "<" in a message from being read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(backup);
    layout->addWidget(restore);
    layout->addWidget(progressRow);
    layout->addWidget(m_message);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_done);
    layout->addLayout(buttons);

    // textEdited fires for the user's typing but not for setText(), so writing the state back into
    // a field does not call the setter again.
    connect(m_password, &QLineEdit::textEdited, m_state, &BackupState::setPassword);
    connect(m_confirmation, &QLineEdit::textEdited, m_state, &BackupState::setConfirmation);
    connect(m_export, &QPushButton::clicked, m_state, &BackupState::exportBackup);
    connect(m_restore, &QPushButton::clicked, this, &BackupView::chooseRestoreFile);
    connect(m_done, &QPushButton::clicked, this, &BackupView::finish);
    connect(m_state, &BackupState::changed, this, &BackupView::redraw);
    connect(m_state, &BackupState::saveRequested, this, [this](const QString& suggestedName) {
        m_tasks.spawn(askSaveLocation(this, m_chooser.get(), suggestedName));
    });
    // Hides the progress row when idle and the message when empty, so that minimumSizeHint() below
    // measures the sheet without them.
    redraw();
    // Centred over Settings and wholly on screen, whatever the screen's size.
    WindowFit::fit(*this, QSize(560, 520), minimumSizeHint());
}

BackupView::~BackupView() = default;

void BackupView::redraw()
{
    showText(m_password, m_state->password());
    showText(m_confirmation, m_state->confirmation());
    m_export->setEnabled(m_state->canExport());
    m_restore->setEnabled(m_state->canRestore());
    m_done->setEnabled(m_state->canFinish());
    // The bar's parent is the row that also holds the caption, so both appear and vanish together.
    m_progress->parentWidget()->setVisible(m_state->busy());
    m_message->setText(m_state->message());
    m_message->setVisible(!m_state->message().isEmpty());
}

// Asks the state again instead of relying on the disabled button, so no dialog opens without a
// password or during other work.
void BackupView::chooseRestoreFile()
{
    if (!m_state->canRestore()) {
        return;
    }
    m_tasks.spawn(askBackupToRestore(this, m_chooser.get()));
}

// `chooser` lives as long as the sheet, whose task scope destroys these questions first.
Task<void> BackupView::askSaveLocation(QPointer<BackupView> sheet, FileChooser* chooser,
                                       QString suggestedName)
{
    const std::optional<QString> path =
        co_await chooser->chooseSaveLocation(QStringLiteral("Save encrypted backup"), suggestedName);
    // The sheet may have gone while the dialog was open. A cancelled dialog is still reported,
    // because the state is holding the encrypted bytes until it hears the outcome.
    if (sheet) {
        sheet->m_state->saveChosen(path);
    }
}

Task<void> BackupView::askBackupToRestore(QPointer<BackupView> sheet, FileChooser* chooser)
{
    const std::optional<QString> path =
        co_await chooser->chooseFileToOpen(QStringLiteral("Choose backup to restore"));
    // A cancel is simply dropped here: nothing was prepared for a restore, so the state has
    // nothing to let go.
    if (sheet && path) {
        sheet->m_state->restoreChosen(*path);
    }
}

void BackupView::finish()
{
    if (!m_state->canFinish()) {
        return;
    }
    m_state->finish();
    accept();
}

// The state's finish() runs here even when busy, but the closing goes through the reject()
// override, which leaves a busy sheet open. When idle, finish() therefore runs twice in a row and
// must tolerate the repeat.
void BackupView::closeSheet()
{
    m_state->finish();
    reject();
}

// QDialog sends both Escape and a window close through this virtual method. Doing nothing leaves
// the dialog visible, and Qt then ignores the close event.
void BackupView::reject()
{
    // Escape and the window's close button end the sheet like "Done", and not while work runs.
    if (m_state->canFinish()) {
        m_state->finish();
        QDialog::reject();
    }
}

} // namespace quorvel
