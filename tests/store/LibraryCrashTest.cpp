// A writer killed with SIGKILL at random points of its captures, edits, bulk removals and journal folds
// loses no change it acknowledged: the library opens after every kill with each acknowledged change, or
// the change that was under way for that record. QUORVEL_CRASH_ROUNDS sets the number of kills (200 by
// default; scripts/crash-test runs thousands); a writer whose disk fails now and then is killed a quarter
// as often (half of the time right after a refusal), and no change the store refused may show after a
// kill either, but for one the store said may still show.

#include "store/LibraryFile.h"

#include "records/VaultCrypto.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

QString stateOf(const Clip& record)
{
    return record.deleted ? QStringLiteral("removed")
                          : record.text + QLatin1Char('|') + record.categoryID().value_or(QString());
}

// The writer as a child process whose standard output is a pipe to us.
class Writer {
public:
    Writer(const QString& folder, const QString& key, unsigned seed, bool failing)
    {
        int pipe[2];
        // Not inherited by the writers of the other folders, which would keep this pipe open past a kill.
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const QByteArray program = QUORVEL_CRASH_WRITER;
        const QByteArray where = folder.toLocal8Bit();
        const QByteArray secret = key.toLatin1();
        const QByteArray number = QByteArray::number(seed);
        m_child = ::fork();
        if (m_child == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::execl(program.constData(), program.constData(), where.constData(), secret.constData(),
                    number.constData(), failing ? "failing" : static_cast<char*>(nullptr),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        m_output = ::fdopen(pipe[0], "r");
    }
    ~Writer()
    {
        kill();
        std::fclose(m_output);
    }
    // The next line it reported; empty when it ended.
    QByteArray nextLine()
    {
        char* line = nullptr;
        size_t capacity = 0;
        const ssize_t length = ::getline(&line, &capacity, m_output);
        QByteArray text = length > 0 ? QByteArray(line, length).chopped(1) : QByteArray();
        std::free(line);
        return text;
    }
    void kill()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            int status = 0;
            ::waitpid(m_child, &status, 0);
            m_child = -1;
        }
    }

private:
    pid_t m_child = -1;
    FILE* m_output = nullptr;
};

