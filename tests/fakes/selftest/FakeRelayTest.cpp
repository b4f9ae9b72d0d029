#include "fakes/FakeRelay.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// The scripted-fault test compares a recorded header with "Bearer room-token" written out, so a
// new value here needs the same change there.
const QString token = QStringLiteral("room-token");

struct Answer {
    int status = 0; // 0: no answer at all
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // -1 stands for an answer without an integer "seq", as in refusals and lost answers. Accepted
    // writes count from 1, so a match with a positive number also proves acceptance.
    qint64 seq() const { return json().value(u"seq").toInteger(-1); }
};

// Builds the body of a put or an expire. Without a mutationId the id is derived from the other
// arguments, so equal arguments count as a retry of one write and a changed blob or condition as a
// new write: ("a", "x") gives "a-x--1", and ("a", "tomb", 2) gives "a-tomb-2".
QByteArray mutation(const QString& id, const QString& blob, std::optional<qint64> expectedSeq = std::nullopt,
                    const QString& mutationId = {})
{
    QJsonObject object{{"id", id},
                       {"mutation", mutationId.isEmpty()
                                        ? id + "-" + blob + "-" + QString::number(expectedSeq.value_or(-1))
                                        : mutationId},
                       {"blob", blob}};
    if (expectedSeq) {
        object.insert("expectedSeq", *expectedSeq);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QList<qint64> seqsOf(const QJsonObject& page)
{
    QList<qint64> seqs;
    for (const QJsonValue& event : page.value(u"events").toArray()) {
        seqs.append(event.toObject().value(u"seq").toInteger());
    }
    return seqs;
}

class FakeRelayTest : public ::testing::Test {
protected:
    void SetUp() override { relay.start(); }

    httplib::Headers bearer(const QString& roomToken = token) const
    {
        if (roomToken.isEmpty()) {
            return {};
        }
        return {{"Authorization", "Bearer " + roomToken.toStdString()}};
    }

    // A broken connection leaves the httplib result empty, and dereferencing it would be invalid,
    // so that case becomes the default Answer.
    static Answer answerOf(const httplib::Result& result)
    {
        if (!result) {
            return {};
        }
        return {result->status, QByteArray::fromStdString(result->body)};
    }

    // A client per call means that no request reuses a connection closed by a scripted drop, and
    // that a poll on another thread shares nothing with a post. The read timeout of 20 seconds has
    // to exceed the longest long-poll limit set by a test, 10 seconds, or a waiting poll would
    // look like a dropped call.
    Answer post(const std::string& path, const QByteArray& body, const httplib::Headers& headers) const
    {
        httplib::Client client("127.0.0.1", relay.port());
        client.set_read_timeout(20);
        return answerOf(client.Post(path.c_str(), headers, body.toStdString(), "application/json"));
    }

    Answer post(const std::string& path, const QByteArray& body) const { return post(path, body, bearer()); }

    Answer get(const std::string& path, const httplib::Headers& headers) const
    {
        httplib::Client client("127.0.0.1", relay.port());
        client.set_read_timeout(20);
        return answerOf(client.Get(path.c_str(), headers));
    }

    Answer events(qint64 after, int wait = 0) const
    {
        return get("/v1/events?after=" + std::to_string(after) + "&wait=" + std::to_string(wait), bearer());
    }

    Answer rpc(const std::string& function, const QJsonObject& params, const httplib::Headers& headers) const
    {
        return post("/rest/v1/rpc/" + function, json(params), headers);
    }

    Answer rpc(const std::string& function, const QJsonObject& params) const
    {
        return rpc(function, params, {{"apikey", FakeRelay::defaultApiKey().toStdString()}});
    }

    // ASSERT_EQ leaves only this helper on failure, not the calling test, which then goes on
    // without a room.
    void openRoom() { ASSERT_EQ(post("/v1/room", "{}").status, 200); }

    FakeRelay relay;
};

TEST_F(FakeRelayTest, PutRecordsComeBackAsEventsInSeqOrder)
{
    openRoom();
    openRoom(); // creating again is harmless
    EXPECT_EQ(post("/v1/records", mutation("a", "blob-a")).seq(), 1);
    EXPECT_EQ(post("/v1/records", mutation("b", "blob-b")).seq(), 2);

    const Answer all = events(0);
    ASSERT_EQ(all.status, 200);
    const QJsonObject page = all.json();
    const QJsonArray list = page.value(u"events").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject(), (QJsonObject{{"id", "a"}, {"seq", 1}, {"blob", "blob-a"}}));
    EXPECT_EQ(list[1].toObject().value(u"id").toString(), "b");
    EXPECT_EQ(page.value(u"cursor").toInteger(), 2);
    EXPECT_FALSE(page.value(u"hasMore").toBool(true));

    EXPECT_EQ(get("/v1/events?after=0", bearer()).status, 200); // how a device joins: no wait given

    const QJsonObject rest = events(2).json();
    EXPECT_TRUE(rest.value(u"events").toArray().isEmpty());
    EXPECT_EQ(rest.value(u"cursor").toInteger(), 2);
    // A position beyond the head, as after a relay lost data, is answered with the head.
    EXPECT_EQ(events(40).json().value(u"cursor").toInteger(), 2);

    const auto room = relay.room(token);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->head, 2);
    EXPECT_EQ(room->bytes, 12);
}

