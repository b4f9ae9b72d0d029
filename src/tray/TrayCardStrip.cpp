/*
 * Shows the panel's entries as a horizontal row of cards and keeps scrolling, card height and
 * status labels in step with the rows. A keyboard move animates the scroll bar to its card, while
 * other selection, search and filter changes go through a queued reveal that can wait for a row
 * still to come. Status labels are real widgets on the viewport, reused from a pool and placed
 * again after rows, layout or scroll position change. Menus come from a right click or the
 * delegate's request, and a chosen file action either runs directly or first opens a sheet beside
 * the panel.
 */
#include "tray/TrayCardStrip.h"

#include "tray/SourceIconCache.h"
#include "tray/ThumbnailCache.h"
#include "tray/TrayCardDelegate.h"
#include "tray/TrayCardMenu.h"
#include "tray/TrayDevicePicker.h"
#include "tray/TrayFileCards.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "widgets/MenuText.h"
#include "widgets/SheetFrame.h"

#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace quorvel {

TrayCardStrip::TrayCardStrip(TrayView& view, ThumbnailCache& thumbnails, QWidget* parent)
    : QListView(parent), m_view(view), m_rows(new TrayRowModel(view, this)),
      m_delegate(new TrayCardDelegate(view, thumbnails, this)),
      m_scroll(new QPropertyAnimation(horizontalScrollBar(), "value", this))
{
    setAccessibleName(QStringLiteral("Clipboard history"));
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setUniformItemSizes(true);
    // Must precede the minimum height below, which reads it back: 46 + 48 + 28 = 122 for the
    // lowest card, plus 2 * 5, gives 132 pixels.
    setSpacing(5);
    // With this mode the bar's value counts pixels, which scrollToTarget relies on when it adds
    // the value to viewport coordinates.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The panel's content keeps the keyboard: the arrows walk the panel's selection, not the view's.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The strip takes the height the panel leaves it; the cards follow (resizeEvent).
    setMinimumHeight(TrayCardDelegate::minimumCardHeight + 2 * spacing());
    setModel(m_rows);
    setItemDelegate(m_delegate);
    // The status lines of the file cards follow the rows, their texts and the scrolling.
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &TrayCardStrip::queueStatusLabels);
    connect(m_rows, &QAbstractItemModel::rowsRemoved, this, &TrayCardStrip::queueStatusLabels);
    connect(m_rows, &QAbstractItemModel::rowsMoved, this, &TrayCardStrip::queueStatusLabels);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &TrayCardStrip::queueStatusLabels);
    connect(m_rows, &QAbstractItemModel::layoutChanged, this, &TrayCardStrip::queueStatusLabels);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &TrayCardStrip::queueStatusLabels);
    m_scroll->setDuration(150);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TrayCardStrip::showMenu);
    // A null menu means the row has nothing to offer now, for instance a file card that is busy.
    // `popup` returns at once, so the menu has to delete itself on closing.
    connect(m_delegate, &TrayCardDelegate::fileMenuRequested, this, [this](int row, const QPoint& at) {
        if (QMenu* menu = cardMenu(row)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        }
    });
    connect(&view, &TrayView::keyboardScrollTargetChanged, this, &TrayCardStrip::scrollToTarget);
    connect(&view, &TrayView::selectionChanged, this, &TrayCardStrip::revealSelection);
    for (auto signal :
         {&LibraryBrowser::searchChanged, &LibraryBrowser::filtersChanged, &LibraryBrowser::viewChanged}) {
        connect(&view.browser(), signal, this, &TrayCardStrip::revealSelection);
    }
    // The rows of a new search or section may arrive after the selection named their first card.
    connect(&view, &TrayView::rowsChanged, this, [this] {
        if (m_revealPending) {
            queueReveal();
        }
    });
    connect(&thumbnails, &ThumbnailCache::decoded, viewport(), qOverload<>(&QWidget::update));
    connect(&m_delegate->icons(), &SourceIconCache::resolved, viewport(), qOverload<>(&QWidget::update));
    // The cards' ages stay current.
    auto* clock = new QTimer(this);
    clock->start(60'000);
    connect(clock, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

// Derives the card height from the viewport: 226 pixels less 2 * 5 of spacing gives 216, the
// tallest card. The view keeps the item sizes of its last layout, so a new height shows only after
// a relayout; the delayed form merges several requests into one.
void TrayCardStrip::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    const int height = viewport()->height() - 2 * spacing();
    if (height != m_delegate->currentCardHeight()) {
        m_delegate->setCardHeight(height);
        scheduleDelayedItemsLayout();
    }
}

int TrayCardStrip::cardHeight() const
{
    return m_delegate->currentCardHeight();
}

// Centres the card the keyboard moved to. Without a target, or when its row is not in the model,
// the strip stays where it is.
void TrayCardStrip::scrollToTarget()
{
    const auto target = m_view.keyboardScrollTarget();
    if (!target) {
        return;
    }
    const int row = m_rows->rowOf(*target);
    if (row < 0) {
        return;
    }
    const QRect card = visualRect(m_rows->index(row));
    QScrollBar* bar = horizontalScrollBar();
    // `visualRect` is relative to the viewport, so the current scroll value is added to get a
    // position in the whole strip. With the bar at 400, a card centred at 900 and a viewport 1000
    // wide, the result is 400 + 900 - 500 = 800. The clamp below keeps the first and last cards
    // from scrolling past the ends.
    const int wanted = bar->value() + card.center().x() - viewport()->width() / 2;
    // Stopping first lets a quick second key press start again from where the strip is now, not
    // from the earlier move's start.
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
    m_scroll->start();
}

// Merges a burst of model signals into one placement. It runs from the event loop, after the view
// has handled the same change, so that `visualRect` answers for the new rows.
void TrayCardStrip::queueStatusLabels()
{
    if (!m_statusLabelsQueued) {
        m_statusLabelsQueued = true;
        QMetaObject::invokeMethod(this, &TrayCardStrip::placeStatusLabels, Qt::QueuedConnection);
    }
}

// Hands pooled labels to the visible file cards in row order, so a label belongs to no fixed row
// and may show another file after the next call. The pool grows when more file cards are in view
// than before and does not shrink here; leftovers are hidden.
void TrayCardStrip::placeStatusLabels()
{
    m_statusLabelsQueued = false;
    qsizetype used = 0;
    const QRect shown = viewport()->rect();
    for (int row = 0; row < m_rows->entryCount(); ++row) {
        const QModelIndex index = m_rows->index(row);
        const QRect item = visualRect(index);
        if (!item.intersects(shown) || !m_rows->entry(row).isFile()) {
            continue;
        }
        if (used == m_statusLabels.size()) {
            m_statusLabels.append(m_delegate->makeStatusLabel(viewport()));
        }
        m_delegate->showStatus(*m_statusLabels[used++],
                               QRect(item.topLeft(), QSize(TrayCardDelegate::cardWidth, cardHeight())),
                               m_rows->entry(row).file());
    }
    for (qsizetype spare = used; spare < m_statusLabels.size(); ++spare) {
        m_statusLabels[spare]->hide();
    }
}

// Places the labels at once, not queued, so that they move in the same step as the cards. The base
// class has to scroll first, because the placement reads the cards' new positions.
void TrayCardStrip::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeStatusLabels();
}