// One folder's run: `rounds` writers started and killed one after the other, each kill followed by a check of
// the library. Returns the acknowledged changes it checked; a failure ends the run early.
int killRepeatedly(unsigned seed, int rounds, bool failing)
{
    // A lane runs on a thread of its own, where the test's trace does not reach.
    SCOPED_TRACE(testing::Message() << "lane seed " << seed);
    std::mt19937 random(seed);
    QTemporaryDir folder;
    const QString key = VaultCrypto::randomKey();
    QHash<QString, QString> acknowledged;  // id -> state
    QHash<QString, QSet<QString>> refused; // states the store refused, which must never show
    // States refused since the last acknowledged change whose refusal said they may still show: a failing
    // disk kept their bytes in the journal (the cut, the copy and the whole write after it all failed). The
    // next write is a whole one, and it lands before any later change is acknowledged; once one is, the
    // refused change must never show. Any other refusal is checked from the moment it is told.
    QHash<QString, QSet<QString>> settling;
    int changes = 0;
    for (int round = 0; round < rounds; ++round) {
        QHash<QString, QSet<QString>> underWay; // changes started and not acknowledged
        {
            Writer writer(folder.path(), key, random(), failing);
            // Killed after a random number of reports: in the middle of the next change, a fold, or a start.
            // What it reported before it died, read or not yet, counts.
            // A failing writer's refusals are checked only once a bulk removal has been reported (some
            // thirty lines): it lives longer.
            int lines = 1 + int(random() % (failing ? 48 : 16));
            for (int line = 0;; ++line) {
                if (line == lines) {
                    writer.kill();
                }
                const QByteArray report = writer.nextLine();
                if (report.isEmpty()) {
                    if (line < lines) {
                        ADD_FAILURE() << "the writer ended on its own, kill " << round;
                        return changes;
                    }
                    break;
                }
                const QList<QByteArray> parts = report.split(' ');
                const QString id = QString::fromUtf8(parts.value(1));
                const QString state = QString::fromUtf8(report.mid(parts[0].size() + id.size() + 2));
                if (parts[0] == "W") {
                    underWay[id].insert(state);
                } else if (parts[0] == "R" || parts[0] == "K") {
                    underWay[id].remove(state);
                    refused[id].insert(state);
                    if (parts[0] == "K") {
                        settling[id].insert(state);
                    }
                    // Half of the time the kill comes right after a refusal, before the next change is
                    // written over what the refused one left.
                    if (line < lines && random() % 2 == 0) {
                        lines = line + 1;
                    }
                } else {
                    settling.clear();
                    acknowledged[id] = state;
                    underWay.remove(id);
                    refused[id].remove(state);
                    ++changes;
                }
            }
        }

        std::optional<Snapshot> library;
        try {
            LibraryFile file(folder.path(), key);
            library = file.read();
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "kill " << round << ": the library did not open: " << failure.what();
            return changes;
        }
        QHash<QString, QString> stored;
        if (library) {
            for (const Clip& record : library->clips) {
                stored.insert(record.id, stateOf(record));
            }
        }
        // A refused change the disk kept came back: it is the library's now.
        for (auto it = settling.cbegin(); it != settling.cend(); ++it) {
            const auto found = stored.constFind(it.key());
            if (found != stored.cend() && it.value().contains(*found)) {
                acknowledged.insert(it.key(), *found);
            }
        }
        for (auto it = acknowledged.begin(); it != acknowledged.end(); ++it) {
            const QString found = stored.value(it.key(), QStringLiteral("missing"));
            if (found != it.value()) {
                if (!underWay.value(it.key()).contains(found)) {
                    ADD_FAILURE() << "kill " << round << ": " << it.key().toStdString() << " acknowledged as "
                                  << it.value().toStdString() << ", found " << found.toStdString();
                    return changes;
                }
                it.value() = found; // the change under way had landed
            }
        }
        for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
            const auto found = stored.constFind(it.key());
            if (found != stored.cend() && it.value().contains(*found) &&
                acknowledged.value(it.key()) != *found) {
                ADD_FAILURE() << "kill " << round << ": " << it.key().toStdString() << " shows "
                              << found->toStdString() << ", a change the store refused";
                return changes;
            }
        }
        for (auto it = underWay.cbegin(); it != underWay.cend(); ++it) {
            if (!acknowledged.contains(it.key()) && stored.contains(it.key())) {
                acknowledged.insert(it.key(), stored.value(it.key()));
            }
        }
    }
    return changes;
}

// Kills `rounds` writers in four folders side by side: the writers mostly wait for the disk, so they overlap
// well.
void killInLanes(int rounds, bool failing)
{
    const unsigned seed = qEnvironmentVariableIsSet("QUORVEL_CRASH_SEED")
                              ? qEnvironmentVariable("QUORVEL_CRASH_SEED").toUInt()
                              : std::random_device()();
    SCOPED_TRACE(testing::Message() << "QUORVEL_CRASH_SEED=" << seed);
    constexpr int lanes = 4;
    std::vector<std::future<int>> runs;
    for (int lane = 0; lane < lanes; ++lane) {
        runs.push_back(std::async(std::launch::async, killRepeatedly, seed + unsigned(lane),
                                  rounds / lanes + (lane < rounds % lanes ? 1 : 0), failing));
    }
    int changes = 0;
    for (auto& run : runs) {
        changes += run.get();
    }
    std::printf("%d kills%s, %d acknowledged changes checked\n", rounds, failing ? " of a failing disk" : "",
                changes);
}

int rounds()
{
    return qEnvironmentVariableIsSet("QUORVEL_CRASH_ROUNDS")
               ? qEnvironmentVariableIntValue("QUORVEL_CRASH_ROUNDS")
               : 200;
}

TEST(LibraryCrash, AWriterKilledAtRandomPointsLosesNoAcknowledgedChange)
{
    killInLanes(rounds(), false);
}

// About one file call in twelve fails: refused changes are taken back, and the writer reports only what the
// store acknowledged (a refused bulk removal included).
TEST(LibraryCrash, AWriterOnAFailingDiskKilledAtRandomPointsLosesNothingAndGetsNothingBack)
{
    killInLanes(std::max(rounds() / 4, 4), true);
}

} // namespace
} // namespace quorvel
