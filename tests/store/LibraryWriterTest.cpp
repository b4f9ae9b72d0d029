#include "store/LibraryWriter.h"
#include "LibraryTestRecords.h"

#include "store/LibraryProjection.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

// Items a..e newest first, f and g created at the same time as c (their library order decides), two
// categories and a synced device.
Snapshot library()
{
    Snapshot snapshot;
    snapshot.clips = {record("a", 50),
                      record("b", 40),
                      record("c", 30),
                      record("d", 20),
                      record("e", 10),
                      record("f", 30),
                      record("g", 30),
                      record("k1", 1, "apple", QStringLiteral("category")),
                      record("k2", 1, "Banana", QStringLiteral("category")),
                      record("d1", 1, "Laptop", QStringLiteral("device"))};
    snapshot.pending.append(Mutation::make(QStringLiteral("b"), QStringLiteral("sealed")));
    snapshot.revisions.insert(QStringLiteral("d1"), 1);
    snapshot.heldBack.append(record("held", 5));
    snapshot.cursor = 7;
    return snapshot;
}

// The outbox by its entries' ids (a sealed entry is told apart by its mutation id).
QStringList outbox(const Snapshot& snapshot)
{
    QStringList ids;
    for (const Mutation& change : snapshot.pending) {
        ids.append(change.mutation);
    }
    return ids;
}

Clip edited(const LibraryWriter& writer, const QString& id, const std::function<void(Clip&)>& edit)
{
    Clip clip = *writer.find(id);
    edit(clip);
    return clip;
}

using Step = std::function<void(LibraryWriter&)>;

Step replacing(const QString& id, std::function<void(Clip&)> edit)
{
    return [id, edit](LibraryWriter& writer) { writer.replace(edited(writer, id, edit)); };
}

Step adding(Clip added)
{
    return [added](LibraryWriter& writer) { writer.replace(added); };
}

const QList<std::pair<const char*, QList<Step>>>& changes()
{
    static const QList<std::pair<const char*, QList<Step>>> cases = {
        {"edit in place", {replacing("c", [](Clip& c) { c.title() = QStringLiteral("edited"); })}},
        {"new newest item", {adding(record("n", 60))}},
        {"delete", {replacing("e", [](Clip& c) { c.deleted = true; })}},
        {"same id twice",
         {replacing("a", [](Clip& c) { c.text = QStringLiteral("one"); }),
          replacing("a", [](Clip& c) { c.text = QStringLiteral("two"); })}},
        {"several moved last",
         {replacing("e", [](Clip& c) { c.pinned = true; }), replacing("a", [](Clip& c) { c.pinned = true; }),
          adding(record("n", 60)), replacing("c", [](Clip& c) { c.title() = QStringLiteral("edited"); })}},
        {"created time moves the row", {replacing("e", [](Clip& c) { c.created = 99; })}},
        {"equal times: library order",
         {replacing("g",
                    [](Clip& c) {
                        c.created = 30;
                        c.pinned = true;
                    }),
          adding(record("h", 30))}},
        {"category renamed", {replacing("k1", [](Clip& c) { c.text = QStringLiteral("Zebra"); })}},
        {"put in its place", {[](LibraryWriter& writer) {
             const Clip& stored = *writer.find(QStringLiteral("d"));
             Clip repaired = stored;
             repaired.text = QStringLiteral("repaired");
             writer.replaceInPlace(stored, makeSharedClip(repaired));
         }}},
        {"in place, then moved last",
         {[](LibraryWriter& writer) {
              const Clip& stored = *writer.find(QStringLiteral("b"));
              writer.replaceInPlace(stored, makeSharedClip(record("b", 40, QStringLiteral("in place"))));
          },
          replacing("b", [](Clip& c) { c.pinned = true; })}},
        {"item becomes a category",
         {replacing("f", [](Clip& c) { c.recordType() = QStringLiteral("category"); })}},
        {"outbox and held-back edits", {[](LibraryWriter& writer) {
             writer.pending().clear();
             writer.heldBack().append(record("also held", 6));
             writer.replace(record("n", 60));
         }}},
        {"revisions one by one, then the whole table",
         {[](LibraryWriter& writer) {
              writer.setRevision(QStringLiteral("d1"), 5);
              writer.setRevision(QStringLiteral("a"), 6);
              writer.setRevision(QStringLiteral("d1"), std::nullopt);
              writer.setRevision(QStringLiteral("a"), 7);
          },
          adding(record("n", 60)),
          [](LibraryWriter& writer) {
              writer.whole().revisions.insert(QStringLiteral("b"), 8);
              writer.setRevision(QStringLiteral("n"), 9);
          }}},
        {"whole library after a record",
         {adding(record("n", 60)),
          [](LibraryWriter& writer) {
              Snapshot& whole = writer.whole();
              whole.clips.removeAt(1);
              whole.revisions.clear();
              whole.cursor = 0;
              writer.libraryReplaced();
          },
          replacing("d", [](Clip& c) { c.pinned = true; }), adding(record("m", 70))}},
    };
    return cases;
}

