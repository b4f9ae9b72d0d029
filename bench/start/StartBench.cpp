// How long the real program takes from its launch until it captures copies and until its panel has answered
// a search over the whole library, at 100, 10,000 and 100,000 short items, beside a bare Qt tray program's
// launch on the same machine (the floor); the main thread's longest stall on the way and at the first change
// after the start; and the program's resident memory per item.
//
// The libraries are written beforehand by the store's own writer; each launch starts from a fresh copy. The
// program reports its moments itself when QUORVEL_START_TRACE is set (app/StartTrace.h), and the first
// change is a copy made with xclip once search is ready. Run it in the tests' X session with a keyring of
// its own (the program reads its disk key from the secret store):
//   tests/x11/with-x11-session scripts/with-keyring build/bench/start/quorvel_start_bench [--runs N]
//       [--items N] [--program PATH]
// --items measures that size alone (beside 100 items, the base of the memory figure); --program launches
// another build of the program, or a wrapper that profiles it.

#include "common/BenchLibrary.h"
#include "platform/linux/SystemServices.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "support/RunTask.h"
#include "x11/X11TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace quorvel;

namespace {

constexpr std::chrono::seconds launchLimit{120};

long long monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One moment the program reported: when, its resident memory, the longest stall of its main thread since the
// moment before, and what else the line said.
struct Moment {
    double atMs = 0; // since the launch
    qint64 resident = 0;
    double stallMs = 0;
    QString stalls; // "<ms since main>+<ms>,..." of the stalls over 16 ms
    QString detail;
};

// A launched program, its trace read line by line as it comes.
class Launch {
public:
    Launch(const QString& program, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setReadChannel(QProcess::StandardError);
        m_launched = monotonicNow();
        m_process.start(program, {});
    }
    // Asked to end first, so that a wrapper (a profiler) can finish its work.
    ~Launch()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the program to report `name`; throws when it ends or takes too long first.
    Moment await(const QString& name)
    {
        const auto failure = [&](const char* what) {
            return std::runtime_error(std::string(what) + " \"" + name.toStdString() + "\"; it said:\n" +
                                      m_errors.toStdString());
        };
        try {
            spinUntil(
                [&] {
                    readLines();
                    if (m_process.state() == QProcess::NotRunning && !m_moments.contains(name)) {
                        throw failure("the program ended before");
                    }
                    return m_moments.contains(name);
                },
                launchLimit);
        } catch (const std::runtime_error& timeout) {
            if (m_moments.contains(name) || m_process.state() == QProcess::NotRunning) {
                throw;
            }
            throw failure("the program took too long to report");
        }
        return m_moments.value(name);
    }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("quorvel-start: "))) {
                m_errors += line + QLatin1Char('\n');
                continue;
            }
            const QStringList fields = line.mid(15).split(QLatin1Char(' '));
            Moment moment;
            moment.atMs = double(fields.value(1).toLongLong() - m_launched) / 1e6;
            for (const QString& field : fields.mid(2)) {
                if (field.startsWith(QLatin1String("rss="))) {
                    moment.resident = field.mid(4).toLongLong();
                } else if (field.startsWith(QLatin1String("stall-ms="))) {
                    moment.stallMs = field.mid(9).toDouble();
                } else if (field.startsWith(QLatin1String("stalls="))) {
                    moment.stalls = field.mid(7);
                } else {
                    moment.detail = field;
                }
            }
            m_moments.insert(fields.value(0), moment);
        }
    }

    QProcess m_process;
    long long m_launched = 0;
    QHash<QString, Moment> m_moments;
    QString m_errors;
};

// What one launch of the program measured.
struct Start {
    double setupMs = 0; // launch until its event loop first ran
    double libraryOpenMs = 0;
    double capturingMs = 0;
    double searchReadyMs = 0;
    double stallToCapturingMs = 0; // the longest stall of the main thread in the loop, until capturing
    double stallToReadyMs = 0;     // and until search was ready
    double firstChangeStallMs = 0;
    qint64 residentAtReady = 0;
    // Once the start is over: the first change is in, and what the program loads once capture runs (the
    // image plugins, a megabyte of code and tables) is loaded at every size. At 100 items search is ready
    // before capture runs, at 10,000 after, so the figure at search ready counts that megabyte per item.
    qint64 residentAfterStart = 0;
    QStringList stalls; // "<moment>: <ms since main>+<ms>,..." where a stall over 16 ms came before a moment

