#include "app/ClipboardPanel.h"

#include "platform/linux/X11WindowHints.h"
#include "widgets/WindowKeyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

ClipboardPanel::ClipboardPanel(bool translucent, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setAccessibleName(QStringLiteral("Quorvel clipboard"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content's minimum size must not grow the window past its frame (off the bottom of the screen).
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

void ClipboardPanel::setContent(QWidget* content)
{
    if (m_content) {
        delete m_content;
    }
    m_content = content;
    layout()->addWidget(content);
    content->setFocus();
}

bool ClipboardPanel::isShown() const
{
    return isVisible();
}

bool ClipboardPanel::hasKeyboardFocus() const
{
    // The panel's sheets, previews and alert count as the panel: the shortcut hides it with them.
    return isVisible() && windowOrItsOwnHasTheKeyboard(*this);
}

void ClipboardPanel::present(const QRect& frame)
{
    m_keyboardArrivals.awaitFromNow();
    setGeometry(frame);
    if (!isVisible()) {
        // The window manager forgot the desktop and stacking hints when the panel was withdrawn.
        x11::showOnAllDesktops(winId());
    }
    show();
    // Some window managers place a newly mapped window themselves: put it where it belongs once it is mapped.
    setGeometry(frame);
    bringToFront();
}

void ClipboardPanel::bringToFront()
{
    raise();
    activateWindow();
    takeBackActivation();
    if (m_content) {
        m_content->setFocus();
    }
}

void ClipboardPanel::takeBackActivation()
{
    // Hiding clears Qt's active window at once, but Qt lets go of the focused window only when the X server
    // reports the focus gone. Shown again before that report, the panel gets the focus back without Qt
    // seeing a change, so nothing would make it the active window again: it would be on screen without the
    // keyboard, and the shortcut would show it again instead of hiding it. Should the focus go elsewhere
    // after all, Qt's own focus-out handling deactivates the panel as usual.
    if (isVisible() && QGuiApplication::focusWindow() == windowHandle() &&
        QApplication::activeWindow() != this) {
        QApplication::setActiveWindow(this);
    }
}

void ClipboardPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && QApplication::activeWindow() == this) {
        passKeyboardToOpenModal();
    }
}

void ClipboardPanel::passKeyboardToOpenModal()
{
    // An alert opened as the panel shows is mapped together with the panel, and the window manager may leave
    // the keyboard with either. The panel takes no keys while a modal window of its own is open, so the
    // modal window must have them.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this && isWindowOrItsOwn(modal, *this)) {
        modal->activateWindow();
    }
}

void ClipboardPanel::orderOut()
{
    m_keyboardArrivals.stopAwaiting();
    hide();
}

bool ClipboardPanel::applicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ClipboardPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit dismissRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* makePanelPlaceholder()
{
    auto* placeholder = new QWidget;
    auto* layout = new QVBoxLayout(placeholder);
    auto* title = new QLabel(QStringLiteral("Quorvel"), placeholder);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    auto* hint = new QLabel(QStringLiteral("Your clipboard history is kept here. Press Escape to close."),
                            placeholder);
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addStretch();
    placeholder->setAccessibleName(QStringLiteral("Clipboard history"));
    placeholder->setFocusPolicy(Qt::StrongFocus);
    return placeholder;
}

} // namespace quorvel
