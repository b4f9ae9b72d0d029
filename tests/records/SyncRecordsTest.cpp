/*
 * Checks how sync records are written to JSON and read back: pending mutations, pages of remote
 * events and the snapshot of a whole library. Each group encodes records, decodes them and
 * compares the fields, then feeds in malformed texts that must raise JsonError. Large integers run
 * through all three groups because a sequence number that changed by one would still look
 * plausible. A record is refused as a whole when a nested part is bad.
 */
#include "records/EventPage.h"
#include "records/Mutation.h"
#include "records/RemoteEvent.h"
#include "records/Snapshot.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Also used inside larger texts, so it has to stay a single complete object. It carries no
// optional members.
const char* clipJson =
    R"({"id":"c1","text":"t","source":"s","created":1,"modified":2,"pinned":false,"deleted":false})";

// The argument is spliced in unchanged and must be a whole JSON array, brackets included. The
// other members are valid, so the clips alone decide whether the text is accepted.
QByteArray withClips(const char* clips)
{
    return QByteArray(R"({"clips":)") + clips + R"(,"pending":[],"cursor":3,"revisions":{}})";
}

} // namespace

TEST(Mutation, MakeDrawsAFreshMutationIdAndWritesNoSequence)
{
    const Mutation first = Mutation::make(QStringLiteral("c1"), QStringLiteral("blob"));
    const Mutation second = Mutation::make(QStringLiteral("c1"), QStringLiteral("blob"));
    // 36 characters is the length of a hyphenated UUID without braces.
    EXPECT_EQ(first.mutation.size(), 36);
    EXPECT_EQ(first.mutation, first.mutation.toLower());
    EXPECT_NE(first.mutation, second.mutation);
    const QJsonObject json = toJson(first);
    // QJsonObject returns its keys sorted. The two expected sequence numbers are unset here and
    // must be left out, not written as null.
    EXPECT_EQ(json.keys(), (QStringList{"blob", "id", "mutation"}));
}

TEST(Mutation, SequenceNumbersRoundTripExactlyAndZeroIsWritten)
{
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; passing
    // through one would give 9007199254740992. Zero checks that a set value is not mistaken for an
    // unset one.
    for (qint64 seq : {qint64(0), qint64(9007199254740993LL), std::numeric_limits<qint64>::max()}) {
        Mutation mutation = Mutation::make(QStringLiteral("c1"), QStringLiteral("b"));
        mutation.expectedSeq = seq;
        mutation.expectedVaultSeq = seq;
        const QByteArray bytes = encodeRecord(mutation);
        const Mutation read = decodeRecord<Mutation>(bytes);
        EXPECT_EQ(read.expectedSeq, seq) << bytes.constData();
        EXPECT_EQ(read.expectedVaultSeq, seq);
        EXPECT_EQ(read.mutation, mutation.mutation);
        EXPECT_EQ(read.id, QStringLiteral("c1"));
        EXPECT_EQ(read.blob, QStringLiteral("b"));
    }
    // Looks at the written digits themselves, since a round trip alone would not show how the
    // number stands in the text.
    EXPECT_TRUE(encodeRecord(Mutation{"a", "m", "b", 9007199254740993LL, std::nullopt})
                    .contains("\"expectedSeq\":9007199254740993"));
}

TEST(Mutation, RefusesMissingOrMistypedMembers)
{
    // The first three each lack one required member. The last two show that a number in quotes or
    // with a fraction is refused, not converted or rounded.
    const char* bad[] = {
        R"({"mutation":"m","blob":"b"})",
        R"({"id":"a","blob":"b"})",
        R"({"id":"a","mutation":"m"})",
        R"({"id":"a","mutation":"m","blob":"b","expectedSeq":"4"})",
        R"({"id":"a","mutation":"m","blob":"b","expectedSeq":1.5})",
    };
    for (const char* json : bad) {
        EXPECT_THROW(decodeRecord<Mutation>(json), JsonError) << json;
    }
    // Null counts as absent for an optional member. An unknown member is accepted but is gone when
    // the record is written again.
    const Mutation read =
        decodeRecord<Mutation>(R"({"id":"a","mutation":"m","blob":"b","expectedSeq":null,"extra":1})");
    EXPECT_FALSE(read.expectedSeq.has_value());
    EXPECT_FALSE(toJson(read).contains(QStringLiteral("extra")));
}

TEST(EventPage, ReadsEventsInOrderAndFailsWhole)
{
    // The first event has a far higher sequence number than the second, so the order checked below
    // is that of the array and not a sorted one.
    const EventPage page = decodeRecord<EventPage>(
        R"({"events":[{"id":"a","seq":9007199254740993,"blob":"x"},{"id":"b","seq":2,"blob":"y"}],
            "cursor":9007199254740995,"hasMore":true})");
    ASSERT_EQ(page.events.size(), 2);
    EXPECT_EQ(page.events[0].id, QStringLiteral("a"));
    EXPECT_EQ(page.events[0].seq, 9007199254740993LL);
    EXPECT_EQ(page.events[1].blob, QStringLiteral("y"));
    EXPECT_EQ(page.cursor, 9007199254740995LL);
    EXPECT_TRUE(page.hasMore);

    const EventPage empty = decodeRecord<EventPage>(R"({"events":[],"cursor":0,"hasMore":false})");
    EXPECT_TRUE(empty.events.isEmpty());

    // In the third text the first event is sound and only the second lacks its blob, yet no
    // partial page may come back.
    const char* bad[] = {
        R"({"events":[],"cursor":0})",
        R"({"events":[{"id":"a","seq":"1","blob":"x"}],"cursor":0,"hasMore":false})",
        R"({"events":[{"id":"a","seq":1,"blob":"x"},{"id":"b","seq":2}],"cursor":0,"hasMore":false})",
        R"({"events":{},"cursor":0,"hasMore":false})",
    };
    for (const char* json : bad) {
        EXPECT_THROW(decodeRecord<EventPage>(json), JsonError) << json;
    }
}

