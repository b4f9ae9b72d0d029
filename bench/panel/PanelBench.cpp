// Opens the panel over 100 and over 10,000 items and types a query into it, as a user does, under the
// offscreen platform, then edits one item while the panel is open and while it is hidden. The panel's model
// follows the library from the start, so each size first waits for that start-up feed. For each size it
// measures the time from showing the panel to its first cards, the time from each key press to the updated
// strip, and the longest stretch in which the main event loop did not turn (a 1 ms heartbeat timer measures
// the gaps) while opening, per keystroke and after each edit. Every figure is taken in several rounds in
// this one process and the median printed beside its target, with MISSED where it falls short.

#include "records/Pairing.h"
#include "runtime/Detached.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/StoreParts.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayHeader.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"
#include "tray/demo/SampleLibrary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvel;

namespace {

// Records the longest gap between turns of the event loop since the last reset.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

Task<QString> sameKey(QString key)
{
    co_return key;
}

// Spins the event loop until `done` holds; false after 60 seconds.
template <typename F> bool spin(F done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.hasExpired(60000)) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct Figures {
    double startupMs = 0;
    std::vector<double> openMs;
    std::vector<double> openStallMs;
    std::vector<double> keyMs;
    std::vector<double> keyStallMs; // the longest of each round's keystrokes
    std::vector<double> editOpenStallMs;
    std::vector<double> editOpenRefreshMs; // the source refresh's own main-thread time
    std::vector<double> editHiddenStallMs;
    std::vector<double> editHiddenRefreshMs;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Task<void> finish(Task<bool> edit, bool* done)
{
    co_await std::move(edit);
    *done = true;
}

constexpr int rounds = 5;

Figures measure(int items, Heartbeat& heartbeat)
{
    QTemporaryDir folder;
    const QString diskKey = VaultCrypto::randomKey();
    sample::writeLibrary(folder.path(), sample::items(items, false), diskKey);
    const Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                          VaultCrypto::randomKey(), std::nullopt};
    StoreParts store(folder.path(), diskKey, pairing, sameKey, nullptr);
    store.library().setPaused(true);

    Figures figures;
    QElapsedTimer clock;
    clock.start();
    TrayView view(store, TrayActions{}, TrayEnvironment{.preferences = Preferences::inMemory()});
    TrayWidget panel(view);
    panel.resize(1180, 340);
    TraySearchModel& model = view.browser().searchModel();
    auto settled = [&] {
        return !view.browser().sourceRefreshPending() && model.pendingUpdates() == 0 && !model.busy();
    };
    // The program builds the panel at start and its model follows the library from then on.
    spin(settled);
    figures.startupMs = clock.nsecsElapsed() / 1e6;

    // One item edited through the store (its pin flipped), until the panel has followed the change.
    auto edit = [&](std::vector<double>& stalls, std::vector<double>& refreshes) {
        Clip item = store.library().clips()[store.library().clips().size() / 2];
        item.pinned = !item.pinned;
        qint64 refreshNs = 0;
        const QMetaObject::Connection timing =
            QObject::connect(&store.library(), &Library::clipRowsChanged, &view, [&] {
                // Queued after the view's own refresh: the time between is that refresh.
                QElapsedTimer refresh;
                refresh.start();
                QMetaObject::invokeMethod(
                    &view, [&, refresh] { refreshNs = refresh.nsecsElapsed(); }, Qt::QueuedConnection);
            });
        bool done = false;
        heartbeat.reset();
        // The store's update: one change of the library that applies the record.
        Library& library = store.library();
        spawn(finish(library.change([item](LibraryTransaction& change) { return change.applyRecord(item); }),
                     &done));
        spin([&] { return done && settled(); });
        QObject::disconnect(timing);
        stalls.push_back(heartbeat.longestMs());
        refreshes.push_back(refreshNs / 1e6);
    };

    const QString query = QStringLiteral("meeting"); // narrows the sample items to a fifth, letter by letter
    for (int round = 0; round < rounds; ++round) {
        heartbeat.reset();
        clock.restart();
        panel.show();
        spin([&] { return settled() && panel.strip()->model()->rowCount() > 0; });
        figures.openMs.push_back(clock.nsecsElapsed() / 1e6);
        figures.openStallMs.push_back(heartbeat.longestMs());

        double longestKeyStall = 0;
        for (qsizetype i = 0; i < query.size(); ++i) {
            QWidget* target = i == 0 ? static_cast<QWidget*>(&panel) : panel.header()->searchField();
            const QString letter = query.mid(i, 1);
            const auto generation = model.generation();
            heartbeat.reset();
            clock.restart();
            const int key = Qt::Key_A + (letter[0].unicode() - 'a');
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, letter);
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, letter);
            QCoreApplication::sendEvent(target, &release);
            spin([&] { return model.generation() > generation && !model.busy(); });
            QCoreApplication::processEvents();
            figures.keyMs.push_back(clock.nsecsElapsed() / 1e6);
            longestKeyStall = std::max(longestKeyStall, heartbeat.longestMs());
            if (i == 0) {
                // Type-to-search gives the new field the focus on the next turn; the rest goes into it.
                spin([&] { return view.browser().searching(); });
            }
        }
        figures.keyStallMs.push_back(longestKeyStall);
        if (view.browser().search() != query) {
            std::printf("warning: the panel's search text is \"%s\"\n", qPrintable(view.browser().search()));
        }
        view.escape(); // closes the search field and lists everything again
        spin(settled);

