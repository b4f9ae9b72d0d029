/*
 * Builds the whole Settings form once, in the constructor, and then reacts to events. The sections
 * and switches work on one SettingsState, a child of the view, which also leads to the store and
 * its library. Showing the view lets the state fill its fields and brings up a waiting error. A
 * Close event of the surrounding window, caught by an event filter, clears the typed secrets and
 * takes down the open dialogs. The error alert and the backup sheet delete themselves on closing
 * and are held by QPointer, so a null pointer means that a new one may open.
 */
#include "settings/SettingsView.h"

#include "settings/AccountSection.h"
#include "settings/BackupView.h"
#include "settings/PairingSection.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "widgets/FormWidgets.h"
#include "widgets/MenuText.h"
#include "widgets/SyncDetailsContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

// The moves take environment, makeChooser and closeWindow out of `parts`; shortcutSettings is
// untouched by them and is read further down. m_form starts without a parent and gets its owner
// when the scroll area takes it over.
SettingsView::SettingsView(Parts parts, QWidget* parent)
    : QWidget(parent), m_state(new SettingsState(std::move(parts.environment), this)),
      m_makeChooser(std::move(parts.makeChooser)), m_closeWindow(std::move(parts.closeWindow)),
      m_form(new QWidget)
{
    setWindowTitle(QStringLiteral("Settings"));
    // Must be installed before the first addSection(), which adds its box through
    // m_form->layout(). The order of the calls below is the order on screen.
    auto* formLayout = new QVBoxLayout(m_form);
    formLayout->setSpacing(12);

    m_account = new AccountSection(*m_state, m_form);
    addSection(QStringLiteral("Your Quorvel account"), m_account);
    m_pairing = new PairingSection(*m_state, m_form);
    addSection(QStringLiteral("Recovery & device pairing"), m_pairing);
    // Goes into the form without a group box and so never enters m_sections; section() answers for
    // it separately.
    m_connection = new ConnectionSettings(*m_state, m_form);
    formLayout->addWidget(m_connection);
    addSection(QStringLiteral("Sync status"), new SyncDetailsContent(m_state->store(), m_form));

    auto* backup = new QWidget(m_form);
    auto* backupLayout = new QVBoxLayout(backup);
    backupLayout->setContentsMargins(0, 0, 0, 0);
    m_backupButton = new QPushButton(QStringLiteral("Encrypted backup / restore…"), backup);
    m_backupButton->setAutoDefault(false);
    backupLayout->addWidget(m_backupButton);
    backupLayout->addWidget(
        captionLabel(QStringLiteral("Save a password-protected backup to any folder you choose. "
                                    "Restore adds missing items and preserves your current items."),
                     false, backup));
    addSection(QStringLiteral("Backup & restore"), backup);
    addSection(QStringLiteral("Preferences"), preferencesContent(parts.shortcutSettings));
    addSection(QStringLiteral("Capture, search & actions"),
               togglesContent(
                   SettingsState::capturePreferences(),
                   QStringLiteral("Image search stays on this device. Turning it off does not remove saved "
                                  "OCR text from existing items.")));
    addSection(QStringLiteral("Workflow experiments"),
               togglesContent(
                   SettingsState::experimentPreferences(),
                   QStringLiteral("Paste stacks use your selected text cards. Smart and shared collections "
                                  "are opt-in while their encrypted workflows are introduced; they never "
                                  "expose your whole library.")));
    addSection(QStringLiteral("Vault"), vaultContent());
    // Takes up the spare height, so that the sections stay together at the top when the window is
    // taller than the form.
    formLayout->addStretch();

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_form);

    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    // The default mark alone works only inside a QDialog; the shortcut lets Return press the
    // button in another kind of window too.
    m_done->setShortcut(QKeySequence(Qt::Key_Return));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_done);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addLayout(buttons);

    // The host's function takes precedence over closing the window directly. The secrets are not
    // cleared here: that hangs on the Close event seen by eventFilter(), so the window's own close
    // button leads to it as well.
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_closeWindow) {
            m_closeWindow();
        } else if (window() != this || isWindow()) {
            window()->close();
        }
    });
    connect(m_backupButton, &QPushButton::clicked, this, &SettingsView::openBackupSheet);
    connect(&m_state->store().library(), &Library::errorChanged, this, &SettingsView::presentError);
}

SettingsView::~SettingsView() = default;

QMessageBox* SettingsView::errorAlert() const
{
    return m_alert;
}

BackupView* SettingsView::backupSheet() const
{
    return m_backup;
}

// A group box reads "&" as the mark of a shortcut key, and titles such as "Backup & restore"
// contain one, hence literalTitle() for the visible title. The accessible name and the entry in
// m_sections keep the title as given, which is what section() compares with.
QWidget* SettingsView::addSection(const QString& title, QWidget* content)
{
    auto* box = new QGroupBox(literalTitle(title), m_form);
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    m_form->layout()->addWidget(box);
    m_sections.append({title, box});
    return box;
}

// Compares the exact title and returns the first match, or null when no section has it.
QWidget* SettingsView::section(const QString& title) const
{
    if (title == QLatin1String("Advanced connection settings")) {
        return m_connection;
    }
    for (const auto& [name, box] : m_sections) {
        if (name == title) {
            return box;
        }
    }
    return nullptr;
}