// A change that fails puts back exactly what it replaced: the records in their places and the fields
// around them, whatever it did in between; one that is kept stays.
TEST(LibraryWriter, RollbackRestoresExactlyWhatTheChangeReplaced)
{
    for (const auto& [name, steps] : changes()) {
        SCOPED_TRACE(name);
        LibraryWriter writer;
        writer.reset(library());
        const Snapshot before = writer.snapshot();
        writer.begin();
        for (const Step& step : steps) {
            step(writer);
        }
        const Snapshot changed = writer.snapshot();
        writer.rollback();
        EXPECT_EQ(writer.snapshot().clips, before.clips);
        EXPECT_EQ(outbox(writer.snapshot()), outbox(before));
        EXPECT_EQ(writer.snapshot().heldBack, before.heldBack);
        EXPECT_EQ(writer.snapshot().revisions, before.revisions);
        EXPECT_EQ(writer.snapshot().cursor, before.cursor);
        for (const Clip& clip : before.clips) { // the index follows the records put back
            ASSERT_NE(writer.find(clip.id), nullptr);
            EXPECT_EQ(*writer.find(clip.id), clip);
        }
        EXPECT_EQ(writer.find(QStringLiteral("n")), nullptr);

        writer.begin();
        for (const Step& step : steps) {
            step(writer);
        }
        writer.commit();
        EXPECT_EQ(writer.snapshot().clips, changed.clips);
        EXPECT_EQ(outbox(writer.snapshot()), outbox(changed));
    }
}

// The lists brought up to date by id, from the records each change replaced, are exactly the lists a
// rebuild gives, and their row changes are a rebuild's: after a kept change and after a rolled back one.
TEST(LibraryWriter, RowChangesByIdMatchARebuild)
{
    for (const auto& [name, steps] : changes()) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(name) + (keep ? ", kept" : ", rolled back"));
            LibraryWriter writer;
            writer.reset(library());
            LibraryProjection incremental;
            LibraryProjection rebuilt;
            incremental.rebuild(writer.snapshot());
            rebuilt.rebuild(writer.snapshot());
            (void)writer.takeReplacements();
            const auto lookup = [&](const QString& id) {
                return LibraryProjection::Place{writer.findShared(id), writer.position(id)};
            };
            const auto publish = [&] {
                const LibraryWriter::Replacements replaced = writer.takeReplacements();
                const LibraryProjection::Changes changes =
                    replaced.whole ? incremental.rebuild(writer.snapshot())
                                   : incremental.update(writer.snapshot(), replaced.before, lookup);
                EXPECT_TRUE(replaced.unknown.isEmpty());
                EXPECT_EQ(changes, rebuilt.rebuild(writer.snapshot()));
                EXPECT_EQ(incremental.items(), rebuilt.items());
                EXPECT_EQ(incremental.categories(), rebuilt.categories());
                EXPECT_EQ(incremental.devices(), rebuilt.devices());
            };
            writer.begin();
            for (const Step& step : steps) {
                step(writer);
                publish(); // a sync pass may publish in the middle of a change
            }
            if (keep) {
                writer.commit();
            } else {
                writer.rollback();
            }
            publish();
        }
    }
}

