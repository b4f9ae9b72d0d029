#include "widgets/SheetFrame.h"

#include "store/Library.h"
#include "widgets/SheetPlacement.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Where a sheet was put beside its panel, kept with the sheet (as its child), so that it can be put there
// again once the window manager has framed it: the first placement counted a title bar it guessed, and
// the real decoration would miss the gap or reach past the work area's edge by the difference. A sheet
// the user moved after that stays where it was moved.
class BesidePanel final : public QObject {
    Q_OBJECT

public:
    static BesidePanel& of(QDialog& sheet)
    {
        auto* kept = sheet.findChild<BesidePanel*>(QString(), Qt::FindDirectChildrenOnly);
        return kept ? *kept : *new BesidePanel(sheet);
    }

    void place(const QWidget& panel, QSize preferred, QSize minimum)
    {
        m_panel = &panel;
        // The window never gets smaller than its own minimum, so the placement must not count on less.
        m_preferred = preferred.expandedTo(m_sheet.minimumSize());
        m_minimum = minimum.expandedTo(m_sheet.minimumSize());
        placeAgain();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_sheet && event->type() == QEvent::WindowActivate && m_panel &&
            SheetFrame::frameMargins(m_sheet) != m_placedWith) {
            placeAgain();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit BesidePanel(QDialog& sheet) : QObject(&sheet), m_sheet(sheet) { sheet.installEventFilter(this); }

    void placeAgain()
    {
        const QRect workArea = SheetFrame::workArea(*m_panel);
        if (!workArea.isValid()) {
            return; // no screen to fit: where the window system puts it
        }
        m_placedWith = SheetFrame::frameMargins(m_sheet);
        const QRect frame =
            SheetPlacement::place(m_panel->frameGeometry(), workArea, m_preferred.grownBy(m_placedWith),
                                  m_minimum.grownBy(m_placedWith));
        // The sheet's own area, which is where it lands whether or not the frame is known yet.
        m_sheet.setGeometry(frame.marginsRemoved(m_placedWith));
    }

    QDialog& m_sheet;
    QPointer<const QWidget> m_panel;
    QSize m_preferred;
    QSize m_minimum;
    QMargins m_placedWith;
};

} // namespace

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

QMargins SheetFrame::frameMargins(const QWidget& sheet)
{
    // Until the window manager has framed the sheet its title bar is not counted: leave room for one, so
    // that a sheet pushed against the top of the screen keeps its title bar on screen.
    QMargins margins(sheet.geometry().left() - sheet.frameGeometry().left(),
                     sheet.geometry().top() - sheet.frameGeometry().top(),
                     sheet.frameGeometry().right() - sheet.geometry().right(),
                     sheet.frameGeometry().bottom() - sheet.geometry().bottom());
    if (margins.isNull()) {
        margins.setTop(sheet.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &sheet));
    }
    return margins;
}

QRect SheetFrame::workArea(const QWidget& panel)
{
    const QScreen* screen = panel.screen() ? panel.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void SheetFrame::placeBeside(QDialog& sheet, const QWidget& panel, QSize preferred, QSize minimum)
{
    BesidePanel::of(sheet).place(panel, preferred, minimum);
}

void SheetFrame::placeBeside(QDialog& sheet, const QWidget& panel)
{
    placeBeside(sheet, panel, sheet.size(), sheet.size());
}

} // namespace quorvel

#include "SheetFrame.moc"