        edit(figures.editOpenStallMs, figures.editOpenRefreshMs);
        panel.hide();
        spin(settled);
        edit(figures.editHiddenStallMs, figures.editHiddenRefreshMs);
    }
    return figures;
}

void line(const char* name, double value, const char* target, bool met)
{
    std::printf("  %-58s %9.1f   target %-22s %s\n", name, value, target, met ? "" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    Heartbeat heartbeat;
    measure(100, heartbeat); // warm-up: fonts, icons, thread pools
    const Figures small = measure(100, heartbeat);
    const Figures large = measure(10000, heartbeat);

    std::printf("Panel: open, type \"meeting\", edit one item open and hidden; medians of %d rounds\n"
                "(key press to updated strip includes the 120 ms typing pause)\n",
                rounds);
    std::printf("  %-58s %9s\n", "figure", "ms");
    line("start-up feed until the index is ready, 10,000 items", large.startupMs, "(none)", true);
    line("open, 100 items: show to first cards", median(small.openMs), "(none)", true);
    line("open, 10,000 items: show to first cards", median(large.openMs), "<= 50 ms",
         median(large.openMs) <= 50);
    line("key press to updated strip, 100 items", median(small.keyMs), "", true);
    line("key press to updated strip, 10,000 items", median(large.keyMs), "<= 2x the 100 case",
         median(large.keyMs) <= 2 * median(small.keyMs));
    line("row signal to source refreshed, 10,000, one edit, open", median(large.editOpenRefreshMs), "(none)",
         true);
    line("row signal to source refreshed, 10,000, one edit, hidden", median(large.editHiddenRefreshMs),
         "(none)", true);
    line("longest event-loop stall opening, 10,000 items", median(large.openStallMs), "<= 16 ms",
         median(large.openStallMs) <= 16);
    line("longest event-loop stall per keystroke, 100 items", median(small.keyStallMs), "<= 16 ms",
         median(small.keyStallMs) <= 16);
    line("longest event-loop stall per keystroke, 10,000 items", median(large.keyStallMs), "<= 16 ms",
         median(large.keyStallMs) <= 16);
    line("longest event-loop stall after one edit, open, 10,000", median(large.editOpenStallMs), "<= 16 ms",
         median(large.editOpenStallMs) <= 16);
    line("longest event-loop stall after one edit, hidden, 10,000", median(large.editHiddenStallMs),
         "<= 16 ms", median(large.editHiddenStallMs) <= 16);
    return 0;
}
