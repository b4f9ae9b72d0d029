#include "widgets/SheetFrame.h"

#include "store/Library.h"
#include "widgets/SheetPlacement.h"
#include "widgets/WindowFit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

SheetFrame::SheetFrame(const QString& title, const QString& action, const Library& library, QWidget* panel,
                       int width)
    : QDialog(panel), m_library(library), m_rows(new QVBoxLayout), m_error(new QLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)), m_action(new QPushButton(action, this))
{
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_rows->setSpacing(16);
    layout->addLayout(m_rows);

    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    m_action->setDefault(true);
    buttons->addWidget(m_action);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_action, &QPushButton::clicked, this, &SheetFrame::submitted);
    connect(&library, &Library::errorChanged, this, &SheetFrame::redrawError);
    redrawError();
}

QLabel* SheetFrame::addCaption(const QString& text)
{
    auto* caption = new QLabel(text, this);
    caption->setWordWrap(true);
    caption->setForegroundRole(QPalette::PlaceholderText);
    m_rows->addWidget(caption);
    return caption;
}

void SheetFrame::submitOnReturn(QLineEdit* field)
{
    m_submitField = field;
    connect(field, &QLineEdit::returnPressed, this, &SheetFrame::submitted);
}

void SheetFrame::keyPressEvent(QKeyEvent* event)
{
    // The field reports Return and then passes the press on, and the dialog would click its default
    // button for it as well: one press, one submission.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_submitField && focusWidget() == m_submitField) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SheetFrame::redrawError()
{
    m_error->setVisible(m_library.error().has_value());
    m_error->setText(m_library.error().value_or(QString()));
    if (isVisible()) {
        fitContent(*this);  // before the first showing the window takes its size from its rows anyway
        placeBesidePanel(); // grown, it would reach into the gap and over the panel
    }
}

void SheetFrame::placeBesidePanel()
{
    if (parentWidget() && m_placedBeside) {
        placeBeside(*this, *parentWidget()->window(), size(), QSize(width(), shortestHeight()));
    }
}

void SheetFrame::fitContent(QDialog& dialog)
{
    // A wrapped line needs a height for the dialog's width, which a window's minimum size does not
    // follow by itself: grow (or shrink) to what the rows need now, so that no caption is cut.
    if (QLayout* layout = dialog.layout()) {
        layout->activate();
        dialog.resize(dialog.width(),
                      std::max(layout->minimumSize().height(),
                               layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog.width())
                                                           : layout->sizeHint().height()));
    }
}

void SheetFrame::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    placeBesidePanel();
}

void SheetFrame::placeBeside(QDialog& sheet, const QWidget& panel, QSize preferred, QSize minimum)
{
    // The window never gets smaller than its own minimum, so the placement must not count on less.
    preferred = preferred.expandedTo(sheet.minimumSize());
    minimum = minimum.expandedTo(sheet.minimumSize());
    QPointer<const QWidget> beside(&panel);
    WindowFit::placeNowAndOnceFramed(sheet, [beside, preferred, minimum](const QMargins& decoration) {
        const QRect area = beside ? WindowFit::workArea(*beside) : QRect();
        if (area.isEmpty()) {
            return QRect(); // no panel or no screen to fit: where the window system puts it
        }
        return SheetPlacement::place(beside->frameGeometry(), area, preferred.grownBy(decoration),
                                     minimum.grownBy(decoration))
            .marginsRemoved(decoration);
    });
}

void SheetFrame::placeBeside(QDialog& sheet, const QWidget& panel)
{
    placeBeside(sheet, panel, sheet.size(), sheet.size());
}

} // namespace quorvel
