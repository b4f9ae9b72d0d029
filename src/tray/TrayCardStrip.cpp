#include "tray/TrayCardStrip.h"

#include "tray/ThumbnailCache.h"
#include "tray/TrayCardDelegate.h"
#include "tray/TrayCardMenu.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"

#include <QMenu>
#include <QPropertyAnimation>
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
    setMinimumHeight(TrayCardDelegate::cardHeight + 12);
    setModel(m_rows);
    setItemDelegate(m_delegate);
    m_scroll->setDuration(150);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &TrayCardStrip::showMenu);
    connect(&view, &TrayView::keyboardScrollTargetChanged, this, &TrayCardStrip::scrollToTarget);
    connect(&thumbnails, &ThumbnailCache::decoded, viewport(), qOverload<>(&QWidget::update));
    // The cards' ages stay current.
    auto* clock = new QTimer(this);
    clock->start(60'000);
    connect(clock, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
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
    if (row < 0 || row >= m_rows->rowCount()) {
        return nullptr;
    }
    const TrayHistoryEntry entry = m_rows->entry(row);
    if (!entry.isClip()) {
        return nullptr;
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
