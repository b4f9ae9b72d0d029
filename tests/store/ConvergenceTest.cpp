// A randomised run of two or three devices against one relay: captures, renames, deletions, offline
// periods, restarts and relay faults (dropped and cut answers, lost answers, 409 and 500) in an order drawn
// from a seed. Afterwards, with the relay healthy, every device must hold the same library, and every
// acknowledged item must still be there in one of its acknowledged states.
//
// The seeds come from QUORVEL_CONVERGENCE_SEEDS ("7", "1,5,9" or "1-300"); a few by default. A failing seed
// is printed with the line that replays it.

#include "StoreTestSupport.h"

#include "runtime/Network.h"

#include <QDir>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Plays a random script of edits and faults on several stores that share one fake relay, then
// checks that they agree. The test body builds a fresh ConvergenceRun for each seed and calls
// play(), settle() and check() in that order. While playing, only writes whose task reported
// success enter m_acknowledged and m_lastTitle, and check() measures the final libraries against
// those two maps. Every random choice comes from the single generator in m_random, so adding,
// removing or reordering a draw changes the script that an existing seed stands for.
QList<quint32> seedsToRun()
{
    const QString spec = qEnvironmentVariable("QUORVEL_CONVERGENCE_SEEDS", QStringLiteral("1-4"));
    QList<quint32> seeds;
    for (const QString& part : spec.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(u'-');
        const quint32 first = range.first().toUInt();
        // A part without a dash is a range of one: "7" gives first 7 and last 7, while "1-4" adds
        // 1, 2, 3 and 4.
        const quint32 last = range.size() > 1 ? range.at(1).toUInt() : first;
        for (quint32 seed = first; seed <= last; ++seed) {
            seeds.append(seed);
        }
    }
    return seeds;
}

// What a device acknowledged for one item: the titles it stored and whether a deletion was stored.
struct Acknowledged {
    // Starts with the empty title because a captured item has none; check() maps a missing title
    // to the same empty string, so an item that was never renamed passes.
    std::set<QString> titles{QString()};
    bool deleted = false;
    // Indexes of the devices with a stored write to this item. With exactly one, no other
    // acknowledged edit competes, and check() can demand the last title.
    std::set<int> writers;
};

// One device: its folder and keys outlive restarts; its transport fails while it is offline.
struct Member {
    std::unique_ptr<Device> device;
    // Shared with the transport lambda, so flipping the flag reaches a transport that the store
    // already holds, and moving the Member into the vector does not break the link.
    std::shared_ptr<bool> offline = std::make_shared<bool>(false);

    static RelayTransport transport(const FakeRelay& relay, std::shared_ptr<bool> offline)
    {
        RelayTransport online = fakeRelayTransport(relay);
        return [online, offline](QString path, std::optional<QByteArray> body,
                                 Pairing config) -> Task<QByteArray> {
            // Read at each request, not when the transport is made. The lambda is no coroutine
            // itself, so the error leaves the call directly instead of through the returned task.
            if (*offline) {
                throw TransportError(QStringLiteral("Host unreachable"), QNetworkReply::HostNotFoundError,
                                     false);
            }
            return online(std::move(path), std::move(body), std::move(config));
        };
    }
};

class ConvergenceRun {
public:
    ConvergenceRun(quint32 seed) : m_random(seed)
    {
        m_relay.setLongPollLimit(20ms);
        m_relay.start();
        m_relay.createRoom(m_pairing.token);
        // Gives 2 or 3 devices, and is the first draw from the seed.
        const int devices = 2 + int(m_random() % 2);
        for (int i = 0; i < devices; ++i) {
            Member member;
            member.device = std::make_unique<Device>(m_pairing, Member::transport(m_relay, member.offline));
            m_members.push_back(std::move(member));
        }
    }
    ~ConvergenceRun()
    {
        // The stores finish their work while the relay still answers. m_members is declared after
        // m_relay, so the stores are also destroyed before the relay object.
        for (Member& member : m_members) {
            waitUntilIdle(*member.device->store);
        }
        m_relay.stop();
    }

    void play(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const int device = int(m_random() % m_members.size());
            // The limits below are cumulative: 25% capture, 13% rename, 8% remove, 24% sync, 8%
            // offline switch, 7% restart and 15% fault. A roll of 40 is past 38 but under 46, so
            // it removes an item.
            const quint32 roll = m_random() % 100;
            if (roll < 25) {
                capture(device);
            } else if (roll < 38) {
                renameSome(device);
            } else if (roll < 46) {
                removeSome(device);
            } else if (roll < 70) {
                // The outcome is not checked, as the device may be offline or run into an injected
                // fault.
                m_members[device].device->sync();
            } else if (roll < 78) {
                *m_members[device].offline = !*m_members[device].offline;
            } else if (roll < 85) {
                restart(device);
            } else {
                injectFault();
            }
        }
    }

    // With the relay healthy and every device online: rounds of syncs until nothing is queued anywhere and
    // every device holds what the others hold.
    void settle()
    {
        // Faults queued by injectFault() may still be unused and would otherwise hit the syncs
        // below.
        m_relay.clearFaults();
        for (Member& member : m_members) {
            *member.offline = false;
        }
        // One round may not do: device 0 syncs before device 1 has sent its changes and sees them
        // only in the next round. After ten rounds the loop gives up and check() reports the
        // difference.
        for (int round = 0; round < 10 && !settled(); ++round) {
            for (Member& member : m_members) {
                member.device->sync();
            }
        }
    }

    void check() const
    {
        const ClipList& reference = m_members.front().device->store->clips();
        for (const Member& member : m_members) {
            EXPECT_EQ(member.device->store->pendingCount(), 0);
            EXPECT_EQ(member.device->store->clips(), reference) << "the devices hold different libraries";
        }
        std::map<QString, QString> finalTitles;
        for (const Clip& clip : reference) {
            finalTitles[clip.id] = clip.title().value_or(QString());
        }
        for (const auto& [id, acknowledged] : m_acknowledged) {
            const auto found = finalTitles.find(id);
            // A missing item needs an acknowledged deletion. The reverse is no failure: a deleted
            // item may still be present, provided its title is one that was stored.
            if (found == finalTitles.end()) {
                EXPECT_TRUE(acknowledged.deleted) << "an acknowledged item was lost: " << id.toStdString();
                continue;
            }
            EXPECT_TRUE(acknowledged.titles.count(found->second))
                << "an item ended in a state nobody stored: " << id.toStdString();
            // If device 0 alone stored "title 5" and then "title 9", only "title 9" passes; with a
            // second writer either could win. The lookup finds an entry, since capture and rename
            // fill both maps and a removal sets deleted.
            if (acknowledged.writers.size() == 1 && !acknowledged.deleted) {
                EXPECT_EQ(found->second, m_lastTitle.at(id)) << "the only writer's last edit was lost";
            }
        }
    }