void TrayCardStrip::updateGeometries()
{
    QListView::updateGeometries();
    queueStatusLabels();
}

// `m_revealPending` says that a selection still has to be brought into view and survives until its
// row exists; `m_revealQueued` only says that a call to runReveal is already in the event loop.
void TrayCardStrip::revealSelection()
{
    m_revealPending = true;
    queueReveal();
}

void TrayCardStrip::queueReveal()
{
    if (!m_revealQueued) {
        m_revealQueued = true;
        QMetaObject::invokeMethod(this, &TrayCardStrip::runReveal, Qt::QueuedConnection);
    }
}

// Without animation: the strip must not be seen sliding from where an earlier search or showing left it.
// A keyboard move animates to the card itself (scrollToTarget), which this leaves alone.
void TrayCardStrip::runReveal()
{
    // Cleared before the early returns, or queueReveal would never post another call.
    m_revealQueued = false;
    const std::optional<QString> selected = m_view.selected();
    // A running animation is already taking the strip to a keyboard target, and without a
    // selection there is nothing to show. Both cases drop the request, so later row changes do not
    // bring it back.
    if (!m_revealPending || m_scroll->state() == QAbstractAnimation::Running || !selected) {
        m_revealPending = false;
        return;
    }
    const int row = m_rows->rowOf(*selected);
    if (row < 0) {
        return; // its row is not in yet: the next change of the rows tries again
    }
    m_revealPending = false;
    // EnsureVisible scrolls no further than needed and leaves a card that is already fully in view
    // where it is.
    scrollTo(m_rows->index(row), QAbstractItemView::EnsureVisible);
}

