/*
 * Displays the values of the state object and sends the user's clicks and toggles back to it. The
 * state's change signals all lead to showState(), which writes every value into the widgets again
 * and switches the key watching to match the recording. While watching, a filter on the whole
 * application offers key presses to the state before the widget with the focus gets them.
 */
#include "app/ShortcutSettings.h"

#include "app/ShortcutSettingsState.h"
#include "widgets/FormWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

ShortcutSettings::ShortcutSettings(ShortcutSettingsState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_recorder(new QPushButton(this)),
      m_message(captionLabel(QString(), true, this)),
      m_launchAtLogin(new QCheckBox(QStringLiteral("Launch at login"), this)),
      m_directPaste(new QCheckBox(QStringLiteral("Paste directly into the previous app"), this)),
      m_directPasteNote(captionLabel(QString(), true, this))
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Open clipboard"), this);
    row->addWidget(title);
    row->addStretch();
    row->addWidget(m_recorder);
    layout->addLayout(row);
    m_recorder->setAccessibleName(QStringLiteral("Clipboard shortcut"));
    // The window's own text colour, readable on its background in light and dark themes alike.
    m_message->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_message);
    layout->addWidget(m_launchAtLogin);
    layout->addWidget(m_directPaste);
    layout->addWidget(captionLabel(
        QStringLiteral("Off: Enter and double-click copy the item. Ctrl+C always copies."), true, this));
    layout->addWidget(m_directPasteNote);
    auto* quit = new QPushButton(QStringLiteral("Quit Quorvel"), this);
    layout->addWidget(quit, 0, Qt::AlignLeft);

    connect(m_recorder, &QPushButton::clicked, &m_state, &ShortcutSettingsState::startRecording);
    connect(m_launchAtLogin, &QCheckBox::toggled, &m_state, &ShortcutSettingsState::setLaunchAtLogin);
    connect(m_directPaste, &QCheckBox::toggled, &m_state, &ShortcutSettingsState::setDirectPasteEnabled);
    connect(quit, &QPushButton::clicked, &m_state, &ShortcutSettingsState::quit);
    // One slot serves all of these because showState() reads everything afresh. The list compiles
    // only while the signals have the same parameter types.
    for (auto signal : {&ShortcutSettingsState::recordingChanged, &ShortcutSettingsState::labelChanged,
                        &ShortcutSettingsState::messageChanged, &ShortcutSettingsState::launchAtLoginChanged,
                        &ShortcutSettingsState::directPasteEnabledChanged}) {
        connect(&m_state, signal, this, &ShortcutSettings::showState);
    }
    // The signals tell of changes only, so the first values have to be fetched here.
    showState();
}

ShortcutSettings::~ShortcutSettings()
{
    // Covers a section destroyed in the middle of a recording, when the filter is still on the
    // application.
    watchKeys(false);
}

void ShortcutSettings::showState()
{
    m_recorder->setText(m_state.recording() ? QStringLiteral("Press a shortcut…") : m_state.label());
    m_message->setText(m_state.message().value_or(QString()));
    m_message->setVisible(m_state.message().has_value());
    // setChecked() emits toggled() when the value changes, which would call the state's setter as
    // if the user had clicked. If launchAtLogin() turned true, for example, setLaunchAtLogin(true)
    // would be called from here. Both blockers last until the end of the function.
    const QSignalBlocker blockLogin(m_launchAtLogin);
    m_launchAtLogin->setChecked(m_state.launchAtLogin());
    const QSignalBlocker blockPaste(m_directPaste);
    m_directPaste->setChecked(m_state.directPasteEnabled());
    m_directPasteNote->setText(
        m_state.directPasteAvailable()
            ? QStringLiteral("Direct paste sends Ctrl+V to the window that was in front. "
                             "Copy remains available without it.")
            : QStringLiteral("Direct paste needs an X11 session. Copy remains available "
                             "without it."));
    watchKeys(m_state.recording());
}

void ShortcutSettings::watchKeys(bool watching)
{
    // showState() calls this on every change, mostly with an unchanged value. The early return
    // keeps m_watching in step with the one installed filter.
    if (watching == m_watching) {
        return;
    }
    m_watching = watching;
    if (watching) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool ShortcutSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept(); // keeps the program's own shortcuts from taking the key first
        return false;
    }
    // A filter on the application sees the same key press at the native window object and again at
    // the widget. Taking it only at widgets keeps one press from being handled twice at these two
    // stops.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // The text is made from the key alone: Ctrl+Shift+V gives "V" here, and the modifiers are
    // passed separately.
    const QString keyText = QKeySequence(key->key()).toString(QKeySequence::NativeText);
    // True ends the press here; false lets it go on to the widget.
    return m_state.handleKeyPress(key->key(), key->modifiers(), keyText);
}

void ShortcutSettings::hideEvent(QHideEvent* event)
{
    // Without this, closing Settings during a recording would leave the filter taking keys in the
    // program's other windows.
    m_state.stop();
    QWidget::hideEvent(event);
}

} // namespace quorvel
