/*
 * Times the start of the program by watching its signals and the gaps between timer beats, and
 * prints a line to stderr as each moment is reached. The constructor starts the timer, and
 * follow() later connects the objects whose signals drive the remaining moments. checkSearch works
 * as a small state machine: library open, search ready, first change answered, after which the
 * timer stops. Beats collect stalls into m_longestStall and m_stalls, and print() empties both, so
 * they describe the time since the line before.
 */
#include "app/StartTrace.h"

#include "app/Application.h"
#include "app/ClipboardPanel.h"
#include "store/Library.h"
#include "tray/TraySearchModel.h"

#include <QEvent>
#include <QFile>
#include <QTextStream>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr std::chrono::milliseconds beatInterval{2};
constexpr std::chrono::milliseconds frameBudget{16};

// The second field of statm is the resident size in pages, so 25000 pages of 4096 bytes give
// 102400000. Returns -1 when the file can't be opened.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

std::unique_ptr<StartTrace> StartTrace::fromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QUORVEL_START_TRACE")) {
        return nullptr;
    }
    return std::unique_ptr<StartTrace>(new StartTrace());
}

StartTrace::StartTrace() : m_made(Clock::now()), m_lastBeat(m_made)
{
    m_heartbeat.setTimerType(Qt::PreciseTimer);
    m_heartbeat.setInterval(beatInterval);
    connect(&m_heartbeat, &QTimer::timeout, this, &StartTrace::beat);
    m_heartbeat.start();
    print("main", QString());
}

void StartTrace::beat()
{
    const Clock::time_point now = Clock::now();
    if (!m_loopRunning) {
        // Everything from main() until the event loop first ran: the windows and services being made.
        m_loopRunning = true;
        m_lastBeat = now;
        print("loop", QString());
        return;
    }
    // The planned interval is taken off, so only the delay counts. With the last beat at 100 ms
    // and this one at 130 ms, the stall is 130 - 100 - 2 = 28 ms, over the 16 ms budget, and is
    // noted as "100+28".
    const Clock::duration stall = now - m_lastBeat - beatInterval;
    m_longestStall = std::max(m_longestStall, stall);
    if (stall > frameBudget) {
        // Where each long stall began, to tell it apart in a profile.
        m_stalls << QStringLiteral("%1+%2")
                        .arg(milliseconds(m_lastBeat - m_made), 0, 'f', 0)
                        .arg(milliseconds(stall), 0, 'f', 0);
    }
    m_lastBeat = now;
}

void StartTrace::follow(Application& program, const Library& library, TraySearchModel& search)
{
    m_library = &library;
    m_search = &search;
    // The panel comes up at start; copies are taken once it has gone, as the program's own windows'
    // copies are not captured.
    program.panel().installEventFilter(this);
    connect(&program, &Application::captureStarted, this, [this] { print("capturing", QString()); });
    connect(&search, &TraySearchModel::busyChanged, this, &StartTrace::checkSearch);
    connect(&search, &TraySearchModel::pendingUpdatesChanged, this, [this] {
        // Latched, because pendingUpdates falls back to zero once the index has caught up, and
        // checkSearch needs to know afterwards that the change went through.
        m_changeFed = m_changeFed || (m_changeSeen && m_search->pendingUpdates() > 0);
        checkSearch();
    });
    connect(&search, &TraySearchModel::totalChanged, this, &StartTrace::checkSearch);
    connect(&library, &Library::clipsChanged, this, &StartTrace::checkSearch);
    // Row changes before search was ready leave this false. m_itemsAtReady never turns negative
    // again, so once true it stays true.
    connect(&library, &Library::clipRowsChanged, this, [this] { m_changeSeen = m_itemsAtReady >= 0; });
}

bool StartTrace::eventFilter(QObject* watched, QEvent* event)
{
    // Only the first hide after search was ready counts. The event is then passed on to the base
    // class and not consumed.
    if (event->type() == QEvent::Hide && m_itemsAtReady >= 0 && !m_panelHidden) {
        m_panelHidden = true;
        print("panel-hidden", QString());
    }
    return QObject::eventFilter(watched, event);
}

// Reached only through the connections made in follow(), so m_library and m_search are set by
// then. Several signals lead here, and the flags keep each moment from being printed twice.
void StartTrace::checkSearch()
{
    if (!m_libraryOpen && m_library->ready()) {
        m_libraryOpen = true;
        print("library-open", QStringLiteral("%1").arg(m_library->clips().size()));
    }
    if (m_done || !m_library->ready() || m_search->busy() || m_search->pendingUpdates() > 0) {
        return;
    }
    const qsizetype items = m_library->clips().size();
    if (m_itemsAtReady < 0) {
        // The count is kept as the baseline for the first change: with 500 items here, a later
        // count of 501 can pass the test below. Until the total covers the whole library, this
        // waits for another signal.
        if (m_search->total() >= items) {
            m_itemsAtReady = items;
            print("search-ready", QStringLiteral("%1").arg(m_search->total()));
        }
        return;
    }
    // The first capture after the start: in the index, and answered when the panel is on screen.
    if (m_changeFed && items > m_itemsAtReady && (!m_search->live() || m_search->total() >= items)) {
        m_done = true;
        print("first-change", QStringLiteral("%1").arg(items));
        m_heartbeat.stop();
    }
}

void StartTrace::print(const char* moment, const QString& detail)
{
    const Clock::time_point now = Clock::now();
    // A stall still running now counts too.
    if (m_loopRunning) {
        m_longestStall = std::max(m_longestStall, now - m_lastBeat - beatInterval);
    }
    // Before the first beat there is no gap to measure, so the whole time since the trace was made
    // is given.
    const double stall = m_loopRunning ? milliseconds(m_longestStall) : milliseconds(now - m_made);
    QTextStream(stderr)
        << "quorvel-start: " << moment << ' '
        << std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()
        << " rss=" << residentBytes() << " stall-ms=" << QString::number(stall, 'f', 1)
        << (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail)
        << (m_stalls.isEmpty() ? QString() : QStringLiteral(" stalls=") + m_stalls.join(u',')) << Qt::endl;
    m_longestStall = {};
    m_stalls.clear();
}

} // namespace quorvel
