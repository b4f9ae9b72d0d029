#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QWindow;

namespace quorvel {

// Runs an action once a window that was just shown has drawn its first frame: on the turn of the event loop
// after its first exposure (a widget window draws itself as the exposure is handled), or once it is hidden
// first, or once `limit` has passed without either (a window manager that does not map the window). A window
// already exposed counts as drawn on the next turn. The action runs once, and not at all when `context` goes
// first.
class AfterFirstFrame : public QObject {
public:
    static void run(QWindow* window, QObject* context, std::chrono::milliseconds limit,
                    std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AfterFirstFrame(QWindow& window, QObject* context, std::chrono::milliseconds limit,
                    std::function<void()> action);
    void fire();

    std::function<void()> m_action;
    QTimer m_limit;
};

} // namespace quorvel
