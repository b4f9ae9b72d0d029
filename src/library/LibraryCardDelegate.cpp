/*
 * Paints the library's clip and file cards and turns mouse releases on them into view actions or
 * menu requests. paint picks the drawing by the row's entry, and editorEvent later works out the
 * button rectangles with the same static helpers, so what is drawn and what reacts stay in step.
 * Thumbnails, selection, status and file facts are not kept here but asked of the LibraryView each
 * time. To move a button, change its helper rather than one of the two paths.
 */
#include "library/LibraryCardDelegate.h"

#include "library/LibraryFileCardContent.h"
#include "library/LibraryView.h"
#include "platform/Clock.h"
#include "tray/TrayCardDelegate.h"
#include "tray/TrayRowModel.h"
#include "widgets/SymbolIcon.h"

#include <QAbstractItemView>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace quorvel {

namespace {

constexpr int radius = 18;
constexpr int inset = 12;
const QColor badgeBlue(0, 122, 255);
const QColor indigo(88, 86, 214);

// Sets the weight as well as the size: a bold base comes back normal unless a weight is passed.
QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font(base);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// Draws `text` in `area`, wrapped, at most `lines` lines; the last line that does not fit is elided.
void drawWrapped(QPainter& painter, const QRect& area, const QString& text, int lines)
{
    QTextLayout layout(text, painter.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(painter.font());
    const int lineHeight = metrics.height() + 2;
    layout.beginLayout();
    int y = area.top();
    // QRect::bottom() is top + height - 1, so the + 2 gives one pixel of slack. With top 0, height
    // 40 and a line height of 19, the lines at 0 and 19 pass (38 <= 41) and a third at 38 does not
    // (57 > 41).
    for (int line = 0; line < lines && y + lineHeight <= area.bottom() + 2; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid()) {
            break;
        }
        // The width has to be set before textStart and textLength are read, since it decides where
        // the line breaks.
        textLine.setLineWidth(area.width());
        const QString piece = text.mid(textLine.textStart(), textLine.textLength()).trimmed();
        // A line is last by count or because another would not fit below it; in the example above
        // the second line is last, as 19 + 38 exceeds 41.
        const bool last = line == lines - 1 || y + 2 * lineHeight > area.bottom() + 2;
        // The ellipsis is added by hand when text is left over, because elidedText alone would
        // leave a piece that fits unmarked.
        const QString shown =
            last && textLine.textStart() + textLine.textLength() < text.size()
                ? metrics.elidedText(piece + QStringLiteral("…"), Qt::ElideRight, area.width())
                : piece;
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         shown);
        y += lineHeight;
    }
    layout.endLayout();
}

} // namespace

LibraryCardDelegate::LibraryCardDelegate(LibraryView& view, QObject* parent)
    : QStyledItemDelegate(parent), m_view(view)
{
}

// For a card at 0,0 of 200 x 148, right is 199 and bottom is 147, which puts the button at
// 163,115. The + 4 brings its top level with paintClip's bottom text row (135 - 20 = 115).
QRect LibraryCardDelegate::menuButton(const QRect& card)
{
    return QRect(card.right() - inset - 24, card.bottom() - inset - 24 + 4, 24, 24);
}

QString LibraryCardDelegate::accessibleLabel(const Clip& clip)
{
    return clip.kind() + QStringLiteral(", ") + clip.source;
}

QSize LibraryCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto* rows = qobject_cast<const TrayRowModel*>(index.model());
    const bool file = rows && rows->entry(index.row()).isFile();
    return QSize(m_columnWidth, file ? fileHeight : clipHeight);
}

void LibraryCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const auto* rows = qobject_cast<const TrayRowModel*>(index.model());
    if (!rows) {
        return;
    }
    const TrayHistoryEntry& entry = rows->entry(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The halves taken off neighbouring cards make up the gap between them. editorEvent has to
    // apply the same adjustment, or clicks would miss the painted buttons.
    const QRect card = option.rect.adjusted(spacing / 2, spacing / 2, -spacing / 2, -spacing / 2);
    if (entry.isClip()) {
        paintClip(*painter, card, option.palette, entry.clip());
    } else {
        paintFile(*painter, card, option.palette, entry.file());
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
    painter->restore();
}

void LibraryCardDelegate::paintClip(QPainter& painter, const QRect& card, const QPalette& palette,
                                    const Clip& clip) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), radius, radius);
    // The rounded clip is for the picture or fill only. It is dropped before the outline, because
    // half of that stroke lies outside the shape and would be cut off.
    painter.save();
    painter.setClipPath(shape);
    const std::optional<QImage> thumbnail = m_view.thumbnail(clip);
    if (thumbnail) {
        // Fills the card, keeping the picture's proportions, cut to the card.
        const QImage scaled =
            thumbnail->scaled(card.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Centres the cut: a 400 x 400 picture on a 200 x 100 card is scaled to 200 x 200, which
        // gives the offset 0,50, so the middle 100 rows are drawn.
        const QPoint offset((scaled.width() - card.width()) / 2, (scaled.height() - card.height()) / 2);
        painter.drawImage(card.topLeft(), scaled, QRect(offset, card.size()));
        QLinearGradient shade(card.topLeft(), card.bottomLeft());
        shade.setColorAt(0, QColor(0, 0, 0, 115));
        shade.setColorAt(0.5, Qt::transparent);
        shade.setColorAt(1, QColor(0, 0, 0, 128));
        painter.fillRect(card, shade);
    } else {
        painter.fillRect(card, clip.pinned ? QColor(255, 204, 0, 51) : QColor(255, 255, 255, 217));
    }
    painter.restore();

    const bool selected = m_view.selection().contains(clip.id);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(selected ? QPen(badgeBlue, 2)
                            : QPen(withAlpha(palette.color(QPalette::WindowText), 0.035), 0.5));
    painter.drawPath(shape);

    const QColor ink = clip.image() ? QColor(Qt::white) : QColor(Qt::black);
    const QRect content = card.adjusted(inset, inset, -inset, -inset);

    // Top row: title, age, kind badge.
    const QRect badge(content.right() - 19, content.top(), 19, 19);
    painter.setBrush(badgeBlue);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(badge, 5, 5);
    const QString badgeSymbol = clip.kind() == QLatin1String("Link") ? QStringLiteral("link")
                                : clip.image()                       ? QStringLiteral("photo")
                                                                     : QStringLiteral("text.alignleft");
    const QPixmap symbol = SymbolIcon::pixmap(badgeSymbol, 11, Qt::white, 2.0);
    if (!symbol.isNull()) {
        painter.drawPixmap(badge.adjusted(4, 4, -4, -4), symbol);
    } else {
        painter.setPen(Qt::white);
        painter.setFont(sized(painter.font(), 10, QFont::DemiBold));
        painter.drawText(badge, Qt::AlignCenter, clip.kind().left(1));
    }
    painter.setFont(sized(painter.font(), 11, QFont::Medium));
    const QFontMetrics titleMetrics(painter.font());
    const QString title = titleMetrics.elidedText(clip.displayTitle(), Qt::ElideRight, content.width() / 2);
    painter.setPen(ink);
    const QRect titleRect(content.left(), content.top(), titleMetrics.horizontalAdvance(title) + 1, 19);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setFont(sized(painter.font(), 10));
    painter.setPen(withAlpha(ink, 0.6));
    // Starts 5 px after the title and stops 5 px before the badge: with the title ending at 100
    // and the badge starting at 200, it runs from 105 for 90 px.
    painter.drawText(QRect(titleRect.right() + 5, content.top(), badge.left() - titleRect.right() - 10, 19),
                     Qt::AlignLeft | Qt::AlignVCenter, TrayCardDelegate::age(clip.created, currentTime()));

    // The text excerpt of an item without a picture.
    if (!clip.image()) {
        painter.setFont(sized(painter.font(), 14));
        painter.setPen(ink);
        // The 29 px clear the 19 px top row and a gap, and the 34 px keep the text off the bottom
        // row. Cutting to excerptLength first saves laying out a very long clip in full.
        drawWrapped(painter,
                    QRect(content.left(), content.top() + 29, content.width(), content.height() - 29 - 34),
                    clip.text.left(excerptLength), excerptLines);
    }

    // Bottom row: status, then the selection mark or the pin and the menu button.
    const QRect bottom(content.left(), content.bottom() - 20, content.width(), 20);
    painter.setFont(sized(painter.font(), 10));
    painter.setPen(withAlpha(ink, 0.6));
    painter.drawText(bottom.adjusted(0, 0, -60, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     m_view.cardStatus(clip));
    // The selection mark takes the place of the pin and the menu button. editorEvent ignores the
    // menu area in this mode too, so a left click there reaches tap.
    if (m_view.selecting()) {
        const QRect mark(bottom.right() - 18, bottom.top() + 1, 18, 18);
        painter.setPen(QPen(badgeBlue, 1.5));
        painter.setBrush(selected ? QBrush(badgeBlue) : Qt::NoBrush);
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        if (selected) {
            painter.setPen(QPen(Qt::white, 2));
            painter.drawPolyline(QPolygon({mark.topLeft() + QPoint(5, 9), mark.topLeft() + QPoint(8, 12),
                                           mark.topLeft() + QPoint(13, 6)}));
        }
        return;
    }
    const QRect menu = menuButton(card);
    painter.drawPixmap(menu.adjusted(4, 4, -4, -4),
                       SymbolIcon::pixmap(QStringLiteral("ellipsis"), 16, ink, 2.0));
    if (clip.pinned) {
        painter.drawPixmap(QRect(menu.left() - 14, menu.top() + 7, 10, 10),
                           SymbolIcon::pixmap(QStringLiteral("pin.fill"), 10, ink, 2.0));
    }
}

// Sets the font to 11 px itself, so painting and hit testing get the same width whatever size they
// pass in. The 20 px are padding: a 40 px title makes a 60 px button.
QRect LibraryCardDelegate::filePrimaryButton(const QRect& card, const QString& title, const QFont& font)
{
    const int width = QFontMetrics(sized(font, 11)).horizontalAdvance(title) + 20;
    return QRect(card.left() + 14, card.bottom() - 14 - 24, width, 24);
}

QRect LibraryCardDelegate::fileCancelButton(const QRect& card, const QFont& font)
{
    const int width = QFontMetrics(sized(font, 11)).horizontalAdvance(QStringLiteral("Cancel")) + 20;
    return QRect(fileMenuButton(card).left() - 6 - width, card.bottom() - 14 - 24, width, 24);
}

QRect LibraryCardDelegate::fileMenuButton(const QRect& card)
{
    return QRect(card.right() - 14 - 28, card.bottom() - 14 - 24, 28, 24);
}

// Draws the title in the painter's current font, so the caller first sets the size the rectangle
// was measured with. The enabled flag only dims the title; refusing the click is up to
// editorEvent.
void LibraryCardDelegate::paintButton(QPainter& painter, const QRect& area, const QString& title,
                                      const QPalette& palette, bool enabled) const
{
    painter.setPen(QPen(withAlpha(palette.color(QPalette::WindowText), 0.2), 1));
    painter.setBrush(palette.color(QPalette::Button));
    painter.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setPen(withAlpha(palette.color(QPalette::ButtonText), enabled ? 1.0 : 0.4));
    painter.drawText(area, Qt::AlignCenter, title);
}

void LibraryCardDelegate::paintFile(QPainter& painter, const QRect& card, const QPalette& palette,
                                    const FileCardContent& file) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawRoundedRect(QRectF(card), radius, radius);
    const QRect content = card.adjusted(14, 14, -14, -14);
    const QColor text = palette.color(QPalette::Text);
    const QColor secondary = withAlpha(text, 0.6);
    // Without a stored card, the row's own name and a plain type label are shown and painting
    // stops before the buttons; editorEvent likewise ignores clicks on such a card.
    const std::optional<FileCard> stored = m_view.fileCard(file.id);
    const FileCardContent facts =
        stored ? LibraryFileCardContent::of(*stored)
               : FileCardContent{.name = file.name, .typeLabel = QStringLiteral("File")};
    int y = content.top();
    // Draws one block and moves y down by the height set aside for it, not by the lines really
    // used. A block with no room left is skipped and y stays put.
    auto line = [&](const QString& value, int pixels, const QColor& color, int lines = 1) {
        painter.setFont(sized(painter.font(), pixels));
        painter.setPen(color);
        const int height = (QFontMetrics(painter.font()).height() + 2) * lines;
        // Keeps 24 px for the button row and 8 px above it free, so long text is shortened instead
        // of running into the buttons.
        const int room = std::min(height, content.bottom() - 24 - 8 - y);
        if (room <= 0) {
            return;
        }
        drawWrapped(painter, QRect(content.left(), y, content.width(), room), value, lines);
        y += room + 4;
    };

    painter.drawPixmap(QRect(content.left(), y + 1, 12, 12),
                       SymbolIcon::pixmap(QStringLiteral("doc"), 12, indigo, 2.0));
    painter.setFont(sized(painter.font(), 11));
    painter.setPen(indigo);
    painter.drawText(QRect(content.left() + 16, y, content.width() - 16, 14),
                     Qt::AlignLeft | Qt::AlignVCenter, facts.typeLabel);
    y += 20;
    painter.setFont(sized(painter.font(), 14, QFont::DemiBold));
    line(facts.name, 14, text, 3);
    if (!stored) {
        return;
    }
    line(facts.sizeText.value_or(QString()), 11, secondary);
    for (const std::optional<QString>& summary : {facts.retention, facts.link}) {
        if (summary) {
            line(*summary, 10, secondary);
        }
    }
    if (facts.busy) {
        const QRect bar(content.left(), y, content.width(), 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(text, 0.1));
        painter.drawRoundedRect(bar, 2, 2);
        painter.setBrush(palette.color(QPalette::Highlight));
        // Clamped so that a value out of range cannot draw past the bar: 0.25 of a 200 px bar
        // fills 50 px, and 1.2 fills all 200.
        painter.drawRoundedRect(
            QRect(bar.left(), bar.top(), int(bar.width() * std::clamp(facts.progress, 0.0, 1.0)), 4), 2, 2);
        y += 8;
    }
    if (facts.search) {
        line(*facts.search, 10, secondary);
    }
    line(facts.status, 11, text, 4);

    painter.setFont(sized(painter.font(), 11));
    paintButton(painter, filePrimaryButton(card, facts.primaryTitle, painter.font()), facts.primaryTitle,
                palette, !facts.busy);
    if (facts.busy) {
        paintButton(painter, fileCancelButton(card, painter.font()), QStringLiteral("Cancel"), palette, true);
    }
    const QRect menu = fileMenuButton(card);
    painter.setOpacity(facts.busy ? 0.4 : 1.0);
    painter.drawPixmap(menu.adjusted(6, 4, -6, -4),
                       SymbolIcon::pixmap(QStringLiteral("ellipsis"), 16, text, 2.0));
    // Back to full, since paint may still draw the focus ring with this painter.
    painter.setOpacity(1.0);
}

