#include "app/SyncLoop.h"

#include "runtime/Sleep.h"
#include "runtime/Spawn.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

using std::chrono::seconds;

Pairing selfHostedPairing()
{
    return Pairing{QStringLiteral("https://relay.example.test"), QString(), QString(), std::nullopt};
}

Pairing hostedPairing()
{
    Pairing pairing = selfHostedPairing();
    pairing.apiKey = QStringLiteral("publishable");
    return pairing;
}

// Runs the loop against scripted sync results and records every step and every sleep it asks for. The
// sleeps only yield, so the loop turns as fast as the event loop; the test cancels it after the script.
struct LoopRun {
    struct Script {
        std::vector<bool> syncResults;
        std::vector<std::optional<Pairing>> pairings; // the pairing after each sync
    };

    static Task<bool> scriptedSync(std::shared_ptr<LoopRun> run, bool wait)
    {
        run->log << (wait ? QStringLiteral("sync(wait)") : QStringLiteral("sync"));
        const size_t turn = run->syncs++;
        co_return turn < run->script.syncResults.size() ? run->script.syncResults[turn] : false;
    }

    static Task<void> recordedSleep(std::shared_ptr<LoopRun> run, seconds delay)
    {
        run->log << QStringLiteral("sleep");
        run->sleeps.push_back(delay);
        co_await yieldNow();
        checkCancellation();
    }

    static Task<void> refresh(std::shared_ptr<LoopRun> run)
    {
        run->log << QStringLiteral("refresh");
        co_return;
    }

    static std::shared_ptr<LoopRun> start(Script script)
    {
        auto run = std::make_shared<LoopRun>();
        run->script = std::move(script);
        SyncLoop::Steps steps;
        steps.prune = [run] { run->log << QStringLiteral("prune"); };
        steps.sync = [run](bool wait) { return scriptedSync(run, wait); };
        steps.refreshFiles = [run] { return refresh(run); };
        steps.pairing = [run]() -> std::optional<Pairing> {
            const size_t turn = run->syncs - 1;
            return turn < run->script.pairings.size() ? run->script.pairings[turn] : std::nullopt;
        };
        steps.sleep = [run](seconds delay) { return recordedSleep(run, delay); };
        run->handle = spawn(SyncLoop::run(std::move(steps)));
        const size_t turns = run->script.syncResults.size();
        spinUntil([run, turns] { return run->sleeps.size() >= turns; });
        run->handle->cancel();
        spinUntil([run] { return run->handle->isDone(); });
        return run;
    }

    Script script;
    size_t syncs = 0;
    std::vector<seconds> sleeps;
    QStringList log;
    std::optional<TaskHandle> handle;
};

std::vector<seconds> firstSleeps(const LoopRun& run, size_t count)
{
    return std::vector<seconds>(run.sleeps.begin(), run.sleeps.begin() + qsizetype(count));
}

struct BackOffCase {
    const char* name;
    LoopRun::Script script;
    std::vector<seconds> sleeps;
    friend void PrintTo(const BackOffCase& c, std::ostream* out) { *out << c.name; }
};

class SyncLoopBackOff : public ::testing::TestWithParam<BackOffCase> {};

TEST_P(SyncLoopBackOff, SleepsFollowTheSyncResults)
{
    const BackOffCase& c = GetParam();
    auto run = LoopRun::start(c.script);
    EXPECT_EQ(firstSleeps(*run, c.sleeps.size()), c.sleeps);
}

const std::optional<Pairing> none;

INSTANTIATE_TEST_SUITE_P(
    Schedules, SyncLoopBackOff,
    ::testing::Values(
        // Without a pairing every sync fails: the sleep doubles from the 2 seconds before the first turn
        // and settles at one turn a minute.
        BackOffCase{"Unpaired",
                    {{false, false, false, false, false, false}, {}},
                    {seconds(4), seconds(8), seconds(16), seconds(32), seconds(60), seconds(60)}},
        // A hosted project pauses 15 seconds after a good sync; a failure doubles that pause, not the 2 s.
        BackOffCase{"HostedThenFailing",
                    {{true, false, false}, {hostedPairing(), hostedPairing(), hostedPairing()}},
                    {seconds(15), seconds(30), seconds(60)}},
        // A self-hosted relay pauses 2 seconds; a sync that works again (capture resumed) brings the pause
        // back at once.
        BackOffCase{
            "SelfHostedRecovers",
            {{false, false, true, false, true}, std::vector<std::optional<Pairing>>(5, selfHostedPairing())},
            {seconds(4), seconds(8), seconds(2), seconds(4), seconds(2)}},
        // A good sync that left no pairing (signed out meanwhile) pauses like a hosted project.
        BackOffCase{"SyncedWithoutPairing", {{true, false}, {none, none}}, {seconds(15), seconds(30)}}),
    [](const ::testing::TestParamInfo<BackOffCase>& info) { return info.param.name; });

TEST(SyncLoop, EachTurnPrunesSyncsWithLongPollRefreshesFilesThenSleeps)
{
    auto run = LoopRun::start({{false, true}, {none, none}});
    const QStringList turn{QStringLiteral("prune"), QStringLiteral("sync(wait)"), QStringLiteral("refresh"),
                           QStringLiteral("sleep")};
    ASSERT_GE(run->log.size(), 8);
    EXPECT_EQ(run->log.mid(0, 4), turn);
    EXPECT_EQ(run->log.mid(4, 4), turn);
}

TEST(SyncLoop, CancellingTheSleepEndsTheLoopWithoutAnotherTurn)
{
    auto run = LoopRun::start({{false}, {}});
    EXPECT_TRUE(run->handle->isDone());
    EXPECT_FALSE(run->handle->error()) << "a cancelled sleep is not an error";
    EXPECT_EQ(run->log.count(QStringLiteral("prune")), run->log.count(QStringLiteral("sleep")));
}

} // namespace
} // namespace quorvel
