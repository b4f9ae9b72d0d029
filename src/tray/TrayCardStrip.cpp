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
    setSpacing(5);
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
    m_scroll->setDuration(150);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TrayCardStrip::showMenu);
    connect(m_delegate, &TrayCardDelegate::fileMenuRequested, this, [this](int row, const QPoint& at) {
        if (QMenu* menu = cardMenu(row)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        }
    });
    connect(&view, &TrayView::keyboardScrollTargetChanged, this, &TrayCardStrip::scrollToTarget);
    connect(&thumbnails, &ThumbnailCache::decoded, viewport(), qOverload<>(&QWidget::update));
    connect(&m_delegate->icons(), &SourceIconCache::resolved, viewport(), qOverload<>(&QWidget::update));
    // The cards' ages stay current.
    auto* clock = new QTimer(this);
    clock->start(60'000);
    connect(clock, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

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
    const int wanted = bar->value() + card.center().x() - viewport()->width() / 2;
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
    m_scroll->start();
}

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

QMenu* TrayCardStrip::fileMenu(const TrayFile& file)
{
    // The whole menu waits while a task runs for the card; entries that do not apply are left out.
    if (file.busy || !m_view.fileCards()) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("File card actions"));
    QPointer<TrayCardStrip> strip(this);
    for (const TrayFileMenuEntry& entry : file.menu) {
        QAction* item = menu->addAction(literalTitle(entry.title));
        if (entry.destructive) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        connect(item, &QAction::triggered, this, [strip, file, action = entry.action] {
            if (strip) {
                strip->runFileAction(file, action);
            }
        });
    }
    return menu;
}

void TrayCardStrip::runFileAction(const TrayFile& file, TrayFileAction action)
{
    QPointer<TrayFileCards> cards = m_view.fileCards();
    if (!cards) {
        return;
    }
    if (action == TrayFileAction::Send) {
        TrayDevicePicker* picker = TrayDevicePicker::openForFile(cards, file, window());
        emit sheetOpened(picker);
        return;
    }
    if (action == TrayFileAction::Delete) {
        auto* confirm =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this file card?"),
                            QStringLiteral("Delete this file card?"), QMessageBox::NoButton, window());
        confirm->setInformativeText(
            QStringLiteral("An uploaded transfer and its sharing link will be deleted. "
                           "Your original file stays on this computer."));
        QPushButton* remove = confirm->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        confirm->addButton(QMessageBox::Cancel);
        confirm->setDefaultButton(QMessageBox::Cancel);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        confirm->setWindowModality(Qt::WindowModal);
        connect(confirm, &QMessageBox::finished, this, [confirm, remove, cards, file] {
            if (confirm->clickedButton() == remove && cards) {
                cards->remove(file);
            }
        });
        confirm->open();
        emit sheetOpened(confirm);
        return;
    }
    cards->perform(file, action);
}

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