private:
    bool settled() const
    {
        const ClipList& reference = m_members.front().device->store->clips();
        return std::all_of(m_members.begin(), m_members.end(), [&](const Member& member) {
            return member.device->store->pendingCount() == 0 && member.device->store->clips() == reference;
        });
    }

    // The reference ends with restart(), which destroys the store, so don't keep it across steps.
    ClipboardStore& store(int device) { return *m_members[device].device->store; }

    // Returns a copy, which stays valid when an edit changes the list. An empty library uses up no
    // draw, so later choices depend on what the device holds.
    std::optional<Clip> pick(int device)
    {
        const ClipList& clips = store(device).clips();
        if (clips.isEmpty()) {
            return std::nullopt;
        }
        return clips.at(int(m_random() % clips.size()));
    }

    void capture(int device)
    {
        // The counter makes the text unique in the run, which lets the loop below find the new
        // item's id by its text.
        const QString text = QStringLiteral("item %1").arg(++m_counter);
        if (!runUntilDone(store(device).add(text, std::nullopt, QStringLiteral("Tests"), std::nullopt, false,
                                            std::nullopt))) {
            return;
        }
        for (const Clip& clip : store(device).clips()) {
            if (clip.text == text) {
                m_acknowledged[clip.id].writers.insert(device);
                m_lastTitle[clip.id] = QString();
            }
        }
    }

    void renameSome(int device)
    {
        const std::optional<Clip> item = pick(device);
        if (!item) {
            return;
        }
        const QString title = QStringLiteral("title %1").arg(++m_counter);
        if (runUntilDone(store(device).edits().rename(*item, title))) {
            // Creates the entry if the item's capture was not acknowledged. Earlier titles stay in
            // the set, because a competing edit may let one of them win.
            Acknowledged& acknowledged = m_acknowledged[item->id];
            acknowledged.titles.insert(title);
            acknowledged.writers.insert(device);
            m_lastTitle[item->id] = title;
        }
    }

    void removeSome(int device)
    {
        const std::optional<Clip> item = pick(device);
        if (item && runUntilDone(store(device).edits().remove(*item))) {
            m_acknowledged[item->id].deleted = true;
            m_acknowledged[item->id].writers.insert(device);
        }
    }

    void restart(int device)
    {
        Member& member = m_members[device];
        // Work still running would use the store that the next line destroys.
        waitUntilIdle(*member.device->store);
        member.device->store.reset(); // the folder takes one store at a time
        // Same folder, key and offline flag: the library is read back, and a device that was
        // offline stays offline.
        member.device->store = openStore(member.device->folder.path(), member.device->diskKey, m_pairing,
                                         Member::transport(m_relay, member.offline), member.device->services);
    }

    void injectFault()
    {
        const QString path = m_random() % 2 ? QStringLiteral("/v1/events") : QStringLiteral("/v1/records");
        const FakeFault faults[] = {FakeFault::drop(), FakeFault::dropMidAnswer(), FakeFault::lostAnswer(),
                                    FakeFault::status(409, R"({"error":"conflict"})"),
                                    FakeFault::status(500, R"({"error":"down"})")};
        // The fault waits for the next request to that path, whichever device sends it.
        m_relay.failNext(path, faults[m_random() % std::size(faults)]);
    }

    // The standard fixes this generator's output, and plain remainders are used instead of
    // distributions, whose results differ between libraries.
    std::mt19937 m_random;
    FakeRelay m_relay;
    Pairing m_pairing = makePairing();
    std::vector<Member> m_members;
    std::map<QString, Acknowledged> m_acknowledged;
    std::map<QString, QString> m_lastTitle;
    int m_counter = 0;
};

TEST(StoreConvergence, DevicesAgreeAndKeepEveryAcknowledgedChangeWhateverTheRelayDoes)
{
    for (const quint32 seed : seedsToRun()) {
        SCOPED_TRACE(QStringLiteral("seed %1; replay with QUORVEL_CONVERGENCE_SEEDS=%1 "
                                    "scripts/convergence")
                         .arg(seed)
                         .toStdString());
        ConvergenceRun run(seed);
        run.play(40);
        run.settle();
        run.check();
        // HasFailure() stays true for the rest of the test, so going on would blame later seeds
        // too.
        if (HasFailure()) {
            std::cerr << "Convergence failed for seed " << seed << '\n';
            return;
        }
    }
}

} // namespace
} // namespace quorvel
