/*
 * Builds the share dialog's widgets and keeps them in step with the CollectionComposer it owns,
 * which holds the sharing state. Clicks and title edits go straight to the composer; its signals
 * come back to redraw, which sets the widgets from the current state and picks the list page or
 * the link page. Rows reach the list through CollectionEntryModel and are painted by
 * EntryRowDelegate. Closing goes round through the composer: its done leads to dismissRequested,
 * that ends the dialog, and finished then calls its close.
 */
#include "collections/CollectionComposerSheet.h"

#include "collections/CollectionEntryModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Scales the base to 85 percent, so 10 points become 8.5. The base needs a size in points, as
// pointSizeF returns -1 for a font set in pixels.
QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// One row: the tick, the entry's title in at most two lines, and its kind in small grey type below.
class EntryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem box = option;
        initStyleOption(&box, index);
        // With its text gone, the style paints just the background and the tick; otherwise the
        // title would be drawn twice, once here and once below.
        box.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &box, painter, widget);

        const QRect text =
            style->subElementRect(QStyle::SE_ItemViewItemText, &box, widget).adjusted(4, 4, -4, -4);
        const QFontMetrics lines(option.font);
        const QString title = index.data(Qt::DisplayRole).toString();
        // Two lines at most: the first as it wraps, the rest elided into the second.
        QString first = title.section(u'\n', 0, 0);
        // Cuts at twice the row's text width before wrapping: at 200 pixels, a line of up to 400
        // stays whole and a longer one ends in an ellipsis.
        first = lines.elidedText(first, Qt::ElideRight, text.width() * 2);
        // The view shares one painter among its rows, so the pen and font set here must not leak
        // into the next row.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(text.left(), text.top(), text.width(), lines.height() * 2),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, first);
        painter->setFont(captionFont(option.font));
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        // Starts below two title lines even when the title fills only one, so the kinds sit at the
        // same height in each row.
        painter->drawText(
            QRect(text.left(), text.top() + lines.height() * 2 + 2, text.width(), lines.height()),
            Qt::AlignLeft | Qt::AlignTop, index.data(CollectionEntryModel::KindRole).toString());
        painter->restore();
    }

    // Room for two title lines and the kind: the margins (4 + 4) and the gap (2) use 10 of the 14
    // extra pixels. A line height of 16 gives 62. The height must not depend on the index, because
    // the list is set to uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics lines(option.font);
        return {200, lines.height() * 3 + 14};
    }
};

} // namespace