// A long library read from its file holds no spare room; captures then grow its records and its rows by
// small steps, and every record stays where it was.
TEST(LibraryWriter, LongListsGrowBySmallStepsAndKeepEveryRecord)
{
    Snapshot read;
    for (int i = 0; i < 3000; ++i) {
        read.clips.append(record(QStringLiteral("r%1").arg(i), i % 700));
    }
    read.clips.squeeze();
    LibraryWriter writer;
    writer.adopt(read);
    LibraryProjection incremental;
    incremental.rebuild(writer.snapshot());
    (void)writer.takeReplacements();
    for (int i = 0; i < 1000; ++i) {
        writer.replace(record(QStringLiteral("new%1").arg(i), i % 900));
        incremental.update(writer.snapshot(), writer.takeReplacements().before, [&](const QString& id) {
            return LibraryProjection::Place{writer.findShared(id), writer.position(id)};
        });
        const qsizetype size = writer.snapshot().clips.size();
        ASSERT_LE(writer.snapshot().clips.capacity(), size + size / 8 + 1) << i;
        const qsizetype rows = incremental.items().size();
        ASSERT_LE(incremental.items().capacity(), rows + rows / 4) << i; // rows go anywhere, not only first
    }
    EXPECT_EQ(writer.snapshot().clips.mid(0, 3000), read.clips);
    EXPECT_EQ(writer.snapshot().clips.last(), record(QStringLiteral("new999"), 999 % 900));
    LibraryProjection rebuilt;
    rebuilt.rebuild(writer.snapshot());
    EXPECT_EQ(incremental.items(), rebuilt.items());

    // Newer captures go first in the rows, into room kept there: the rows move only when it runs out.
    int moves = 0;
    for (int i = 0; i < 1000; ++i) {
        const SharedClip* rowsBefore = incremental.items().constData();
        writer.replace(record(QStringLiteral("newest%1").arg(i), 1000 + i));
        incremental.update(writer.snapshot(), writer.takeReplacements().before, [&](const QString& id) {
            return LibraryProjection::Place{writer.findShared(id), writer.position(id)};
        });
        ASSERT_EQ(incremental.items().first().id, QStringLiteral("newest%1").arg(i));
        moves += incremental.items().constData() != rowsBefore - 1 ? 1 : 0;
    }
    EXPECT_LE(moves, 5);
}

// The address of each record of the library, in its order.
QList<const Clip*> recordAddresses(const LibraryWriter& writer)
{
    QList<const Clip*> addresses;
    for (const Clip& record : writer.snapshot().clips) {
        addresses.append(&record);
    }
    return addresses;
}

// An edit takes the record of its id out and puts the new one last; every other record is the same object
// as before, in the same order, and so are the rows that show them. Equal sort keys follow the library's
// order: the edited item now comes after the others of its time.
TEST(LibraryWriter, AnEditMovesOnlyTheEditedRecordLast)
{
    LibraryWriter writer;
    writer.reset(library());
    LibraryProjection lists;
    lists.rebuild(writer.snapshot());
    (void)writer.takeReplacements();
    QList<const Clip*> expected = recordAddresses(writer);
    expected.removeAt(2);
    const Clip* row = &lists.items().at(0);
    ASSERT_EQ(row->id, QStringLiteral("a"));
    ASSERT_EQ(lists.items().at(2).id, QStringLiteral("c")); // c, f and g share a time

    writer.replace(
        edited(writer, QStringLiteral("c"), [](Clip& c) { c.title() = QStringLiteral("edited"); }));
    lists.update(writer.snapshot(), writer.takeReplacements().before, [&](const QString& id) {
        return LibraryProjection::Place{writer.findShared(id), writer.position(id)};
    });
    QList<const Clip*> after = recordAddresses(writer);
    ASSERT_EQ(after.size(), expected.size() + 1);
    EXPECT_EQ(after.takeLast(), writer.find(QStringLiteral("c")));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(writer.find(QStringLiteral("c"))->title(), QStringLiteral("edited"));
    EXPECT_EQ(writer.position(QStringLiteral("c")), writer.snapshot().clips.size() - 1);
    EXPECT_EQ(writer.position(QStringLiteral("g")), 5); // one place up, as every record behind c
    EXPECT_EQ(&lists.items().at(0), row);
    QStringList tied;
    for (const Clip& item : lists.items().mid(2, 3)) {
        tied.append(item.id);
    }
    EXPECT_EQ(tied, (QStringList{QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("c")}));
    EXPECT_EQ(&lists.items().at(4), writer.find(QStringLiteral("c"))); // the writer's own record
}

// Records moved last one after another, with nothing read in between, come out in the order they were
// written, behind every record that stayed.
TEST(LibraryWriter, RecordsMovedLastKeepTheOrderOfTheirWrites)
{
    LibraryWriter writer;
    writer.reset(library());
    writer.begin();
    for (const char* id : {"e", "a", "k2", "c"}) {
        writer.replace(edited(writer, QString::fromLatin1(id), [](Clip& c) { c.pinned = true; }));
    }
    writer.commit();
    EXPECT_EQ(writer.position(QStringLiteral("c")), 9);
    QStringList ids;
    for (const Clip& clip : writer.snapshot().clips) {
        ids.append(clip.id);
    }
    EXPECT_EQ(ids,
              (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("f"), QStringLiteral("g"),
                           QStringLiteral("k1"), QStringLiteral("d1"), QStringLiteral("e"),
                           QStringLiteral("a"), QStringLiteral("k2"), QStringLiteral("c")}));
}

