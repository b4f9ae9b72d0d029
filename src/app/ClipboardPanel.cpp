#include "app/ClipboardPanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

ClipboardPanel::ClipboardPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setAccessibleName(QStringLiteral("Quorvel clipboard"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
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
    return isVisible() && isActiveWindow();
}

void ClipboardPanel::present(const QRect& frame)
{
    setGeometry(frame);
    show();
    // Some window managers place a newly mapped window themselves: put it where it belongs once it is mapped.
    setGeometry(frame);
    bringToFront();
}

void ClipboardPanel::bringToFront()
{
    raise();
    activateWindow();
    if (m_content) {
        m_content->setFocus();
    }
}

void ClipboardPanel::orderOut()
{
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