CollectionComposerSheet::CollectionComposerSheet(CollectionComposer::Environment environment, QWidget* parent,
                                                 QSet<QString> initialIDs)
    : QDialog(parent), m_composer(std::make_unique<CollectionComposer>(environment, std::move(initialIDs)))
{
    const QString name = QStringLiteral("Share collection");
    setWindowTitle(name);
    setAccessibleName(name);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(320, 420);
    resize(480, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* heading = new QLabel(name, this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    layout->addWidget(heading);

    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(QStringLiteral("Collection title"));
    m_title->setAccessibleName(QStringLiteral("Collection title"));
    m_title->setText(m_composer->title());
    connect(m_title, &QLineEdit::textEdited, m_composer.get(), &CollectionComposer::setTitle);
    layout->addWidget(m_title);

    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(captionFont(font()));
    m_message->setAccessibleName(QStringLiteral("Status"));
    layout->addWidget(m_message);

    m_pages = new QStackedWidget(this);
    // The order matters: redraw shows index 0 without a link and index 1 with one. Both pages must
    // be built before the first redraw, which writes to widgets on each.
    m_pages->addWidget(makeSelectionPage());
    m_pages->addWidget(makeLinkPage());
    layout->addWidget(m_pages, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setAccessibleName(QStringLiteral("Done"));
    // Push buttons in a dialog are auto-default, so without this Done could take the Return key
    // from the create button.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, m_composer.get(), &CollectionComposer::done);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    CollectionComposer* composer = m_composer.get();
    // These signals share one type, so a single loop can connect them. titleChanged stays out
    // because redraw does not touch the title field.
    for (auto signal : {&CollectionComposer::selectionChanged, &CollectionComposer::messageChanged,
                        &CollectionComposer::busyChanged, &CollectionComposer::linkChanged,
                        &CollectionComposer::entriesChanged}) {
        connect(composer, signal, this, &CollectionComposerSheet::redraw);
    }
    // While the user types, the field already holds the new title; setting it again would throw
    // the cursor to the end. setText does not emit textEdited, so nothing loops back to setTitle.
    connect(composer, &CollectionComposer::titleChanged, this, [this] {
        if (m_title->text() != m_composer->title()) {
            m_title->setText(m_composer->title());
        }
    });
    // Calls the base class's done directly: going through reject would ask the composer to finish
    // again and come back here.
    connect(composer, &CollectionComposer::dismissRequested, this,
            [this] { QDialog::done(QDialog::Rejected); });
    connect(this, &QDialog::finished, composer, &CollectionComposer::close);
    redraw();
}

// Members are destroyed after this body, but the base class deletes child widgets later still.
// Left to that, the model would outlive the composer it holds a reference to.
CollectionComposerSheet::~CollectionComposerSheet()
{
    // The model and the list point into the composer: let them go first.
    delete m_pages;
    m_pages = nullptr;
}

QWidget* CollectionComposerSheet::makeSelectionPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The page is the model's parent, so deleting m_pages in the destructor takes the model along.
    m_model = new CollectionEntryModel(*m_composer, page);
    m_list = new QListView(page);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new EntryRowDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName(QStringLiteral("Items to share"));
    // This is only the highlighted row. Ticks are separate: they go through the model's check
    // state to the composer, so many rows can be ticked at once.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(m_list, 1);
    m_caption = new QLabel(page);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setFont(captionFont(font()));
    column->addWidget(m_caption);
    m_create = new QPushButton(page);
    // Return in the title field presses this button, as long as redraw has it enabled.
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, m_composer.get(), &CollectionComposer::create);
    column->addWidget(m_create, 0, Qt::AlignLeft);
    return page;
}

QWidget* CollectionComposerSheet::makeLinkPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_expiry = new QLabel(page);
    m_expiry->setTextFormat(Qt::PlainText);
    m_expiry->setFont(captionFont(font()));
    column->addWidget(m_expiry);
    m_url = new QLineEdit(page);
    m_url->setReadOnly(true);
    m_url->setAccessibleName(QStringLiteral("Collection link"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont(font()).pointSizeF());
    m_url->setFont(mono);
    column->addWidget(m_url);
    auto* row = new QHBoxLayout;
    auto* share = new QPushButton(QStringLiteral("Share collection"), page);
    share->setToolTip(QStringLiteral("Send the link with your mail program"));
    connect(share, &QPushButton::clicked, this, &CollectionComposerSheet::share);
    row->addWidget(share);
    m_copy = new QPushButton(QStringLiteral("Copy link"), page);
    connect(m_copy, &QPushButton::clicked, m_composer.get(), &CollectionComposer::copyLink);
    row->addWidget(m_copy);
    m_revoke = new QPushButton(QStringLiteral("Revoke link"), page);
    m_revoke->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    connect(m_revoke, &QPushButton::clicked, m_composer.get(), &CollectionComposer::revoke);
    row->addWidget(m_revoke);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return page;
}

// Rewrites everything from the composer's state instead of tracking what changed, so it can run
// after any of the connected signals, in any order and repeatedly.
void CollectionComposerSheet::redraw()
{
    const CollectionComposer& state = *m_composer;
    m_message->setText(state.message());
    m_caption->setText(state.caption());
    m_create->setText(state.createTitle());
    m_create->setEnabled(state.canCreate());
    m_pages->setCurrentIndex(state.link() ? 1 : 0);
    m_expiry->setText(state.expiryLine());
    m_url->setText(state.link() ? state.link()->url.toString() : QString());
    m_url->setCursorPosition(0); // the service's address first, so the link reads as one
}

void CollectionComposerSheet::share()
{
    if (!m_composer->link()) {
        return;
    }
    // The desktop has no share sheet: the mail program stands in for it.
    const QByteArray body = QUrl::toPercentEncoding(m_composer->link()->url.toString());
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:?body=") + QString::fromLatin1(body)));
}

// Escape arrives here. The base version is not called, so the dialog stays up until the composer
// has cancelled its work and answered.
void CollectionComposerSheet::reject()
{
    m_composer->done(); // closes through dismissRequested
}

void CollectionComposerSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get several show events, for instance when hidden and shown again. The flag is
    // never reset, so the composer is opened once per sheet.
    if (!m_opened) {
        m_opened = true;
        m_composer->open();
    }
}

} // namespace quorvel