// A rolled back change puts back the very records it replaced, not copies of them: with or without a copy
// of the whole library taken in the middle of the change.
TEST(LibraryWriter, RollbackPutsBackTheVeryRecordsReplaced)
{
    for (const bool wholeTaken : {false, true}) {
        SCOPED_TRACE(wholeTaken ? "whole library taken" : "records replaced only");
        LibraryWriter writer;
        writer.reset(library());
        const QList<const Clip*> before = recordAddresses(writer);
        writer.begin();
        writer.replace(edited(writer, QStringLiteral("a"), [](Clip& c) { c.pinned = true; }));
        if (wholeTaken) {
            (void)writer.whole();
        }
        writer.replace(edited(writer, QStringLiteral("c"), [](Clip& c) { c.deleted = true; }));
        writer.replace(
            edited(writer, QStringLiteral("c"), [](Clip& c) { c.text = QStringLiteral("again"); }));
        writer.replace(record("n", 60));
        writer.rollback();
        EXPECT_EQ(recordAddresses(writer), before);
        EXPECT_EQ(writer.find(QStringLiteral("n")), nullptr);
    }
}

// A change made beside the writer (a sync merge takes a record out and appends another) leaves an index
// that no longer matches: the next look-up finds the records where they are.
TEST(LibraryWriter, FindsRecordsMovedBesideIt)
{
    LibraryWriter writer;
    writer.reset(library());
    ASSERT_EQ(writer.position(QStringLiteral("d")), 3);
    Snapshot& whole = writer.whole();
    const SharedClip taken = whole.clips.takeAt(1);
    whole.clips.append(taken);
    writer.recordReplaced(taken->id);
    EXPECT_EQ(writer.position(QStringLiteral("d")), 2);
    EXPECT_EQ(writer.position(QStringLiteral("b")), whole.clips.size() - 1);

    writer.replace(edited(writer, QStringLiteral("d"), [](Clip& c) { c.pinned = true; }));
    EXPECT_TRUE(writer.snapshot().clips.last().pinned);
    EXPECT_EQ(writer.snapshot().clips.at(writer.snapshot().clips.size() - 2).id, QStringLiteral("b"));
    EXPECT_EQ(writer.snapshot().clips.size(), library().clips.size());
}

// Records of one id twice (an older file): look-ups find the first, a write keeps only the new one, at the
// end, and a record put in its place leaves the other one of its id where it is. A rollback puts both back;
// whether the writer made its id table itself or took the one made beside the read at start.
TEST(LibraryWriter, RecordsThatShareAnIdAreFoundFirstAndFoldedByAWrite)
{
    Snapshot twice = library();
    twice.clips.append(record("a", 50, QStringLiteral("copy")));
    for (const bool readAtStart : {false, true}) {
        SCOPED_TRACE(readAtStart ? "adopted with its id table" : "reset");
        LibraryWriter writer;
        if (readAtStart) {
            writer.adopt(LibraryWriter::prepare(twice));
            EXPECT_EQ(writer.position(QStringLiteral("c")), 2);
        } else {
            writer.reset(twice);
        }
        ASSERT_NE(writer.find(QStringLiteral("a")), nullptr);
        EXPECT_EQ(writer.find(QStringLiteral("a"))->text, QStringLiteral("text"));
        EXPECT_EQ(writer.position(QStringLiteral("a")), 0);
        EXPECT_EQ(writer.records(QStringLiteral("a")).size(), 2);
        EXPECT_EQ(
            writer
                .findFirst(QStringLiteral("a"), [](const Clip& c) { return c.text == QLatin1String("copy"); })
                ->text,
            QStringLiteral("copy"));

        writer.begin();
        writer.replace(record("a", 51, QStringLiteral("new")));
        EXPECT_EQ(writer.records(QStringLiteral("a")).size(), 1);
        EXPECT_EQ(writer.snapshot().clips.last().text, QStringLiteral("new"));
        EXPECT_EQ(writer.snapshot().clips.size(), twice.clips.size() - 1);
        writer.rollback();
        EXPECT_EQ(writer.snapshot().clips, twice.clips);
        EXPECT_EQ(writer.records(QStringLiteral("a")).size(), 2);

        writer.begin();
        const SharedClip copy = writer.records(QStringLiteral("a")).last();
        writer.replaceInPlace(*copy, makeSharedClip(record("a", 50, QStringLiteral("repaired"))));
        ASSERT_EQ(writer.records(QStringLiteral("a")).size(), 2);
        EXPECT_EQ(writer.snapshot().clips.first().text, QStringLiteral("text"));
        EXPECT_EQ(writer.snapshot().clips.last().text, QStringLiteral("repaired"));
        writer.rollback();
        EXPECT_EQ(writer.snapshot().clips, twice.clips);
    }
}

} // namespace
} // namespace quorvel
