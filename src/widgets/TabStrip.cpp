/*
 * Lays out a row of tabs by hand, without a QLayout, as a run of whole tabs with an arrow at each
 * end that hides more. The run is the half-open range from m_first to m_end. Methods that move it
 * change m_first and then call arrange, which corrects m_first, takes m_end from runFrom and
 * places the widgets. moreBefore, moreAfter and scrollBy read these two numbers, so they hold only
 * as of the last arrange.
 */
#include "widgets/TabStrip.h"

#include <QEvent>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

namespace quorvel {

namespace {

// Holding the button repeats its click, so the run keeps moving. It takes no keyboard focus, and
// stays hidden until arrange finds tabs beyond its end.
QToolButton* arrowButton(Qt::ArrowType arrow, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRaise(true);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->hide();
    return button;
}

} // namespace

TabStrip::TabStrip(QWidget* parent)
    : QWidget(parent), m_before(arrowButton(Qt::LeftArrow, QStringLiteral("Earlier tabs"), this)),
      m_after(arrowButton(Qt::RightArrow, QStringLiteral("More tabs"), this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_before, &QToolButton::clicked, this, [this] { scrollBy(-1); });
    connect(m_after, &QToolButton::clicked, this, [this] { scrollBy(1); });
}

// Widgets in both lists survive; old ones absent from the new list are deleted here, so a caller
// must not use them afterwards.
void TabStrip::setTabs(const QList<QWidget*>& tabs)
{
    for (QWidget* old : std::as_const(m_tabs)) {
        if (!tabs.contains(old)) {
            delete old;
        }
    }
    m_tabs = tabs;
    for (QWidget* tab : tabs) {
        tab->setParent(this);
    }
    // With 3 tabs left, an m_first of 4 becomes 2; with none it becomes 0.
    m_first = std::min(m_first, std::max(0, int(m_tabs.size()) - 1));
    updateGeometry();
    arrange();
}

void TabStrip::bringIntoView(const QWidget* tab)
{
    const int index = int(m_tabs.indexOf(const_cast<QWidget*>(tab)));
    if (index < 0) {
        return;
    }
    if (index < m_first) {
        m_first = index;
    }
    // Drops tabs from the front until the run reaches this one. It ends at the tab itself at the
    // latest, since a run holds at least its first tab.
    while (m_first < index && index >= runFrom(m_first).end) {
        ++m_first;
    }
    arrange();
}

// Arranges after each step because the next test needs the new m_end; steps past either end are
// dropped.
void TabStrip::scrollBy(int steps)
{
    for (; steps > 0 && m_end < m_tabs.size(); --steps) {
        ++m_first;
        arrange();
    }
    for (; steps < 0 && m_first > 0; ++steps) {
        --m_first;
        arrange();
    }
}

bool TabStrip::moreBefore() const
{
    return m_first > 0;
}

bool TabStrip::moreAfter() const
{
    return m_end < m_tabs.size();
}

QSize TabStrip::sizeHint() const
{
    // The arrow's height counts even while it is hidden, so the strip does not grow when arrows
    // appear.
    int height = m_before->sizeHint().height();
    for (const QWidget* tab : m_tabs) {
        height = std::max(height, tab->sizeHint().height());
    }
    return {widthOf(0, int(m_tabs.size())), height};
}

QSize TabStrip::minimumSizeHint() const
{
    // Room for the widest tab between the two arrows, or for all of them when that is less.
    int widest = 0;
    for (int index = 0; index < m_tabs.size(); ++index) {
        widest = std::max(widest, tabWidth(index));
    }
    const int arrows = 2 * (m_before->sizeHint().width() + spacing);
    return {std::min(sizeHint().width(), widest + arrows), sizeHint().height()};
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TabStrip::wheelEvent(QWheelEvent* event)
{
    if (!moreBefore() && !moreAfter()) {
        // With nothing to scroll, the turn is left for a parent widget to use.
        event->ignore();
        return;
    }
    // An ordinary wheel turns vertically; a sideways wheel or a touchpad may turn either way. Turning down
    // or to the right shows later tabs.
    const QPoint turn = event->angleDelta();
    m_wheelRest += std::abs(turn.x()) > std::abs(turn.y()) ? turn.x() : turn.y();
    // Division drops the fraction toward zero, so the rest keeps its sign: at 120 to a step, three
    // turns of 50 make one step and leave 30.
    const int steps = m_wheelRest / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRest -= steps * QWheelEvent::DefaultDeltasPerStep;
    // Qt reports turns down or to the right as negative, while later tabs need a positive step.
    scrollBy(-steps);
    event->accept();
}

bool TabStrip::event(QEvent* event)
{
    // A tab's new title or font changes its width.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        // The hints depend on the tabs' widths, so the surrounding layout must ask for them again.
        updateGeometry();
        arrange();
    }
    return QWidget::event(event);
}

int TabStrip::tabWidth(int index) const
{
    return m_tabs[index]->sizeHint().width();
}

int TabStrip::widthOf(int first, int end) const
{
    int width = 0;
    for (int index = first; index < end; ++index) {
        width += tabWidth(index) + (index > first ? spacing : 0);
    }
    return width;
}

// Tries the cases from fewest arrows to most: all tabs, the rest without a right arrow, then as
// many as fit beside one. With five tabs of 100, arrows 20 wide and a strip of 300, a run from 1
// has 274 of room, 248 with the right arrow: two tabs take 206, three would take 312, so it is 1
// to 3.
TabStrip::Run TabStrip::runFrom(int first) const
{
    const int count = int(m_tabs.size());
    if (widthOf(0, count) <= width()) {
        return {0, count};
    }
    const int arrow = m_before->sizeHint().width() + spacing;
    const int room = width() - (first > 0 ? arrow : 0);
    if (widthOf(first, count) <= room) {
        return {first, count};
    }
    int end = first + 1; // one tab at least, though the strip were narrower
    while (end < count && widthOf(first, end + 1) <= room - arrow) {
        ++end;
    }
    return {first, end};
}

void TabStrip::arrange()
{
    // No empty room after the last tab while earlier ones are hidden.
    while (m_first > 0 && runFrom(m_first - 1).end == m_tabs.size()) {
        --m_first;
    }
    const Run run = runFrom(m_first);
    m_first = run.first;
    m_end = run.end;
    const int middle = height() / 2;
    const auto place = [&](QWidget* widget, int x, int width) {
        const int tall = std::min(height(), widget->sizeHint().height());
        widget->setGeometry(x, middle - tall / 2, width, tall);
    };
    const QSize arrow = m_before->sizeHint();
    place(m_before, 0, arrow.width());
    place(m_after, width() - arrow.width(), arrow.width());
    // Visibility and the starting x follow from the run, so m_first and m_end must be set before
    // this.
    m_before->setVisible(moreBefore());
    m_after->setVisible(moreAfter());
    int x = moreBefore() ? arrow.width() + spacing : 0;
    for (int index = 0; index < m_tabs.size(); ++index) {
        QWidget* tab = m_tabs[index];
        const bool shown = index >= m_first && index < m_end;
        if (shown) {
            place(tab, x, tabWidth(index));
            x += tabWidth(index) + spacing;
        }
        tab->setVisible(shown);
    }
}

} // namespace quorvel
