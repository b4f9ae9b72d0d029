#pragma once

#include <QList>
#include <QWidget>

class QToolButton;

namespace quorvel {

// A row of tabs that shows only whole tabs. When they do not all fit, it shows a run of them and an arrow
// button at each end beyond which more lie; the arrows and the mouse wheel (either direction) move the run
// one tab at a time. A tab is never clipped at an edge: one that does not wholly fit is hidden.
class TabStrip : public QWidget {
    Q_OBJECT

public:
    explicit TabStrip(QWidget* parent = nullptr);

    // Replaces the tabs; the strip takes the widgets. The run keeps its place where it can.
    void setTabs(const QList<QWidget*>& tabs);
    const QList<QWidget*>& tabs() const { return m_tabs; }
    // Moves the run so that `tab` lies wholly in view.
    void bringIntoView(const QWidget* tab);
    // Moves the run by `steps` tabs, later ones for a positive number.
    void scrollBy(int steps);
    // Whether tabs lie beyond the start or the end of the run.
    bool moreBefore() const;
    bool moreAfter() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Run {
        int first = 0;
        int end = 0; // one past the last tab shown
    };

    static constexpr int spacing = 6;

    int tabWidth(int index) const;
    int widthOf(int first, int end) const;
    // The tabs shown from `first` on in the strip's width, with the arrows it then needs.
    Run runFrom(int first) const;
    void arrange();

    QList<QWidget*> m_tabs;
    QToolButton* m_before;
    QToolButton* m_after;
    int m_first = 0;
    int m_end = 0;
    int m_wheelRest = 0; // wheel turns below one step, kept for the next event
};

} // namespace quorvel