// Returns whether the event was used up. Only mouse releases on a TrayRowModel are handled here;
// the rest goes to the base class.
bool LibraryCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* rows = qobject_cast<const TrayRowModel*>(model);
    if (!rows || event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A copy, so the entry stays usable if an action below changes the model's rows.
    const TrayHistoryEntry entry = rows->entry(index.row());
    const QRect card = option.rect.adjusted(spacing / 2, spacing / 2, -spacing / 2, -spacing / 2);
    if (!entry.isClip()) {
        // Only the buttons and the menu of a file card act; the card itself takes no clicks.
        const std::optional<FileCard> file = m_view.fileCard(entry.file().id);
        if (!file || mouse->button() != Qt::LeftButton) {
            return true;
        }
        const FileCardContent facts = LibraryFileCardContent::of(*file);
        const QPoint at = mouse->position().toPoint();
        // The busy checks mirror paintFile: Cancel acts only while busy, when it is painted, and
        // the primary and menu buttons act only when they are not dimmed.
        if (facts.busy && fileCancelButton(card, option.font).contains(at)) {
            m_view.cancelFileCard(file->id);
        } else if (!facts.busy && filePrimaryButton(card, facts.primaryTitle, option.font).contains(at)) {
            m_view.fileCardAction(file->id, facts.primaryAction);
        } else if (!facts.busy && fileMenuButton(card).contains(at)) {
            emit menuRequested(index, mouse->globalPosition().toPoint());
        }
        return true;
    }
    // A right click asks for the menu wherever it lands, even while selecting. The menu button
    // counts only outside that mode, because it is not painted in it.
    if (mouse->button() == Qt::RightButton ||
        (!m_view.selecting() && menuButton(card).contains(mouse->position().toPoint()))) {
        emit menuRequested(index, mouse->globalPosition().toPoint());
        return true;
    }
    if (mouse->button() == Qt::LeftButton) {
        m_view.tap(entry.clip());
        return true;
    }
    return false;
}

} // namespace quorvel