QWidget* SettingsView::preferencesContent(QWidget* shortcutSettings)
{
    auto* content = new QWidget(m_form);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pause = new QCheckBox(QStringLiteral("Pause capture and sync"), content);
    layout->addWidget(m_pause);
    if (shortcutSettings) {
        // The form takes over the host's widget here, which is then destroyed together with it.
        shortcutSettings->setParent(content);
        layout->addWidget(shortcutSettings);
    }
    layout->addWidget(
        captionLabel(QStringLiteral("Pinned items never expire. Other items expire 30 days after "
                                    "capture or unpinning. Deleted items are removed across paired "
                                    "devices after syncing."),
                     false, content));
    Library& library = m_state->store().library();
    // The check box and the library follow each other without a loop: toggled is emitted only when
    // the check state really changes, so a box that already shows the library's value sends
    // nothing back. The first showPaused() runs before the connections exist and therefore writes
    // nothing.
    const auto showPaused = [this, &library] { m_pause->setChecked(library.paused()); };
    showPaused();
    connect(&library, &Library::pausedChanged, m_pause, showPaused);
    connect(m_pause, &QCheckBox::toggled, &library, [&library](bool paused) { library.setPaused(paused); });
    return content;
}

QWidget* SettingsView::togglesContent(const QList<PreferenceSpec>& specs, const QString& caption)
{
    auto* content = new QWidget(m_form);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const PreferenceSpec& spec : specs) {
        auto* toggle = new QCheckBox(spec.title, content);
        // Set before the signal is connected, so that showing the stored value does not store it
        // again. The value is read just this once, when the form is built.
        toggle->setChecked(m_state->preference(spec));
        connect(toggle, &QCheckBox::toggled, this, [state = m_state, preference = spec.preference](bool on) {
            state->setPreference(preference, on);
        });
        layout->addWidget(toggle);
        m_toggles.append(toggle);
    }
    layout->addWidget(captionLabel(caption, true, content));
    return content;
}

QWidget* SettingsView::vaultContent()
{
    auto* content = new QWidget(m_form);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Clear copied Vault item after"), content);
    m_expiry = new QComboBox(content);
    m_expiry->setAccessibleName(label->text());
    label->setBuddy(m_expiry);
    for (const auto& [title, seconds] : SettingsState::vaultExpiryChoices()) {
        m_expiry->addItem(title, seconds);
    }
    // A stored value that is not one of the choices shows no choice.
    m_expiry->setCurrentIndex(m_expiry->findData(m_state->vaultCopyExpiry()));
    // activated comes only from a choice made by the user, unlike currentIndexChanged, so setting
    // the index from code never overwrites the stored expiry. That matters for a stored value
    // outside the choices: findData() gives -1, and the value stays until the user picks another.
    connect(m_expiry, &QComboBox::activated, this,
            [this](int index) { m_state->setVaultCopyExpiry(m_expiry->itemData(index).toInt()); });
    row->addWidget(label);
    row->addWidget(m_expiry, 1);
    layout->addLayout(row);
    layout->addWidget(
        captionLabel(QStringLiteral("Vault items always require device authentication to view. This "
                                    "setting applies only to an item copied from Vault to the "
                                    "system clipboard."),
                     true, content));
    return content;
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The view may have been moved into another window since it was last shown. The filter follows
    // it, so that just the current window's closing counts; showing it again in the same window
    // changes nothing.
    if (m_watchedWindow != window()) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    m_state->appear();
    // Catches up on an error that was set while the view was hidden, which presentError() passed
    // over then.
    presentError();
}

// Only observes: the clean-up runs before the window handles its Close event, and the event is
// then passed on through the base class.
bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Close) {
        windowClosed();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::windowClosed()
{
    m_state->clearSecrets();
    m_account->closeDeletionDialog();
    if (m_backup) {
        m_backup->closeSheet();
    }
}

// Runs on each errorChanged and each time the view is shown. An open alert is updated in place, so
// a second error replaces the first one's text instead of stacking another dialog; a cleared error
// leaves it with empty text. Without an alert, one opens only if there is an error and the view is
// visible.
void SettingsView::presentError()
{
    const Library& library = m_state->store().library();
    const std::optional<QString>& error = library.error();
    const QString detail = library.errorDetail().value_or(QString());
    if (m_alert) {
        m_alert->setText(error.value_or(QString()));
        setPlainInformativeText(*m_alert, detail);
        return;
    }
    if (!error || !isVisible()) {
        return;
    }
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Quorvel"), *error, QMessageBox::Ok, this);
    // Keeps Qt from guessing at rich text, so that an error containing markup is shown literally.
    alert->setTextFormat(Qt::PlainText);
    setPlainInformativeText(*alert, detail);
    // The deletion sets m_alert back to null, which lets the next error open a new alert.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // However the alert closes, the error is seen.
    connect(alert, &QMessageBox::finished, m_state, &SettingsState::dismissError);
    m_alert = alert;
    // Returns at once; the answer arrives through the finished signal connected above.
    alert->open();
}

// Does nothing while a sheet is still open or when the host gave no way to make file dialogs.
void SettingsView::openBackupSheet()
{
    if (m_backup || !m_makeChooser) {
        return;
    }
    auto* sheet = new BackupView(m_state->store(), m_makeChooser, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_backup = sheet;
    sheet->open();
}

} // namespace quorvel
