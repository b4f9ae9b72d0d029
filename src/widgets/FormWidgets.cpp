#include "widgets/FormWidgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

QLabel* captionLabel(const QString& text, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

QLineEdit* textField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    return field;
}

QLineEdit* secretField(const QString& placeholder, QWidget* parent)
{
    QLineEdit* field = textField(placeholder, parent);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

QPushButton* plainButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

int widthForWindowTitle(const QWidget& window)
{
    // The window manager draws the title itself, in a font of its own that no protocol tells. The platform
    // theme's title-bar font stands for it (a desktop's theme may give the window manager's; otherwise it
    // is the application's font), in bold, as most window managers draw titles. Beside the title the bar
    // holds the window's icon and three buttons, each about as wide as the bar is high, and half a bar of
    // padding at either end.
    QFont font = QApplication::font("QTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int bar =
        std::max(metrics.height(), window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    return metrics.horizontalAdvance(window.windowTitle()) + 5 * bar;
}

void widenToShowText(QLineEdit& field)
{
    // Measured as the field measures its own size hint, for its text instead of a row of average letters,
    // with a letter to spare for the cursor and the field's inner margins.
    const QFontMetrics metrics = field.fontMetrics();
    const QMargins margins = field.textMargins();
    const int text = metrics.horizontalAdvance(field.text()) + metrics.averageCharWidth() + margins.left() +
                     margins.right();
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    int width = field.style()
                    ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, metrics.height()), &field)
                    .width();
    if (const QScreen* screen = field.screen()) {
        width = std::min(width, screen->availableGeometry().width() / 2);
    }
    field.setMinimumWidth(std::max(field.minimumWidth(), width));
}

void setPlainInformativeText(QMessageBox& alert, const QString& text)
{
    alert.setInformativeText(text.isEmpty() ? QString()
                                            : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

DisclosureRow::DisclosureRow(const QString& title, QWidget* parent)
    : QWidget(parent), m_toggle(new QToolButton(this)), m_content(new QWidget(this)),
      m_contentLayout(new QVBoxLayout(m_content))
{
    m_toggle->setText(title);
    m_toggle->setAccessibleName(title);
    m_toggle->setCheckable(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_contentLayout->setContentsMargins(0, 8, 0, 8);
    m_contentLayout->setSpacing(8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_toggle);
    layout->addWidget(m_content);
    connect(m_toggle, &QToolButton::toggled, this, &DisclosureRow::setExpanded);
    setExpanded(false);
}

void DisclosureRow::setExpanded(bool expanded)
{
    m_toggle->setChecked(expanded);
    m_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

} // namespace quorvel