TEST(EventPage, RoundTrips)
{
    const EventPage page{{RemoteEvent{"a", 7, "x"}}, 7, false};
    const EventPage read = decodeRecord<EventPage>(encodeRecord(page));
    ASSERT_EQ(read.events.size(), 1);
    EXPECT_EQ(read.events[0].seq, 7);
    EXPECT_EQ(read.cursor, 7);
    EXPECT_FALSE(read.hasMore);
}

TEST(Snapshot, EmptyLibraryWritesExactlyFourMembers)
{
    // The last sync time and the held-back clips are missing from the keys because they are unset
    // and empty.
    const QJsonObject json = toJson(Snapshot{});
    EXPECT_EQ(json.keys(), (QStringList{"clips", "cursor", "pending", "revisions"}));
    EXPECT_EQ(json.value(QStringLiteral("clips")), QJsonArray());
    EXPECT_EQ(json.value(QStringLiteral("pending")), QJsonArray());
    EXPECT_EQ(json.value(QStringLiteral("cursor")), 0);
    EXPECT_EQ(json.value(QStringLiteral("revisions")), QJsonObject());

    // The short form must read back too, with the missing sync time staying unset instead of
    // becoming zero.
    const Snapshot read = decodeRecord<Snapshot>(encodeJson(json));
    EXPECT_TRUE(read.clips.isEmpty() && read.pending.isEmpty() && read.revisions.isEmpty());
    EXPECT_EQ(read.cursor, 0);
    EXPECT_FALSE(read.lastSynced.has_value());
}

TEST(Snapshot, RoundTripsAFullLibrary)
{
    Snapshot snapshot;
    snapshot.clips = {decodeRecord<Clip>(clipJson), Clip::make(QStringLiteral("two"), QStringLiteral("s"))};
    Mutation pending = Mutation::make(QStringLiteral("c1"), QStringLiteral("sealed"));
    pending.expectedSeq = 4;
    snapshot.pending = {pending};
    snapshot.cursor = 9007199254740993LL;
    // A revision of 0 is a real entry and must survive beside the large one.
    snapshot.revisions = {{QStringLiteral("c1"), 9007199254740993LL}, {QStringLiteral("c2"), 0}};
    // A quarter is exact in binary, so the equality check after the round trip needs no tolerance.
    snapshot.lastSynced = 1700000000.25;
    snapshot.heldBack = {Clip::make(QStringLiteral("refused edit"), QStringLiteral("s"))};

    const Snapshot read = decodeRecord<Snapshot>(encodeRecord(snapshot));
    EXPECT_EQ(read.clips, snapshot.clips);
    // An assertion, because indexing an empty list below would crash instead of failing the test.
    ASSERT_EQ(read.pending.size(), 1);
    EXPECT_EQ(read.pending[0].mutation, pending.mutation);
    EXPECT_EQ(read.pending[0].expectedSeq, 4);
    EXPECT_EQ(read.cursor, 9007199254740993LL);
    EXPECT_EQ(read.revisions, snapshot.revisions);
    EXPECT_EQ(read.lastSynced, 1700000000.25);
    EXPECT_EQ(read.heldBack, snapshot.heldBack);
}

TEST(Snapshot, RefusesWholeOnAnyBadPart)
{
    // The first clip lacks its pinned flag, and in the second text a number follows a good clip.
    // The others break one member each: a missing one, an incomplete mutation, a revision that is
    // not a number, or a wrong type. The optional members are checked just as strictly once they
    // are present.
    const QByteArray bad[] = {
        withClips(R"([{"id":"c1","text":"t","source":"s","created":1,"modified":2,"deleted":false}])"),
        withClips((QByteArray("[") + clipJson + ",5]").constData()),
        R"({"clips":[],"pending":[],"cursor":0})",
        R"({"clips":[],"pending":[],"revisions":{}})",
        R"({"clips":[],"pending":[{"id":"a","blob":"b"}],"cursor":0,"revisions":{}})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":{"a":"1"}})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":{"a":null}})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":[]})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":{},"lastSynced":"yesterday"})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":{},"heldBack":[5]})",
    };
    for (const QByteArray& json : bad) {
        EXPECT_THROW(decodeRecord<Snapshot>(json), JsonError) << json.constData();
    }
    // The same helper and clip succeed here, which shows that the refusals above come from the bad
    // parts and not from the frame around them.
    const Snapshot good = decodeRecord<Snapshot>(withClips((QByteArray("[") + clipJson + "]").constData()));
    EXPECT_EQ(good.clips.size(), 1);
    EXPECT_EQ(good.cursor, 3);
}