// Returns a new menu that the caller must show and have deleted on close; the strip is its parent,
// so it goes with the strip at the latest. The result is null for a row outside the entries and
// for a file card whose menu is withheld.
QMenu* TrayCardStrip::cardMenu(int row)
{
    if (row < 0 || row >= m_rows->entryCount()) {
        return nullptr;
    }
    const TrayHistoryEntry entry = m_rows->entry(row);
    if (entry.isFile()) {
        return fileMenu(entry.file());
    }
    auto* menu = new QMenu(this);
    const Clip clip = entry.clip();
    QPointer<TrayCardStrip> strip(this);
    fillCardMenu(*menu, m_view, clip, [strip, clip] {
        if (strip) {
            emit strip->previewRequested(clip);
        }
    });
    return menu;
}

QMenu* TrayCardStrip::fileMenu(const FileCardContent& file)
{
    // The whole menu waits while a task runs for the card; entries that do not apply are left out.
    if (file.busy || !m_view.browser().fileCards()) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("File card actions"));
    QPointer<TrayCardStrip> strip(this);
    for (const FileCardMenuEntry& entry : file.menu) {
        QAction* item = menu->addAction(literalTitle(entry.title));
        if (entry.destructive) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        // The handler keeps the file as it was when the menu opened, so the action works with that
        // content even if the row changes meanwhile.
        connect(item, &QAction::triggered, this, [strip, file, action = entry.action] {
            if (strip) {
                strip->runFileAction(file, action);
            }
        });
    }
    return menu;
}

// Send and Delete need an answer from the user first, so they open a sheet, announce it through
// `sheetOpened` and return; other actions go straight to the file cards. The pointer is guarded
// because the delete answer arrives later, when the file cards may be gone.
void TrayCardStrip::runFileAction(const FileCardContent& file, FileCardAction action)
{
    QPointer<TrayFileCards> cards = m_view.browser().fileCards();
    if (!cards) {
        return;
    }
    if (action == FileCardAction::Send) {
        TransferDevicePicker* picker = TrayDevicePicker::forFile(cards, file, window());
        openBesidePanel(*picker);
        emit sheetOpened(picker);
        return;
    }
    if (action == FileCardAction::Delete) {
        auto* confirm =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this file card?"),
                            QStringLiteral("Delete this file card?"), QMessageBox::NoButton, window());
        confirm->setInformativeText(
            QStringLiteral("An uploaded transfer and its sharing link will be deleted. "
                           "Your original file stays on this computer."));
        QPushButton* remove = confirm->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        confirm->addButton(QMessageBox::Cancel);
        // Enter cancels by default, so deleting takes a deliberate choice.
        confirm->setDefaultButton(QMessageBox::Cancel);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        confirm->setWindowModality(Qt::WindowModal);
        // Only the Delete button itself leads to removal; Cancel, Escape and closing the box end
        // here with another button.
        connect(confirm, &QMessageBox::finished, this, [confirm, remove, cards, file] {
            if (confirm->clickedButton() == remove && cards) {
                cards->remove(file);
            }
        });
        openBesidePanel(*confirm);
        emit sheetOpened(confirm);
        return;
    }
    cards->perform(file, action);
}

void TrayCardStrip::openBesidePanel(QDialog& sheet)
{
    // Placed before it is mapped, so that the window manager keeps that place, and again at the size it
    // takes once shown. Where the room beside the panel is short, a sheet whose list scrolls gives up height
    // down to its least.
    sheet.adjustSize();
    SheetFrame::placeBeside(sheet, *window(), sheet.size(), sheet.minimumSize());
    // `open` does not wait for an answer, so the second placement runs right after the sheet is
    // shown, not after it closes.
    sheet.open();
    SheetFrame::placeBeside(sheet, *window(), sheet.size(), sheet.minimumSize());
}

// `position` is in viewport coordinates, as `indexAt` expects, and is therefore mapped to the
// screen through the viewport, not the strip. A click between or beyond the cards gives an invalid
// index and no menu.
void TrayCardStrip::showMenu(const QPoint& position)
{
    const QModelIndex index = indexAt(position);
    QMenu* menu = index.isValid() ? cardMenu(index.row()) : nullptr;
    if (!menu) {
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport()->mapToGlobal(position));
}

} // namespace quorvel