    void noteStalls(const char* name, const Moment& moment)
    {
        if (!moment.stalls.isEmpty()) {
            stalls << QStringLiteral("%1: %2").arg(QLatin1String(name), moment.stalls);
        }
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// "<median> <unit> (each run)"
QString runs(const std::vector<double>& values, QLatin1String unit = QLatin1String("ms"))
{
    QStringList each;
    for (double value : values) {
        each << QString::number(value, 'f', 0);
    }
    return QStringLiteral("%1 %2 (%3)")
        .arg(median(values), 6, 'f', 0)
        .arg(unit, each.join(QLatin1String(", ")));
}

void line(const char* what, const std::vector<double>& values, std::optional<double> target)
{
    const double value = median(values);
    if (target) {
        std::printf("  %-44s %s  target <= %.0f%s\n", what, qPrintable(runs(values)), *target,
                    value > *target ? " MISSED" : "");
    } else {
        std::printf("  %-44s %s\n", what, qPrintable(runs(values)));
    }
}

class StartBench {
public:
    StartBench(int runs, QString program) : m_runs(runs), m_program(std::move(program))
    {
        if (!m_root.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        // The program finds its disk key and device id in the keyring, as after any earlier start.
        const Services services = makeSystemServices();
        const SecureStorage secrets(services.secretStore);
        m_diskKey = VaultCrypto::randomKey();
        runUntilDone(secrets.write(QStringLiteral("diskKey"), m_diskKey));
        runUntilDone(secrets.write(QStringLiteral("deviceID"),
                                   QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()));
    }

    // The bare tray program's launch until its event loop ran, the median of the runs.
    double floorMs()
    {
        std::vector<double> launches;
        for (int run = 0; run < m_runs; ++run) {
            Launch floor(QStringLiteral(QUORVEL_START_FLOOR), QProcessEnvironment::systemEnvironment());
            launches.push_back(floor.await(QStringLiteral("loop")).atMs);
        }
        std::printf("floor: a bare Qt tray program\n");
        line("launch until its event loop runs", launches, std::nullopt);
        return median(launches);
    }

    std::vector<Start> measure(int items)
    {
        const QString written = m_root.filePath(QStringLiteral("library-%1").arg(items));
        bench::writeLibrary(written, m_diskKey, items);
        std::vector<Start> starts;
        for (int run = 0; run < m_runs; ++run) {
            starts.push_back(launchOnce(written, items, run));
        }
        return starts;
    }

private:
    // One launch over a fresh copy of the written library, until the first change has reached the panel.
    Start launchOnce(const QString& written, int items, int run)
    {
        const QString dataHome = m_root.filePath(QStringLiteral("data-%1-%2").arg(items).arg(run));
        copyFolder(written, QDir(dataHome).filePath(QStringLiteral("Quorvel")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_START_TRACE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);

        Launch program(m_program, environment);
        Start start;
        start.setupMs = program.await(QStringLiteral("loop")).atMs;
        start.libraryOpenMs = program.await(QStringLiteral("library-open")).atMs;
        start.capturingMs = program.await(QStringLiteral("capturing")).atMs;
        const Moment ready = program.await(QStringLiteral("search-ready"));
        if (ready.detail.toInt() < items) {
            throw std::runtime_error("the panel's search answered fewer items than the library holds");
        }
        start.searchReadyMs = ready.atMs;
        start.residentAtReady = ready.resident;
        // The longest stall until search was ready (and capturing, whichever came later): each moment reports
        // the longest since the one before.
        for (const char* name : {"library-open", "capturing", "search-ready"}) {
            const Moment moment = program.await(QString::fromLatin1(name));
            start.stallToReadyMs = std::max(start.stallToReadyMs, moment.stallMs);
            if (std::strcmp(name, "search-ready") != 0 || ready.atMs < start.capturingMs) {
                start.stallToCapturingMs = std::max(start.stallToCapturingMs, moment.stallMs);
            }
            start.noteStalls(name, moment);
        }
        // The panel comes up at start and has the keyboard: a copy is another program's once that program's
        // window is in front.
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        program.await(QStringLiteral("panel-hidden"));
        QWindow copier;
        copier.setTitle(QStringLiteral("The program that copies"));
        copier.resize(200, 100);
        copier.show();
        copier.requestActivate();
        // The program asks the window manager which window is in front: that one must be the copier's.
        const QByteArray copierId = QByteArray::number(qulonglong(copier.winId()), 16);
        spinUntil([&] {
            return copier.isActive() && runTool({QStringLiteral("xprop"), QStringLiteral("-root"),
                                                 QStringLiteral("_NET_ACTIVE_WINDOW")},
                                                {}, true)
                                            .contains("0x" + copierId);
        });
        copyWithXclip(QStringLiteral("text/plain"),
                      QStringLiteral("The first copy after the start").toUtf8());
        const Moment changed = program.await(QStringLiteral("first-change"));
        start.firstChangeStallMs = changed.stallMs;
        start.residentAfterStart = changed.resident;
        start.noteStalls("first-change", changed);
        QDir(dataHome).removeRecursively();
        return start;
    }

    static void copyFolder(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden)) {
            if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name))) {
                throw std::runtime_error("could not copy the library");
            }
        }
    }

    int m_runs;
    QString m_program;
    QTemporaryDir m_root;
    QString m_diskKey;
};