TEST_F(FakeRelayTest, RefusesRequestsWithoutAKnownRoom)
{
    openRoom();
    struct Case {
        const char* name;
        Answer answer;
        int status;
    };
    // All requests are sent, in order, while this array is built. The loop only compares, and the
    // checks after it see the combined effect: no head moved and no room created.
    const Case cases[] = {
        {"put without token", post("/v1/records", mutation("a", "x"), {}), 401},
        {"put with unknown token", post("/v1/records", mutation("a", "x"), bearer("other")), 401},
        {"events with unknown token", get("/v1/events?after=0&wait=0", bearer("other")), 401},
        {"room without token", post("/v1/room", "{}", {}), 401},
        {"token without Bearer", post("/v1/records", mutation("a", "x"), {{"Authorization", "room-token"}}),
         401},
        {"unknown path", post("/v1/nothing", "{}"), 404},
        {"events by POST", post("/v1/events?after=0", "{}"), 405},
        {"body not JSON", post("/v1/records", "{nope"), 400},
        {"mutation without blob", post("/v1/records", json({{"id", "a"}, {"mutation", "m"}})), 400},
        {"expectedSeq as text",
         post("/v1/records", json({{"id", "a"}, {"mutation", "m"}, {"blob", "x"}, {"expectedSeq", "1"}})),
         400},
        {"after not a number", get("/v1/events?after=x&wait=0", bearer()), 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name;
    }
    EXPECT_EQ(relay.room(token)->head, 0);
    EXPECT_FALSE(relay.room("other"));
}

TEST_F(FakeRelayTest, ConditionalWritesRefuseAStaleRevision)
{
    openRoom();
    struct Case {
        const char* id;
        std::optional<qint64> expectedSeq;
        int status;
        qint64 seq;
    };
    const Case cases[] = {
        {"new", 3, 409, -1},           // an absent record counts as revision 0
        {"new", 0, 200, 1},            //
        {"new", 0, 409, -1},           // it is at 1 now
        {"new", 1, 200, 2},            //
        {"new", std::nullopt, 200, 3}, // unconditional
    };
    int step = 0;
    // The step number enters the blob and through it the mutation id. Rows two and three both
    // expect 0, so with equal blobs they would share an id and the third would be answered as a
    // repeat; "new-v1-0" and "new-v2-0" keep them apart.
    for (const Case& c : cases) {
        const Answer answer =
            post("/v1/records", mutation(c.id, "v" + QString::number(step++), c.expectedSeq));
        EXPECT_EQ(answer.status, c.status) << "step " << step;
        EXPECT_EQ(answer.seq(), c.seq) << "step " << step;
    }
    EXPECT_EQ(relay.room(token)->log.size(), 3);
}

// The write to "b" moves the head to 2, so the retry's answer of 1 must be the remembered seq of
// "m-1". The mutation id has to be recognized before the condition counts: "a" is already at 1,
// and expecting 0 would otherwise give 409.
TEST_F(FakeRelayTest, RepeatedMutationIdGetsItsFirstSeqWithoutANewEvent)
{
    openRoom();
    EXPECT_EQ(post("/v1/records", mutation("a", "one", 0, "m-1")).seq(), 1);
    EXPECT_EQ(post("/v1/records", mutation("b", "other")).seq(), 2);
    // The retry of a write whose answer was lost: its condition no longer holds, but it was applied.
    const Answer retry = post("/v1/records", mutation("a", "one", 0, "m-1"));
    EXPECT_EQ(retry.status, 200);
    EXPECT_EQ(retry.seq(), 1);
    EXPECT_EQ(relay.room(token)->head, 2);
    EXPECT_EQ(relay.room(token)->log.size(), 2);
}

// Five records take seqs 1 to 5 and the second write of "r1" takes 6. Compacted pages are then {2,
// 3}, {4, 5}, {6}, and those of the full log {1, 2}, {3, 4}, {5, 6}. The last of these is full yet
// says hasMore false, so page length does not tell whether more follows.
TEST_F(FakeRelayTest, PagesOfTheCompactedOrTheFullLog)
{
    struct Case {
        bool fullLog;
        QList<qint64> seqs;
        QList<bool> hasMore;
    };
    const Case cases[] = {
        {false, {2, 3, 4, 5, 6}, {true, true, false}}, // the overwritten first version of "r1" is gone
        {true, {1, 2, 3, 4, 5, 6}, {true, true, false}},
    };
    for (const Case& c : cases) {
        relay.reset();
        relay.setKeepFullLog(c.fullLog);
        relay.setPageSize(2);
        openRoom();
        for (int i = 1; i <= 5; ++i) {
            post("/v1/records", mutation("r" + QString::number(i), "x"));
        }
        post("/v1/records", mutation("r1", "newer"));

        QList<qint64> seqs;
        QList<bool> hasMore;
        qint64 cursor = 0;
        // Three pages are expected; the bound ends the loop should hasMore never turn false.
        for (int page = 0; page < 5; ++page) {
            const QJsonObject answer = events(cursor).json();
            const QList<qint64> pageSeqs = seqsOf(answer);
            seqs.append(pageSeqs);
            hasMore.append(answer.value(u"hasMore").toBool());
            ASSERT_FALSE(pageSeqs.isEmpty());
            EXPECT_EQ(answer.value(u"cursor").toInteger(), pageSeqs.last());
            cursor = answer.value(u"cursor").toInteger();
            if (!hasMore.last()) {
                break;
            }
        }
        EXPECT_EQ(seqs, c.seqs) << "full log " << c.fullLog;
        EXPECT_EQ(hasMore, c.hasMore) << "full log " << c.fullLog;
    }
}

TEST_F(FakeRelayTest, LongPollEndsEarlyOnANewEventOrAtItsLimit)
{
    openRoom();
    relay.setLongPollLimit(10s); // were the poll not woken, it would come back empty only after this
    // The poll blocks while the post is sent, so it needs its own thread. If an assertion returns
    // early, the future's destructor waits for the thread, and the lambda cannot outlive the
    // captured fixture.
    auto poll = std::async(std::launch::async, [this] { return events(0, 25); });
    // The poll must have reached the relay before the post. Otherwise the event could already be
    // in the log and the poll would answer at once, without having waited.
    ASSERT_TRUE(relay.waitForCalls("/v1/events", 1, 5s));
    EXPECT_EQ(post("/v1/records", mutation("a", "x")).seq(), 1);
    const Answer woken = poll.get();
    EXPECT_EQ(seqsOf(woken.json()), QList<qint64>{1});

    relay.setLongPollLimit(50ms);
    const QJsonObject quiet = events(1, 25).json();
    EXPECT_TRUE(quiet.value(u"events").toArray().isEmpty());
    EXPECT_EQ(quiet.value(u"cursor").toInteger(), 1);
}

// The room limit counts current blobs only: 60 + 60 exceeds 100, but replacing the 60 of "a" with
// 90 fits because the old version no longer counts. That overwrite puts "a" at seq 2, so an expire
// expecting 1 is stale and one expecting 2 applies.
TEST_F(FakeRelayTest, QuotaRefusesPutsButExpireFreesSpace)
{
    openRoom();
    relay.setRoomByteLimit(100);
    const QString sixty(60, u'a');
    EXPECT_EQ(post("/v1/records", mutation("a", sixty)).seq(), 1);
    EXPECT_EQ(post("/v1/records", mutation("b", sixty)).status, 507);
    // An overwrite counts only the new version.
    EXPECT_EQ(post("/v1/records", mutation("a", QString(90, u'b'))).seq(), 2);

    EXPECT_EQ(post("/v1/expire", mutation("a", "tomb")).status, 400); // an expire must be conditional
    EXPECT_EQ(post("/v1/expire", mutation("a", "tomb", 1)).status, 409);
    EXPECT_EQ(post("/v1/expire", mutation("a", "tomb", 2)).seq(), 3);
    // "tomb" replaced the 90, so 4 bytes remain. Adding 60 for "b" makes 64, and another 60 for
    // "c" would make 124, which is refused.
    EXPECT_EQ(relay.room(token)->bytes, 4);
    EXPECT_EQ(post("/v1/records", mutation("b", sixty)).seq(), 4);
    // Full again: an expire still applies.
    EXPECT_EQ(post("/v1/records", mutation("c", sixty)).status, 507);
    EXPECT_EQ(post("/v1/expire", mutation("b", "tomb", 4)).seq(), 5);

    // The blob limit is inclusive and has its own status: 11 characters get 413 rather than the
    // 507 of a full room, and 10 pass.
    relay.setMaxBlobBytes(10);
    EXPECT_EQ(post("/v1/records", mutation("d", QString(11, u'x'))).status, 413);
    EXPECT_EQ(post("/v1/records", mutation("d", QString(10, u'x'))).seq(), 6);
}

TEST_F(FakeRelayTest, DevicesAreKeptPerRoom)
{
    openRoom();
    const QJsonObject device{{"id", "dev-1"}, {"platform", "linux"}, {"token", "push"}};
    EXPECT_EQ(post("/v1/devices", json(device)).status, 200);
    // This body repeats the known id but lacks platform and token. It is refused as a whole, so
    // the stored device keeps its values.
    EXPECT_EQ(post("/v1/devices", json({{"id", "dev-1"}})).status, 400);
    const auto room = relay.room(token);
    ASSERT_EQ(room->devices.size(), 1);
    EXPECT_EQ(room->devices[0].platform, "linux");
    EXPECT_EQ(room->devices[0].token, "push");
}

TEST_F(FakeRelayTest, HostedFunctionsShareTheModelAndCheckTheKey)
{
    const std::string key = FakeRelay::defaultApiKey().toStdString();
    const QJsonObject roomCall{{"p_token", token}};
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    // The rows answered 204 also create the room used by the rest of the test. A bearer passes
    // only when it equals the apikey; the room token travels as p_token instead.
    const Case keyCases[] = {
        {"no apikey", {}, 401},
        {"wrong apikey", {{"apikey", "sb_publishable_other"}}, 401},
        {"bearer that is not the key", {{"apikey", key}, {"Authorization", "Bearer room-token"}}, 401},
        {"apikey alone", {{"apikey", key}}, 204},
        {"apikey and itself as bearer", {{"apikey", key}, {"Authorization", "Bearer " + key}}, 204},
    };
    for (const Case& c : keyCases) {
        const Answer answer = rpc("quorvel_room", roomCall, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 401) {
            EXPECT_TRUE(answer.json().value(u"code").isString()) << c.name;
        }
    }

    const QJsonObject record = QJsonDocument::fromJson(mutation("a", "blob-a")).object();
    EXPECT_EQ(rpc("quorvel_put", {{"p_token", token}, {"p_record", record}}).seq(), 1);
    EXPECT_EQ(post("/v1/records", mutation("b", "blob-b")).seq(), 2); // the same room, self-hosted
    const QJsonObject page = rpc("quorvel_events", {{"p_token", token}, {"p_after", 1}}).json();
    EXPECT_EQ(seqsOf(page), QList<qint64>{2});

    const QJsonObject tomb = QJsonDocument::fromJson(mutation("a", "tomb", 1)).object();
    EXPECT_EQ(rpc("quorvel_expire", {{"p_token", token}, {"p_record", tomb}}).seq(), 3);
    const Answer repeat = rpc("quorvel_expire", {{"p_token", token}, {"p_record", tomb}});
    EXPECT_EQ(repeat.seq(), 3) << "a repeated mutation id answers its first seq";
    // The new blob gives the id "a-tomb2-1" instead of "a-tomb-1", so this is a fresh write and
    // not a repeat. It expects 1 while "a" is at 3, hence the 409.
    const QJsonObject stale = QJsonDocument::fromJson(mutation("a", "tomb2", 1)).object();
    EXPECT_EQ(rpc("quorvel_put", {{"p_token", token}, {"p_record", stale}}).status, 409);

    const QJsonObject device{{"id", "dev-1"}, {"platform", "linux"}, {"token", "push"}};
    EXPECT_EQ(rpc("quorvel_device", {{"p_token", token}, {"p_device", device}}).status, 204);
    EXPECT_EQ(relay.room(token)->devices.size(), 1);

    relay.setMaxBlobBytes(3);
    const QJsonObject large = QJsonDocument::fromJson(mutation("c", "blob-c")).object();
    const Answer tooLarge = rpc("quorvel_put", {{"p_token", token}, {"p_record", large}});
    EXPECT_EQ(tooLarge.status, 400);
    EXPECT_EQ(tooLarge.json().value(u"code").toString(), "PT400");
    EXPECT_EQ(rpc("quorvel_room", {{"p_token", token}, {"p_body", "{}"}}).status, 404); // no such signature
    // An unknown parameter name, such as p_wait here, makes the function itself unknown and gives
    // 404, while a known name with a value of the wrong type, p_after as text below, gives 400.
    EXPECT_EQ(rpc("quorvel_events", {{"p_token", token}, {"p_after", 0}, {"p_wait", 25}}).status, 404);
    EXPECT_EQ(rpc("quorvel_events", {{"p_token", "other"}, {"p_after", 0}}).status, 401);
    EXPECT_EQ(rpc("quorvel_events", {{"p_token", token}, {"p_after", "0"}}).status, 400);
}

// failNext covers the coming calls to a path, while failCall picks one by its number, counted from
// 1 over all calls to that path, faulted ones included. Calls 1 and 2 get 500, 3 works, 4 is
// dropped, 5 is delayed and 6 breaks off.
TEST_F(FakeRelayTest, ScriptedFaultsTakeThePlaceOfChosenCalls)
{
    openRoom();
    relay.failNext("/v1/records", FakeFault::status(500, "{}"), 2);
    relay.failCall("/v1/records", 4, FakeFault::drop());
    relay.failCall("/v1/records", 5, FakeFault::delayed(20ms));
    relay.failCall("/v1/records", 6, FakeFault::dropMidAnswer());
    EXPECT_EQ(post("/v1/records", mutation("a", "x")).status, 500);
    EXPECT_EQ(post("/v1/records", mutation("a", "x")).status, 500);
    EXPECT_EQ(post("/v1/records", mutation("a", "x")).seq(), 1);
    EXPECT_EQ(post("/v1/records", mutation("b", "x")).status, 0); // dropped: no answer at all
    EXPECT_EQ(post("/v1/records", mutation("b", "x")).seq(), 2);  // delayed, then answered normally
    EXPECT_EQ(post("/v1/records", mutation("c", "x")).status, 0); // cut off after the status line
    // Only "a" and "b" were applied; the cut-off write of "c" did not move the head.
    EXPECT_EQ(relay.room(token)->head, 2);

    relay.failNext("/v1/events", FakeFault::invalidJson());
    relay.failNext("/v1/events", FakeRelay::stuckCursorPage());
    relay.failNext("/v1/events", FakeRelay::badEventPage());
    relay.failNext("/v1/events", FakeRelay::hostedError(500, "57014", "statement timeout"));
    EXPECT_TRUE(QJsonDocument::fromJson(events(0).body).isNull());
    // The page echoes the requested position 7 and still claims more, so a client that simply
    // follows hasMore would ask for it forever.
    const QJsonObject stuck = events(7).json();
    EXPECT_EQ(stuck.value(u"cursor").toInteger(), 7);
    EXPECT_TRUE(stuck.value(u"hasMore").toBool());
    EXPECT_TRUE(events(0).json().value(u"events").toArray()[0].toObject().value(u"seq").isString());
    const Answer timeout = events(0);
    EXPECT_EQ(timeout.status, 500);
    EXPECT_EQ(timeout.json().value(u"code").toString(), "57014");
    EXPECT_EQ(seqsOf(events(0).json()), (QList<qint64>{1, 2})); // the script is used up

    // Dropped and cut-off calls are recorded too, with status -1. Paths match without the query,
    // which target keeps, and header names are found in any case.
    const QList<FakeRequest> puts = relay.requests("/v1/records");
    ASSERT_EQ(puts.size(), 6);
    EXPECT_EQ(puts[0].method, "POST");
    EXPECT_EQ(puts[0].header("authorization"), "Bearer room-token");
    EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
    EXPECT_EQ(puts[2].body, mutation("a", "x"));
    EXPECT_EQ(puts[2].status, 200);
    EXPECT_EQ(puts[3].status, -1);
    EXPECT_EQ(puts[5].status, -1);
    EXPECT_EQ(relay.requests("/v1/events")[1].target, "/v1/events?after=7&wait=0");
    EXPECT_EQ(relay.requests("/v1/events")[1].query.queryItemValue("after"), "7");
}

TEST_F(FakeRelayTest, ResetForgetsRoomsLogAndScript)
{
    openRoom();
    relay.putRecord(token, "a", "x");
    relay.failNext("/v1/events", FakeFault::status(500));
    relay.reset();
    EXPECT_FALSE(relay.room(token));
    // These checks must come before the next openRoom(), which records a call of its own. The
    // final 200 shows that the queued 500 is gone as well.
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_EQ(relay.callCount("/v1/room"), 0);
    openRoom();
    EXPECT_EQ(events(0).status, 200);
}

} // namespace
