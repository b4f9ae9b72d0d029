#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>

namespace quorvel {

class Application;
class Library;
class TraySearchModel;

// What the start benchmark reads of a running program, off unless QUORVEL_START_TRACE is set: one line on
// stderr per moment of the start ("quorvel-start: <moment> <monotonic ns> ..."): when the library is open,
// when capture begins, when the panel's first search over the whole library is answered, when the panel has
// gone after that, and when the first change after that has reached the panel; each with the resident
// memory, the longest stall of the main thread since the moment before, and where each stall over 16 ms
// began. A stall is measured as the longest gap between the firings of a 2 ms timer, so it holds every kind
// of turn (posted events, timers, X events) and any wait for a processor, without hooking into the event
// dispatcher; the work before the event loop ran is reported apart. It changes nothing the program does.
class StartTrace : public QObject {
    Q_OBJECT

public:
    // The trace when QUORVEL_START_TRACE is set, else nothing. Made first thing in main(), so that the time
    // before the event loop counts from there.
    static std::unique_ptr<StartTrace> fromEnvironment();

    // Follows the started program: its capture, its store and the panel's search model.
    void follow(Application& program, const Library& library, TraySearchModel& search);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    StartTrace();
    void beat();
    void checkSearch();
    // One line: the moment, its time, the resident memory, and the longest stall since the last moment.
    void print(const char* moment, const QString& detail);

    QTimer m_heartbeat;
    Clock::time_point m_made;
    Clock::time_point m_lastBeat;
    bool m_loopRunning = false;
    Clock::duration m_longestStall{};
    QStringList m_stalls; // "<ms since main>+<ms>" of each stall over a frame since the last moment
    const Library* m_library = nullptr;
    TraySearchModel* m_search = nullptr;
    bool m_libraryOpen = false;
    qsizetype m_itemsAtReady = -1; // the library's items when search was first ready; -1 before
    bool m_panelHidden = false;
    bool m_changeSeen = false; // a change of the rows after search was ready
    bool m_changeFed = false;  // and the panel handed it to its index
    bool m_done = false;
};

} // namespace quorvel
