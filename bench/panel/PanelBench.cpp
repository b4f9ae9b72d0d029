// Opens the panel over 100 and over 10,000 items and types a query into it, as a user does, under the
// offscreen platform. For each size it measures the time from showing the panel to its first cards, the
// time from each key press to the updated strip, and the longest stretch in which the main event loop did
// not turn (a 1 ms heartbeat timer measures the gaps). Prints each figure beside its target.

#include "records/Pairing.h"
#include "store/ClipboardStore.h"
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
    double openMs = 0;
    double openStallMs = 0;
    std::vector<double> keyMs;
    std::vector<double> keyStallMs;
    double sameSourceMs = 0;
    double editedSourceMs = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Figures measure(int items, Heartbeat& heartbeat)
{
    QTemporaryDir folder;
    const QString diskKey = VaultCrypto::randomKey();
    sample::writeLibrary(folder.path(), sample::items(items, false), diskKey);
    const Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                          VaultCrypto::randomKey(), std::nullopt};
    ClipboardStore store(folder.path(), diskKey, pairing, sameKey, nullptr);
    store.setPaused(true);

    TrayView view(store, TrayActions{},
                  TrayEnvironment{.preference = [](const QString&, bool fallback) { return fallback; }});
    TrayWidget panel(view);
    panel.resize(1180, 340);
    Figures figures;

    heartbeat.reset();
    QElapsedTimer clock;
    clock.start();
    panel.show();
    spin([&] {
        return !view.sourceRefreshPending() && !view.searchModel().busy() &&
               panel.strip()->model()->rowCount() > 0;
    });
    figures.openMs = clock.nsecsElapsed() / 1e6;
    figures.openStallMs = heartbeat.longestMs();

    // "meeting" narrows the sample items to a fifth, letter by letter.
    const QString query = QStringLiteral("meeting");
    for (qsizetype i = 0; i < query.size(); ++i) {
        QWidget* target = i == 0 ? static_cast<QWidget*>(&panel) : panel.header()->searchField();
        const QString letter = query.mid(i, 1);
        const auto generation = view.searchModel().generation();
        heartbeat.reset();
        clock.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter[0].unicode() - 'a'), Qt::NoModifier, letter);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (letter[0].unicode() - 'a'), Qt::NoModifier,
                          letter);
        QCoreApplication::sendEvent(target, &release);
        spin([&] { return view.searchModel().generation() > generation && !view.searchModel().busy(); });
        QCoreApplication::processEvents();
        figures.keyMs.push_back(clock.nsecsElapsed() / 1e6);
        figures.keyStallMs.push_back(heartbeat.longestMs());
        if (i == 0) {
            // Type-to-search gives the new field the focus on the next turn; the rest goes into the field.
            spin([&] { return view.searching(); });
        }
    }
    // The source refresh itself, which runs on the main thread: the same library again (no new search), and
    // the library with one item edited (new documents, a new search).
    QList<Clip> clips = store.clips();
    clock.restart();
    view.searchModel().setSource(clips, {}, store.categories(), view.searchQuery());
    figures.sameSourceMs = clock.nsecsElapsed() / 1e6;
    clips[clips.size() / 2].pinned = !clips[clips.size() / 2].pinned;
    clock.restart();
    view.searchModel().setSource(clips, {}, store.categories(), view.searchQuery());
    figures.editedSourceMs = clock.nsecsElapsed() / 1e6;
    spin([&] { return !view.searchModel().busy(); });

    if (view.search() != query) {
        std::printf("warning: the panel's search text is \"%s\"\n", qPrintable(view.search()));
    }
    panel.hide();
    return figures;
}

void line(const char* name, double value, const char* target, bool met)
{
    std::printf("  %-52s %9.1f   target %-22s %s\n", name, value, target, met ? "" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Heartbeat heartbeat;
    measure(100, heartbeat); // warm-up: fonts, icons, thread pools
    const Figures small = measure(100, heartbeat);
    const Figures large = measure(10000, heartbeat);

    std::printf(
        "Panel: open and type \"meeting\" (key press to updated strip includes the 120 ms typing pause)\n");
    std::printf("  %-52s %9s\n", "figure", "ms");
    line("open, 100 items: show to first cards", small.openMs, "(none)", true);
    line("open, 10,000 items: show to first cards", large.openMs, "(none)", true);
    line("key press to updated strip, 100 items (median)", median(small.keyMs), "", true);
    line("key press to updated strip, 10,000 items (median)", median(large.keyMs), "<= 2x the 100 case",
         median(large.keyMs) <= 2 * median(small.keyMs));
    line("key press to updated strip, 10,000 items (slowest)", maximum(large.keyMs), "<= 2x the 100 slowest",
         maximum(large.keyMs) <= 2 * maximum(small.keyMs));
    line("source refresh on the main thread, 10,000 unchanged", large.sameSourceMs, "<= 16 ms",
         large.sameSourceMs <= 16);
    line("source refresh on the main thread, 10,000, one edit", large.editedSourceMs, "<= 16 ms",
         large.editedSourceMs <= 16);
    line("longest event-loop stall opening, 10,000 items", large.openStallMs, "<= 16 ms",
         large.openStallMs <= 16);
    line("longest event-loop stall per keystroke, 100 items", maximum(small.keyStallMs), "<= 16 ms",
         maximum(small.keyStallMs) <= 16);
    line("longest event-loop stall per keystroke, 10,000 items", maximum(large.keyStallMs), "<= 16 ms",
         maximum(large.keyStallMs) <= 16);
    return 0;
}
