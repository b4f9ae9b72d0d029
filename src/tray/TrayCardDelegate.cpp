/*
 * Draws the cards of the tray strip and turns mouse events on them into calls on the view, its
 * browser and the file cards. Painting, clicks and tooltips all take their rectangles from the
 * same small functions of the card's rectangle, so a button reacts where it is drawn. Nothing
 * waits during painting: thumbnails and application icons come from caches that answer at once and
 * fill later. A file card's status line is a separate label laid over the painted card, placed by
 * running the body's layout without a painter.
 */
#include "tray/TrayCardDelegate.h"

#include "store/SyncState.h"
#include "tray/SourceIconCache.h"
#include "tray/ThumbnailCache.h"
#include "tray/TrayFileCards.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "widgets/SymbolIcon.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

namespace quorvel {

namespace {

// Null for an index of another model, a proxy included, so callers must check before using it.
const TrayRowModel* rowModel(const QModelIndex& index)
{
    return qobject_cast<const TrayRowModel*>(index.model());
}

QFont sized(QFont font, qreal points, QFont::Weight weight = QFont::Normal)
{
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QRect headerRect(const QRect& card)
{
    return QRect(card.left(), card.top(), card.width(), TrayCardDelegate::headerHeight);
}

// What lies between header and footer. The height stops at zero when the card is lower than the
// two together.
QRect contentRect(const QRect& card)
{
    return QRect(
        card.left(), card.top() + TrayCardDelegate::headerHeight, card.width(),
        std::max(0, card.height() - TrayCardDelegate::headerHeight - TrayCardDelegate::footerHeight));
}

// QRect::bottom() is top + height - 1, hence the + 1: for a card at top 0 with height 200 it gives
// 199, and the footer has to start footerHeight above 200.
QRect footerRect(const QRect& card)
{
    return QRect(card.left(), card.bottom() + 1 - TrayCardDelegate::footerHeight, card.width(),
                 TrayCardDelegate::footerHeight);
}

// Leaves the painter's pen and font changed, so whatever is drawn next has to set its own.
void drawHeader(QPainter& painter, const QRect& card, const QColor& color, const QString& title,
                const QString& subtitle)
{
    const QRect header = headerRect(card);
    QLinearGradient gradient(header.topLeft(), header.bottomLeft());
    QColor top = color.lighter(115);
    QColor bottom = color;
    top.setAlphaF(0.72);
    bottom.setAlphaF(0.72);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(header, gradient);

    painter.setPen(Qt::white);
    // The extra 34 pixels on the right keep both text lines clear of the icon: they end at the
    // card's right minus 45, while the widest icon, 30 pixels plus its margin of 11, starts at the
    // right minus 41.
    const QRect text = header.adjusted(11, 7, -11 - 34, -6);
    // Set before the text is measured, because the elision uses the metrics of the painter's
    // current font.
    painter.setFont(sized(painter.font(), 9, QFont::DemiBold));
    painter.drawText(QRect(text.left(), text.top(), text.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
    painter.setFont(sized(painter.font(), 7.5));
    painter.drawText(QRect(text.left(), text.top() + 18, text.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(subtitle, Qt::ElideRight, text.width()));
}

// The part of a text a card lays out, its own line breaks kept as line breaks (a text layout only breaks at
// the line separator).
QString shownText(const QString& text)
{
    // The cut bounds the layout work for very long texts, of which a card shows a few lines
    // anyway.
    QString shown = text.left(2000);
    shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // Pairs go first: were single carriage returns replaced before them, "a\r\nb" would get two
    // line breaks and show an empty line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

// Lays out at most `lines` lines of plain text in `font` from the top-left of `area`, drawing them when a
// painter is given; returns the height they take.
int layOutPlainText(QPainter* painter, const QFont& font, const QRect& area, const QString& text, int lines)
{
    QTextLayout layout(shownText(text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // The layout gives an invalid line once the text is used up, so a short text takes fewer
        // than `lines` lines.
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
        // Checked after the line is added, so the first line that does not fit is still laid out
        // and drawn in part. In an area 40 high with lines of 15, y goes 15, 30, 45 and stops; the
        // third line is cut by the clip and the height returned is 40.
        if (y > area.height()) {
            break;
        }
    }
    layout.endLayout();
    if (painter) {
        painter->save();
        painter->setClipRect(area, Qt::IntersectClip); // a line cut by a low card stays out of the footer
        layout.draw(painter, area.topLeft());
        painter->restore();
    }
    // Rounded up to whole pixels so that the next row does not touch the last line.
    return int(std::ceil(std::min<qreal>(y, area.height())));
}

int drawPlainText(QPainter& painter, const QRect& area, const QString& text, int lines)
{
    return layOutPlainText(&painter, painter.font(), area, text, lines);
}

// One row of a file card's body at `top` in `font`, drawn in `color` when a painter is given; returns the
// next row's top.
int fileBodyRow(QPainter* painter, const QFont& font, const QColor& color, const QRect& body, int top,
                const QString& text, int lines = 1)
{
    if (painter) {
        painter->setPen(color);
    }
    // The row may use the height left in the body, and 4 pixels separate it from the next: a row
    // at 50 that takes 12 returns 66.
    return top +
           layOutPlainText(painter, font, QRect(body.left(), top, body.width(), body.bottom() - top), text,
                           lines) +
           4;
}

// The body of a file card above its status line (name, size, retention, link, progress, search summary),
// drawn when a painter is given; returns where the status line goes. The status line is a label of its
// own over the card (the strip opens one for each file row), so that it can be selected and copied.
QRect layOutFileBody(QPainter* painter, const QFont& font, const QRect& body, const QPalette& palette,
                     const FileCardContent& file)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // Each row sets its own size and weight, so only the other traits of `font`, such as the
    // family, carry over. Painting and measuring need fonts that agree in those, or the status
    // label would not line up with the painted rows above it.
    int top = fileBodyRow(painter, sized(font, 9.75, QFont::DemiBold), text, body, body.top(), file.name, 3);
    if (file.sizeText) {
        top = fileBodyRow(painter, sized(font, 8), secondary, body, top, *file.sizeText);
    }
    if (file.retention) {
        top = fileBodyRow(painter, sized(font, 7.5), secondary, body, top, *file.retention, 2);
    }
    if (file.link) {
        top = fileBodyRow(painter, sized(font, 7.5), secondary, body, top, *file.link);
    }
    // The bar's space is added whether or not it is drawn; a measuring pass that skipped it would
    // place the status line over the bar.
    if (file.busy) {
        if (painter) {
            const QRect track(body.left(), top + 1, body.width(), 4);
            QColor empty = text;
            empty.setAlphaF(0.12);
            painter->fillRect(track, empty);
            // Clamped so that a value out of range cannot draw outside the track: at a width of
            // 200, 0.5 fills 100 pixels and 1.3 fills 200.
            painter->fillRect(QRect(track.left(), track.top(),
                                    int(track.width() * std::clamp(file.progress, 0.0, 1.0)), track.height()),
                              QColor(0x00, 0x7a, 0xff));
        }
        top += 9;
    }
    if (file.search) {
        top = fileBodyRow(painter, sized(font, 7), secondary, body, top, *file.search);
    }
    // What remains below the rows, which may be nothing: the height stops at zero when they fill
    // the body.
    return QRect(body.left(), top, body.width(), std::max(0, body.bottom() - top));
}

// Shared by paintFile() and fileStatusArea(), which must start from the same rectangle.
QRect fileBodyArea(const QRect& card)
{
    return contentRect(card).adjusted(10, 10, -10, -4);
}

} // namespace

// Breaks text by the same rules as layOutPlainText() but returns the lines themselves, and limits
// them by number only, not by the height of an area.
QStringList TrayCardDelegate::previewLines(const QString& text, const QFont& font, int width, int lines)
{
    const QString shown = shownText(text);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList laidOut;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // Line positions count in `shown`, not in `text`: the two differ in length as soon as a
        // carriage return and line feed pair has become one character.
        QString part = shown.mid(line.textStart(), line.textLength());
        // The separator that ends a line belongs to the line's length, so it is taken off to
        // return the visible text alone.
        if (part.endsWith(QChar::LineSeparator)) {
            part.chop(1);
        }
        laidOut.append(part);
    }
    layout.endLayout();
    return laidOut;
}

// The icon cache is a child of this delegate and is destroyed with it. Its lookup captures the
// view by reference, so the view has to exist for as long as lookups can run.
TrayCardDelegate::TrayCardDelegate(TrayView& view, ThumbnailCache& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_view(view), m_thumbnails(thumbnails),
      m_icons(new SourceIconCache([&view](const QString& id) { return view.applicationIcon(id); }, this))
{
}

// Kept between the minimum and the full card height. The size hint, the painting and the hit tests
// all read this value, so they change together.
void TrayCardDelegate::setCardHeight(int height)
{
    m_cardHeight = std::clamp(height, minimumCardHeight, cardHeight);
}

// Matches a word anywhere in the name, ignoring case, and the first match in list order wins:
// "Chrome on Android" gets the colour of "chrome", and "Notes" matches "note". Other names share
// the colour of file card headers. Reordering the list can change the colour of names with two
// matches.
QColor TrayCardDelegate::sourceColor(const QString& source)
{
    static const QList<QPair<QString, QColor>> colors{
        {QStringLiteral("brave"), QColor(0xff, 0x95, 0x00)},
        {QStringLiteral("chrome"), QColor(0x00, 0x7a, 0xff)},
        {QStringLiteral("safari"), QColor(0x32, 0xad, 0xe6)},
        {QStringLiteral("note"), QColor(0xff, 0xcc, 0x00)},
        {QStringLiteral("terminal"), QColor(0x34, 0xc7, 0x59)},
        {QStringLiteral("iphone"), QColor(0xaf, 0x52, 0xde)},
        {QStringLiteral("android"), QColor(0x00, 0xc7, 0xbe)},
    };
    const QString lower = source.toLower();
    for (const auto& [word, color] : colors) {
        if (lower.contains(word)) {
            return color;
        }
    }
    return QColor(0x58, 0x56, 0xd6);
}

// Uses the largest unit that fits and drops the rest: 3599 seconds give "59 min" and 90000 give "1
// d". A creation time ahead of `now`, as after a clock change, counts as zero and reads "now".
QString TrayCardDelegate::age(double created, double now)
{
    const qint64 seconds = std::max<qint64>(0, qint64(now - created));
    if (seconds < 60) {
        return QStringLiteral("now");
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 min").arg(seconds / 60);
    }
    if (seconds < 86400) {
        return QStringLiteral("%1 h").arg(seconds / 3600);
    }
    return QStringLiteral("%1 d").arg(seconds / 86400);
}

QString TrayCardDelegate::tooltip(const Clip& clip, bool directPaste)
{
    return clip.source + (directPaste ? QStringLiteral(" · Double-click to paste; Ctrl+C to copy")
                                      : QStringLiteral(" · Double-click or Ctrl+C to copy"));
}

// Counted from the right edge: a margin of 10, the copy button's 16, a gap of 8 and its own 16. It
// therefore starts at the footer's right minus 50, and the copy button at the right minus 26.
QRect TrayCardDelegate::pinButton(const QRect& card)
{
    const QRect footer = footerRect(card);
    return QRect(footer.right() - 10 - 16 - 8 - 16, footer.top() + 6, 16, 16);
}

QRect TrayCardDelegate::copyButton(const QRect& card)
{
    const QRect footer = footerRect(card);
    return QRect(footer.right() - 10 - 16, footer.top() + 6, 16, 16);
}

QSize TrayCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(cardWidth, m_cardHeight);
}

void TrayCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    const TrayRowModel* model = rowModel(index);
    if (!model) {
        return;
    }
    // Built from the card's own size rather than the cell's, exactly as editorEvent() and
    // helpEvent() do; a different rectangle here would move the drawn buttons away from their
    // click areas.
    const QRect card = QRect(option.rect.topLeft(), QSize(cardWidth, m_cardHeight));
    if (model->isTrailer(index.row())) {
        paintTrailer(*painter, card, option.palette, *model->trailer());
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
    QColor base = option.palette.color(QPalette::Base);
    painter->fillPath(shape, base);
    // Cuts the header, the preview and the picture to the rounded corners, since they are painted
    // as plain rectangles.
    painter->setClipPath(shape);
    const TrayHistoryEntry& entry = model->entry(index.row());
    if (entry.isClip()) {
        paintClip(*painter, card, option.palette, entry.clip());
    } else {
        paintFile(*painter, card, option.palette, entry.file());
    }
    // Lifted before the outline, which is centred on the edge of the shape and would otherwise
    // lose its outer half.
    painter->setClipping(false);
    const bool selected = index.data(TrayRowModel::SelectedRole).toBool();
    QColor outline = selected ? QColor(0x00, 0x7a, 0xff) : option.palette.color(QPalette::Mid);
    if (!selected) {
        outline.setAlphaF(0.5);
    }
    painter->setPen(QPen(outline, selected ? 2.0 : 0.5));
    painter->drawPath(shape);
    painter->restore();
}

void TrayCardDelegate::paintTrailer(QPainter& painter, const QRect& card, const QPalette& palette,
                                    const QString& title) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A tile 44 pixels high, centred on the card: at a card height of 200 it runs from 78 to 122.
    // The text is drawn in the middle of it.
    const QRectF tile =
        QRectF(card).adjusted(24.5, card.height() / 2.0 - 22, -24.5, -card.height() / 2.0 + 22);
    QPainterPath shape;
    shape.addRoundedRect(tile, 11, 11);
    QColor fill = palette.color(QPalette::Text);
    fill.setAlphaF(0.06);
    painter.fillPath(shape, fill);
    painter.setPen(QColor(0x00, 0x7a, 0xff));
    painter.drawText(tile, Qt::AlignCenter | Qt::TextWordWrap, title);
    painter.restore();
}

void TrayCardDelegate::paintClip(QPainter& painter, const QRect& card, const QPalette& palette,
                                 const Clip& clip) const
{
    drawHeader(painter, card, sourceColor(clip.source), clip.displayTitle(),
               age(clip.created, currentTime()));

    const QRect icon(card.right() - 11 - 30, card.top() + 8, 30, 30);
    // The first request for an application returns nothing and starts the lookup, so a card may
    // show the general symbol until it is redrawn. Items without a bundle id keep the symbol.
    const std::optional<QIcon> appIcon =
        clip.sourceBundleID() ? m_icons->icon(*clip.sourceBundleID()) : std::nullopt;
    if (appIcon) {
        appIcon->paint(&painter, icon);
    } else {
        QColor white(Qt::white);
        white.setAlphaF(0.7);
        const QString symbol = clip.image() ? QStringLiteral("photo") : QStringLiteral("text.alignleft");
        painter.drawPixmap(icon.adjusted(4, 4, -5, -5), SymbolIcon::pixmap(symbol, 21, white, 2.0));
    }

    paintPreview(painter, contentRect(card), palette, clip);

    const QRect footer = footerRect(card);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.setFont(sized(painter.font(), 7.5));
    // The text ends 60 pixels before the right edge, clear of the pin button, which starts at 50.
    painter.drawText(footer.adjusted(10, 0, -60, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     syncState(m_view.browser().library(), clip));
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    painter.drawPixmap(pinButton(card),
                       clip.pinned
                           ? SymbolIcon::pixmap(QStringLiteral("pin.fill"), 16, QColor(0xff, 0x95, 0x00), 2.0)
                           : SymbolIcon::pixmap(QStringLiteral("pin"), 16, secondary, 2.0));
    painter.drawPixmap(copyButton(card), SymbolIcon::pixmap(QStringLiteral("doc.on.doc"), 16,
                                                            palette.color(QPalette::Text), 2.0));
}

// Fills the area between header and footer with the picture or with text. An image item whose
// decode is pending shows the tint alone, so its text does not flash up before the picture; one
// whose decode failed falls through to its text.
void TrayCardDelegate::paintPreview(QPainter& painter, const QRect& area, const QPalette& palette,
                                    const Clip& clip) const
{
    QColor tint = palette.color(QPalette::Text);
    tint.setAlphaF(0.025);
    painter.fillRect(area, tint);
    if (clip.image()) {
        // This call is what starts the decode. It and the image() call below must use the same
        // scope, here the default one, or a picture reported as ready would not be found.
        const ThumbnailCache::State state = m_thumbnails.state(clip);
        if (state == ThumbnailCache::State::Ready) {
            const QImage image = m_thumbnails.image(clip);
            // Scaled to cover the area with its proportions kept, then centred. In an area of 200
            // x 100 a 640 x 480 picture becomes 200 x 150, and the clip takes 25 pixels off the
            // top and the bottom.
            const QSize cover = image.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(area.center() - QPoint(cover.width() / 2, cover.height() / 2), cover);
            painter.save();
            // Intersected with the clip already set, not put in its place, so the card's rounded
            // shape still applies.
            painter.setClipRect(area, Qt::IntersectClip);
            painter.drawImage(target, image);
            painter.restore();
            return;
        }
        if (state == ThumbnailCache::State::Pending) {
            return;
        }
    }
    painter.setPen(palette.color(QPalette::Text));
    painter.setFont(sized(painter.font(), 9.5));
    drawPlainText(painter, area.adjusted(11, 11, -11, -11), clip.text, 7);
}

// A fixed width, whatever the title: a longer title is elided to it, and a click beside a short
// one still counts as the button.
QRect TrayCardDelegate::primaryButton(const QRect& card)
{
    const QRect footer = footerRect(card);
    return QRect(footer.left() + 10, footer.top() + 4, 110, footer.height() - 8);
}

// The same place as the copy button of a clip card. File cards have no copy button, so the two
// never meet.
QRect TrayCardDelegate::pauseButton(const QRect& card)
{
    const QRect footer = footerRect(card);
    return QRect(footer.right() - 10 - 16, footer.top() + 6, 16, 16);
}

// Takes the corner while the card is idle and moves 24 pixels to the left while it is busy, when
// the pause button needs the corner. Painting and hit testing both pass the card's busy state,
// which has to stay so for clicks to land on the right button.
QRect TrayCardDelegate::menuButton(const QRect& card, bool busy)
{
    const QRect beside = pauseButton(card);
    return busy ? beside.translated(-16 - 8, 0) : beside;
}

void TrayCardDelegate::paintFile(QPainter& painter, const QRect& card, const QPalette& palette,
                                 const FileCardContent& file) const
{
    drawHeader(painter, card, QColor(0x58, 0x56, 0xd6), file.typeLabel, age(file.created, currentTime()));
    const QRect icon(card.right() - 11 - 24, card.top() + 11, 24, 24);
    painter.drawPixmap(icon, SymbolIcon::pixmap(QStringLiteral("doc.fill"), 24, Qt::white, 2.0));

    layOutFileBody(&painter, painter.font(), fileBodyArea(card), palette, file);

    // Dimmed while busy, matching fileEvent(), which then ignores clicks on the primary and menu
    // buttons.
    QColor action = file.busy ? palette.color(QPalette::PlaceholderText) : QColor(0x00, 0x7a, 0xff);
    painter.setPen(action);
    painter.setFont(sized(painter.font(), 8.25, QFont::DemiBold));
    const QRect primary = primaryButton(card);
    painter.drawText(primary, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(file.primaryTitle, Qt::ElideRight, primary.width()));
    painter.drawPixmap(menuButton(card, file.busy),
                       SymbolIcon::pixmap(QStringLiteral("ellipsis"), 16,
                                          file.busy ? action : palette.color(QPalette::Text), 2.0));
    if (file.busy) {
        painter.drawPixmap(pauseButton(card), SymbolIcon::pixmap(QStringLiteral("pause.circle"), 16,
                                                                 palette.color(QPalette::Text), 2.0));
    }
}

// Runs the body's layout without a painter to learn where its rows end. The default palette will
// do, since its colours are used for drawing alone. The result depends on the rows the file has,
// so it must be asked for again when they change.
QRect TrayCardDelegate::fileStatusArea(const QRect& card, const QFont& font, const FileCardContent& file)
{
    return layOutFileBody(nullptr, font, fileBodyArea(card), QPalette(), file);
}

// Makes the label for one status line without placing it; showStatus() gives it its text, file and
// position. The parent widget owns it. The object name is also what eventFilter() recognises it
// by.
QLabel* TrayCardDelegate::makeStatusLabel(QWidget* parent)
{
    auto* status = new QLabel(parent);
    status->setObjectName(QStringLiteral("fileCardStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setFont(sized(parent->font(), 8.25));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Selected with the pointer and copied from its own menu (or pasted with the middle button); the keys
    // stay with the panel, where Ctrl+C copies the selected card. The label's menu is its own, not the
    // card's, which the strip would otherwise show over it.
    status->setFocusPolicy(Qt::NoFocus);
    // The label lies over the card and receives the presses there itself, so the delegate has to
    // watch it to keep the card selectable.
    status->installEventFilter(this);
    status->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(status, &QWidget::customContextMenuRequested, status, [status](const QPoint& at) {
        // Created on the heap because popup() returns at once, while the menu stays open; it
        // deletes itself when it closes.
        auto* menu = new QMenu(status);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Copy"), status, [status] {
            const QString selected = status->selectedText();
            // Copies the whole status when no part of it is selected.
            QGuiApplication::clipboard()->setText(selected.isEmpty() ? status->text() : selected);
        });
        menu->addAction(QStringLiteral("Select All"), status,
                        [status] { status->setSelection(0, int(status->text().size())); });
        menu->popup(status->mapToGlobal(at));
    });
    return status;
}

// Fills and places a label for the file on this card, and can be called again for the same label.
// The label must have a parent widget, whose font is used to measure the body.
void TrayCardDelegate::showStatus(QLabel& label, const QRect& card, const FileCardContent& file) const
{
    if (label.text() != file.status) {
        label.setText(file.status);
    }
    label.setAccessibleName(QStringLiteral("Status of ") + file.name);
    // The id travels on the label because eventFilter() is handed just the object. It is written
    // on each call, so a label reused for another file selects the right card.
    label.setProperty("fileId", file.id);
    // The label covers its text only, at most its area: a double click on the rest of the card copies the
    // file, as it does anywhere on the card.
    const QRect area = fileStatusArea(card, label.parentWidget()->font(), file);
    label.setGeometry(area.left(), area.top(), area.width(),
                      std::min(area.height(), label.heightForWidth(area.width())));
    label.show();
}

// A press on the status line selects its card too, as a press anywhere else on the card does.
bool TrayCardDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        watched->objectName() == QLatin1String("fileCardStatus")) {
        const QString id = watched->property("fileId").toString();
        if (!id.isEmpty()) {
            m_view.select(id);
        }
        // Not consumed, so the label still gets the press and can begin a text selection.
        return false;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// Handles the release and the double-click of the left button on a file card; editorEvent() passes
// no other event types, which the cast below relies on. Any other button is left to the caller by
// returning false. When the view has no file cards, the click counts as handled but asks for
// nothing.
bool TrayCardDelegate::fileEvent(QEvent* event, const FileCardContent& file, int row, const QRect& card)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    TrayFileCards* cards = m_view.browser().fileCards();
    const QPoint at = mouse->position().toPoint();
    // Comes before the button tests, so a double-click copies the file even when it lands on a
    // button.
    if (event->type() == QEvent::MouseButtonDblClick) {
        // A copy asked for while the card's task runs is ignored by the model.
        m_view.select(file.id);
        if (cards) {
            cards->copy(file);
        }
        return true;
    }
    // The pause area exists only while busy. Clicks on the menu or primary button of a busy card
    // are consumed without effect and do not select the card.
    if (file.busy && pauseButton(card).contains(at)) {
        if (cards) {
            cards->cancel(file.id);
        }
    } else if (menuButton(card, file.busy).contains(at)) {
        if (!file.busy) {
            emit fileMenuRequested(row, mouse->globalPosition().toPoint());
        }
    } else if (primaryButton(card).contains(at)) {
        if (!file.busy && cards) {
            cards->perform(file, file.primaryAction);
        }
    } else {
        m_view.select(file.id);
    }
    return true;
}

// Routes an event by the kind of row: the trailer first, then file cards through fileEvent(), then
// clips. Returning true tells the view that the event is dealt with; events not handled here, such
// as key presses on a card, return false.
bool TrayCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    auto* rows = qobject_cast<TrayRowModel*>(model);
    if (!rows || !index.isValid()) {
        return false;
    }
    if (rows->isTrailer(index.row())) {
        // The event is cast after its type is known, because the trailer also receives events that
        // are not mouse events. All of them are consumed, but only a left release asks for more
        // rows, and not while a search is running.
        auto* mouse =
            event->type() == QEvent::MouseButtonRelease ? static_cast<QMouseEvent*>(event) : nullptr;
        if (mouse && mouse->button() == Qt::LeftButton && !m_view.browser().searchModel().busy()) {
            m_view.showMore();
        }
        return true;
    }
    // Held as a copy, so it stays valid if pinning, selecting or pasting changes the model's rows
    // before this call returns.
    const TrayHistoryEntry entry = rows->entry(index.row());
    const QRect card(option.rect.topLeft(), QSize(cardWidth, m_cardHeight));
    if (entry.isFile() &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)) {
        return fileEvent(event, entry.file(), index.row(), card);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        const QPoint at = mouse->position().toPoint();
        // The buttons are tested before the card as a whole, so pinning or copying an item does
        // not also select it here.
        if (entry.isClip() && pinButton(card).contains(at)) {
            m_view.browser().pin(entry.clip());
        } else if (entry.isClip() && copyButton(card).contains(at)) {
            m_view.copy(entry.clip());
        } else {
            m_view.select(entry.itemId());
        }
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        // A double-click on a button is left out because its releases already act on that button;
        // without this test it would paste the item as well. It is still consumed.
        if (mouse->button() == Qt::LeftButton && !pinButton(card).contains(at) &&
            !copyButton(card).contains(at)) {
            m_view.select(entry.itemId());
            if (entry.isClip()) {
                m_view.paste(entry.clip());
            }
        }
        return true;
    }
    return false;
}

bool TrayCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const TrayRowModel* model = rowModel(index);
    // The trailer, other models and other kinds of help event get the standard handling.
    if (!model || event->type() != QEvent::ToolTip || model->isTrailer(index.row())) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const TrayHistoryEntry& entry = model->entry(index.row());
    // Used to find the part under the pointer, and handed to the tooltip as the area outside which
    // it closes.
    const QRect card(option.rect.topLeft(), QSize(cardWidth, m_cardHeight));
    QString text;
    // File cards show their full name wherever the pointer is, which helps when the card had to
    // cut it. For clips the buttons are tested first, then the header, which gives the full title,
    // and the rest of the card explains the double-click.
    if (!entry.isClip()) {
        text = entry.file().name;
    } else if (pinButton(card).contains(event->pos())) {
        text = entry.clip().pinned ? QStringLiteral("Unpin") : QStringLiteral("Keep this item");
    } else if (copyButton(card).contains(event->pos())) {
        text = QStringLiteral("Copy and close");
    } else if (headerRect(card).contains(event->pos())) {
        text = entry.clip().displayTitle();
    } else {
        text = tooltip(entry.clip(), m_view.directPasteEnabled());
    }
    // Item titles and source names are outside text: shown as plain text, never as markup.
    QToolTip::showText(event->globalPos(),
                       QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
                           QStringLiteral("</p>"),
                       view->viewport(), card);
    return true;
}

} // namespace quorvel