// The resident memory of the launches at the smallest size: the base of the memory figures.
struct BaseResident {
    qint64 atReady = 0;
    qint64 afterStart = 0;
};

void report(int items, const std::vector<Start>& starts, double floor, BaseResident base, int smallest)
{
    const bool targeted = items >= 100000;
    std::vector<double> setup, open, capturing, ready, capturingStall, stall, changeStall, perItem,
        perItemAfterStart;
    for (const Start& start : starts) {
        setup.push_back(start.setupMs);
        open.push_back(start.libraryOpenMs);
        capturing.push_back(start.capturingMs);
        ready.push_back(start.searchReadyMs);
        capturingStall.push_back(start.stallToCapturingMs);
        stall.push_back(start.stallToReadyMs);
        changeStall.push_back(start.firstChangeStallMs);
        perItem.push_back(double(start.residentAtReady - base.atReady) / (items - smallest));
        perItemAfterStart.push_back(double(start.residentAfterStart - base.afterStart) / (items - smallest));
    }
    std::printf("%d items in the library:\n", items);
    line("launch until the event loop runs", setup, std::nullopt);
    line("launch until the library is open", open, std::nullopt);
    line("launch until capturing", capturing, targeted ? std::optional(floor + 300) : std::nullopt);
    line("launch until search is ready", ready, targeted ? std::optional(floor + 600) : std::nullopt);
    line("longest main-thread stall until capturing", capturingStall,
         targeted ? std::optional(16.0) : std::nullopt);
    line("longest main-thread stall until search ready", stall,
         targeted ? std::optional(16.0) : std::nullopt);
    line("longest main-thread stall at the first change", changeStall,
         targeted ? std::optional(16.0) : std::nullopt);
    if (targeted) {
        for (size_t run = 0; run < starts.size(); ++run) {
            if (!starts[run].stalls.isEmpty()) {
                std::printf("    stalls over 16 ms in launch %zu (ms after main()+length): %s\n", run + 1,
                            qPrintable(starts[run].stalls.join(QLatin1String("; "))));
            }
        }
    }
    if (items > smallest) {
        // Bytes per item above the smallest library.
        const auto memory = [&](const char* when, const std::vector<double>& figures) {
            std::printf("  resident memory %-28s %s  target <= 800%s\n", when,
                        qPrintable(runs(figures, QLatin1String("B/item"))),
                        items >= 10000 && median(figures) > 800 ? " MISSED" : "");
        };
        memory("at search ready", perItem);
        memory("once the start is over", perItemAfterStart);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    int runs = 3;
    std::vector<int> sizes{10000, 100000};
    QString program = QStringLiteral(QUORVEL_PROGRAM);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--items") == 0) {
            sizes = {std::max(101, std::atoi(argv[i + 1]))};
        } else if (std::strcmp(argv[i], "--program") == 0) {
            program = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    try {
        StartBench bench(runs, program);
        std::printf("median of %d launches (each launch in brackets)\n", runs);
        const double floor = bench.floorMs();
        const int smallest = 100;
        const std::vector<Start> small = bench.measure(smallest);
        std::vector<double> atReady, afterStart;
        for (const Start& start : small) {
            atReady.push_back(double(start.residentAtReady));
            afterStart.push_back(double(start.residentAfterStart));
        }
        const BaseResident base{qint64(median(atReady)), qint64(median(afterStart))};
        report(smallest, small, floor, base, smallest);
        for (const int items : sizes) {
            report(items, bench.measure(items), floor, base, smallest);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "quorvel_start_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
