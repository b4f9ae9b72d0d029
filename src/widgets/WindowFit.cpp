#include "widgets/WindowFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace quorvel {

namespace {

// A window's placement, kept with the window (as its child), so that it can be applied again once the
// window manager has framed the window: the first placement counted a title bar it guessed, and the real
// decoration would put the title bar past the work area's edge, or leave a gap, by the difference.
class FramedPlacement final : public QObject {
    Q_OBJECT

public:
    static FramedPlacement& of(QWidget& window)
    {
        auto* kept = window.findChild<FramedPlacement*>(QString(), Qt::FindDirectChildrenOnly);
        return kept ? *kept : *new FramedPlacement(window);
    }

    void place(std::function<QRect(const QMargins&)> placement)
    {
        m_placement = std::move(placement);
        placeAgain();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::WindowActivate && m_placement &&
            WindowFit::decoration(m_window) != m_placedWith) {
            placeAgain();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit FramedPlacement(QWidget& window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
    }

    void placeAgain()
    {
        m_placedWith = WindowFit::decoration(m_window);
        const QRect area = m_placement(m_placedWith);
        if (!area.isEmpty()) {
            // The window's own area, which is where it lands whether or not its frame is known yet.
            m_window.setGeometry(area);
        }
    }

    QWidget& m_window;
    std::function<QRect(const QMargins&)> m_placement;
    QMargins m_placedWith;
};

} // namespace

QRect WindowFit::place(const QRect& workArea, const QMargins& decoration, QSize preferred, QSize minimum,
                       QPoint centre)
{
    const QSize room = workArea.size().shrunkBy(decoration).expandedTo(QSize(0, 0));
    const QSize size = preferred.expandedTo(minimum).boundedTo(room);
    QRect frame(QPoint(0, 0), size.grownBy(decoration));
    frame.moveCenter(centre);
    frame.moveLeft(std::clamp(frame.left(), workArea.left(), workArea.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), workArea.top(), workArea.bottom() + 1 - frame.height()));
    return frame.marginsRemoved(decoration);
}

void WindowFit::fit(QWidget& window, QSize preferred, QSize minimum)
{
    QPointer<QWidget> guarded(&window);
    placeNowAndOnceFramed(window, [guarded, preferred, minimum](const QMargins& decoration) {
        const QRect area = guarded ? workArea(*guarded) : QRect();
        if (area.isEmpty()) {
            return QRect(); // no screen to fit: where the window system puts it
        }
        // The window never gets smaller than its minimum size, so that must fit the work area too.
        guarded->setMinimumSize(minimum.boundedTo(area.size().shrunkBy(decoration)));
        const QWidget* owner = guarded->parentWidget() ? guarded->parentWidget()->window() : nullptr;
        const QPoint centre = owner && owner->isVisible() ? owner->frameGeometry().center() : area.center();
        return place(area, decoration, preferred, minimum, centre);
    });
}

void WindowFit::placeNowAndOnceFramed(QWidget& window, std::function<QRect(const QMargins&)> placement)
{
    FramedPlacement::of(window).place(std::move(placement));
}

QMargins WindowFit::decoration(const QWidget& window)
{
    QMargins margins(window.geometry().left() - window.frameGeometry().left(),
                     window.geometry().top() - window.frameGeometry().top(),
                     window.frameGeometry().right() - window.geometry().right(),
                     window.frameGeometry().bottom() - window.geometry().bottom());
    // A window not shown has no frame yet (Qt reports a meaningless one for it); a shown one has its
    // frame once the window manager has framed it.
    if (!window.isVisible() || margins.isNull()) {
        margins = QMargins();
        margins.setTop(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    }
    return margins;
}

QRect WindowFit::workArea(const QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace quorvel

#include "WindowFit.moc"
