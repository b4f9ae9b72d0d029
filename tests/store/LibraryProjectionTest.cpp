/*
 * Drives a LibraryProjection through its incremental paths and holds each result against a plain
 * rebuild of the same Snapshot. Small builders make a library by hand, and steps then change it
 * the way a write would, naming the ids they replaced. An incremental projection and a rebuilt one
 * start from the same snapshot and follow the same changes, so their lists and the Changes they
 * report can be compared directly. Later tests do the same for many records in one update, and for
 * lists prepared apart from the projection and then adopted. The order of records within the
 * snapshot matters throughout, because it decides between items of equal creation time.
 */
#include "LibraryTestRecords.h"

#include "store/LibraryProjection.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

// Every category gets the creation time 1, so only the name can order them. The mixed case of
// "apple", "Banana" and "cherry" matters: the expected k1, k2, k3 holds only when case is ignored,
// as a plain character comparison would put "Banana" first.
Clip category(const QString& id, const QString& name)
{
    return record(id, 1, name, QStringLiteral("category"));
}

// The creation time is the same for all devices; the check-in time goes into modified, which
// record() had set to the creation time. The device list runs by it, newest first: once d2 checks
// in at 20 it stands before d1 at 5.
Clip device(const QString& id, double checkedIn)
{
    Clip checkIn = record(id, 1, QStringLiteral("Laptop"), QStringLiteral("device"));
    checkIn.modified = checkedIn;
    return checkIn;
}

// What the write path does to the library for one record.
QSet<QString> replace(Snapshot& library, const Clip& changed)
{
    // Removing first and appending afterwards puts the record last in the library even when
    // nothing in it changed. That is why writing c again turns the tied rows c, f, g into f, g, c.
    library.clips.removeIf([&](const Clip& stored) { return stored.id == changed.id; });
    library.clips.append(changed);
    return {changed.id};
}

// Returns a copy, so the caller can edit it without touching the library until it is written back.
// An unknown id fails the test but does not stop it: the caller goes on with an empty record.
Clip stored(const Snapshot& library, const QString& id)
{
    for (const Clip& clip : library.clips) {
        if (clip.id == id) {
            return clip;
        }
    }
    ADD_FAILURE() << "no record " << id.toStdString();
    return {};
}

QStringList idsOf(const ClipList& list)
{
    QStringList ids;
    for (const Clip& clip : list) {
        ids.append(clip.id);
    }
    return ids;
}

// Items a..e, newest first by creation, with f and g created at the same time as c; three categories and
// two devices, one of them synced.
Snapshot library()
{
    Snapshot snapshot;
    snapshot.clips = {record("a", 50),          record("b", 40),         record("c", 30),
                      record("d", 20),          record("e", 10),         record("f", 30),
                      record("g", 30),          category("k1", "apple"), category("k2", "Banana"),
                      category("k3", "cherry"), device("d1", 5),         device("d2", 9)};
    // Only d1 has a revision, so d1 is the synced device; d2 has none and stays out of the
    // expected device list until a step gives it one.
    snapshot.revisions.insert(QStringLiteral("d1"), 1);
    return snapshot;
}

// One step of a sequence: changes the library and says which ids it replaced, or nothing when it changed
// the records in another way.
using Step = std::function<std::optional<QSet<QString>>(Snapshot&)>;

// The record is made when the step runs, not when the table of cases is built, so a later step
// sees what earlier ones wrote. It is also complete before replace() takes the old record out.
Step replaced(std::function<Clip(const Snapshot&)> make)
{
    return
        [make](Snapshot& library) -> std::optional<QSet<QString>> { return replace(library, make(library)); };
}

Step edited(const QString& id, std::function<void(Clip&)> edit)
{
    return replaced([id, edit](const Snapshot& library) {
        Clip clip = stored(library, id);
        edit(clip);
        return clip;
    });
}

TEST(LibraryProjection, UpdatesGiveTheListsAndChangesOfARebuild)
{
    const struct {
        const char* name;
        QList<Step> steps;
        QStringList items;
        QStringList categories;
        QStringList devices;
    } cases[] = {
        {"nothing changed",
         {[](Snapshot&) { return QSet<QString>(); }},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"insert newest",
         {replaced([](const Snapshot&) { return record("n", 60); })},
         {"n", "a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"insert oldest and one among equal times",
         {replaced([](const Snapshot&) { return record("o", 1); }),
          replaced([](const Snapshot&) { return record("t", 30); })},
         {"a", "b", "c", "f", "g", "t", "d", "e", "o"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"edit middle",
         {edited("d", [](Clip& c) { c.title() = QStringLiteral("Renamed"); })},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"edit moves behind its equal times",
         {edited("c", [](Clip& c) { c.pinned = true; })},
         {"a", "b", "f", "g", "c", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"unchanged record written again",
         {edited("f", [](Clip&) {})},
         {"a", "b", "c", "g", "f", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"delete",
         {edited("b", [](Clip& c) { c.deleted = true; })},
         {"a", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"delete then bring back",
         {edited("e", [](Clip& c) { c.deleted = true; }), edited("e", [](Clip& c) { c.deleted = false; })},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"newer created time moves to the top",
         {edited("e", [](Clip& c) { c.created = 99; })},
         {"e", "a", "b", "c", "f", "g", "d"},
         {"k1", "k2", "k3"},
         {"d1"}},
        {"category rename changes its place",
         {edited("k1", [](Clip& c) { c.text = QStringLiteral("Zebra"); })},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k2", "k3", "k1"},
         {"d1"}},
        {"category removed with its members in one write",
         {[](Snapshot& library) -> std::optional<QSet<QString>> {
             // One step may write several records; their ids are gathered so that a single update
             // covers them all. Members a and d move to the end of the library but keep their
             // rows, since no other item shares their times 50 and 20.
             QSet<QString> ids;
             Clip gone = stored(library, "k2");
             gone.deleted = true;
             ids += replace(library, gone);
             for (const QString& id : {QStringLiteral("a"), QStringLiteral("d")}) {
                 Clip member = stored(library, id);
                 member.pinned = true;
                 ids += replace(library, member);
             }
             return ids;
         }},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k3"},
         {"d1"}},
        {"item becomes a category",
         {edited("g", [](Clip& c) { c.recordType() = QStringLiteral("category"); })},
         {"a", "b", "c", "f", "d", "e"},
         {"k1", "k2", "k3", "g"},
         {"d1"}},
        {"device check-in queued, then synced",
         {[](Snapshot& library) -> std::optional<QSet<QString>> {
              Clip checkIn = stored(library, "d2");
              checkIn.modified = 20;
              library.pending.append(Mutation::make(checkIn.id, QStringLiteral("sealed")));
              return replace(library, checkIn);
          },
          [](Snapshot& library) -> std::optional<QSet<QString>> {
              // This step replaces no record and returns an empty set, yet d2 must now appear. The
              // update therefore has to take account of the outbox and the revisions themselves,
              // not just of the ids it is given.
              library.pending.clear();
              library.revisions.insert(QStringLiteral("d2"), 2);
              return QSet<QString>();
          }},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {"d2", "d1"}},
        {"synced device queued again",
         {[](Snapshot& library) -> std::optional<QSet<QString>> {
             // A queued change hides d1 although its revision is still there, which leaves the
             // device list empty.
             library.pending.append(Mutation::make(QStringLiteral("d1"), QStringLiteral("sealed")));
             return QSet<QString>();
         }},
         {"a", "b", "c", "f", "g", "d", "e"},
         {"k1", "k2", "k3"},
         {}},
        {"record changed in its place falls back to a rebuild",
         {[](Snapshot& library) -> std::optional<QSet<QString>> {
             // The time of b drops from 40 to 5, below the 10 of e, so b must become the last row
             // while its record stays at index 1 of the library.
             library.clips.edit(1).created = 5; // "b", not moved to the end
             return QSet<QString>{QStringLiteral("b")};
         }},
         {"a", "c", "f", "g", "d", "e", "b"},
         {"k1", "k2", "k3"},
         {"d1"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Snapshot snapshot = library();
        LibraryProjection incremental;
        LibraryProjection rebuilt;
        // Both projections publish the same starting lists first, so the changes they report later
        // are measured from the same state.
        incremental.rebuild(snapshot);
        rebuilt.rebuild(snapshot);
        for (const Step& step : test.steps) {
            const std::optional<QSet<QString>> ids = step(snapshot);
            // Must come before the set is dereferenced below; a step that names no ids ends the
            // test here.
            ASSERT_TRUE(ids.has_value());
            const LibraryProjection::Changes changes = incremental.update(snapshot, *ids);
            // The rebuild inside this expectation also brings the second projection up to date, so
            // the list comparisons below depend on it having run first.
            EXPECT_EQ(changes, rebuilt.rebuild(snapshot));
            EXPECT_EQ(incremental.items(), rebuilt.items());
            EXPECT_EQ(incremental.categories(), rebuilt.categories());
            EXPECT_EQ(incremental.devices(), rebuilt.devices());
        }
        // The written-out lists catch a mistake that the update and the rebuild would share, which
        // comparing the two with each other cannot show.
        EXPECT_EQ(idsOf(incremental.items()), test.items);
        EXPECT_EQ(idsOf(incremental.categories()), test.categories);
        EXPECT_EQ(idsOf(incremental.devices()), test.devices);
    }
}

// The changes of one update name exactly the rows it touched, in list order, and nothing when no published
// list moved.
TEST(LibraryProjection, UpdatesNameTheRowsTheyTouched)
{
    Snapshot snapshot = library();
    LibraryProjection projection;
    projection.rebuild(snapshot);

    QSet<QString> ids = replace(snapshot, record("n", 60));
    Clip d = stored(snapshot, "d");
    d.text = QStringLiteral("edited");
    ids += replace(snapshot, d);
    Clip a = stored(snapshot, "a");
    a.deleted = true;
    ids += replace(snapshot, a);
    Clip k3 = stored(snapshot, "k3");
    k3.text = QStringLiteral("Aardvark");
    ids += replace(snapshot, k3);

    const LibraryProjection::Changes changes = projection.update(snapshot, ids);
    // n is new at 60, a is deleted, and d has new text. Although d was appended to the library
    // again, its time 20 is unique, so it counts as changed in its row and not as removed and
    // inserted.
    EXPECT_EQ(changes.itemRows, (RowChanges{{"n"}, {"a"}, {"d"}}));
    EXPECT_TRUE(changes.items);
    EXPECT_TRUE(changes.categories);
    EXPECT_FALSE(changes.devices);

    snapshot.pending.append(Mutation::make(QStringLiteral("b"), QStringLiteral("sealed")));
    // A queued change for the item b touches none of the lists: the outbox matters to devices, not
    // to items.
    EXPECT_EQ(projection.update(snapshot, {}), LibraryProjection::Changes());
}

// The lists after records replaced in their places, each looked up in the library as publish looks it up.
LibraryProjection::Changes updateInPlace(LibraryProjection& projection, const Snapshot& library,
                                         const QHash<QString, SharedClip>& before)
{
    // The map holds each record as the lists last showed it, while the lookup gives the record as
    // it is now with its position, which settles ties. An id that is no longer in the library gets
    // a default Place.
    return projection.update(library, before, [&](const QString& id) {
        for (qsizetype i = 0; i < library.clips.size(); ++i) {
            if (library.clips.at(i).id == id) {
                return LibraryProjection::Place{library.clips.shared(i), i};
            }
        }
        return LibraryProjection::Place{};
    });
}

// A bulk change (a removed category's members, a page of events) replaces many records in one publish,
// whose rows are worked out in one pass: the lists and their changes must be a rebuild's, and the lists
// those of the same changes published one by one.
TEST(LibraryProjection, ABulkChangeGivesTheListsOfARebuildAndOfItsChangesOneByOne)
{
    Snapshot start;
    for (int i = 0; i < 60; ++i) {
        start.clips.append(record(QStringLiteral("i%1").arg(i), i / 3)); // three of each time
    }
    for (const char* name : {"apple", "Banana", "cherry"}) {
        start.clips.append(category(QStringLiteral("k-%1").arg(QLatin1String(name)), QLatin1String(name)));
    }
    using Change = std::function<void(Clip&)>;
    const struct {
        const char* name;
        QList<std::pair<QString, Change>> changes; // in the order written
    } cases[] = {
        {"edits, moves, removals, additions and an item made a category",
         [] {
             QList<std::pair<QString, Change>> changes;
             // Takes the first of each three with equal times, so each edit also reorders its
             // group: i0, i1, i2 becomes i1, i2, i0.
             for (int i = 0; i < 60; i += 3) {
                 changes.append(
                     {QStringLiteral("i%1").arg(i), [](Clip& c) { c.title() = QStringLiteral("T"); }});
             }
             for (int i : {1, 8, 30, 59}) {
                 // Sends old items to the top: i1 goes from 0 to 100 and i59 from 19 to 81. i30
                 // was already edited by the loop above, so this case also changes one id twice.
                 changes.append({QStringLiteral("i%1").arg(i), [](Clip& c) { c.created = 100 - c.created; }});
             }
             for (int i : {4, 5, 44}) {
                 changes.append({QStringLiteral("i%1").arg(i), [](Clip& c) { c.deleted = true; }});
             }
             changes.append(
                 {QStringLiteral("i7"), [](Clip& c) { c.recordType() = QStringLiteral("category"); }});
             changes.append({QStringLiteral("k-apple"), [](Clip& c) { c.text = QStringLiteral("Zebra"); }});
             for (int i : {0, 1, 2}) {
                 // These ids are not in the library yet; their times 10, 11 and 12 tie with
                 // existing items, so they have to land behind those.
                 changes.append({QStringLiteral("new%1").arg(i), [i](Clip& c) { c = record(c.id, 10 + i); }});
             }
             return changes;
         }()},
        {"records written again unchanged, behind their equal times",
         [] {
             QList<std::pair<QString, Change>> changes;
             for (int i = 0; i < 60; i += 3) {
                 changes.append({QStringLiteral("i%1").arg(i), [](Clip&) {}});
             }
             return changes;
         }()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Snapshot library = start;
        LibraryProjection bulk;
        LibraryProjection oneByOne;
        LibraryProjection rebuilt;
        bulk.rebuild(library);
        oneByOne.rebuild(library);
        rebuilt.rebuild(library);
        QHash<QString, SharedClip> before;
        for (const auto& [id, change] : test.changes) {
            // For an id the library lacks, the change starts from a blank record with just the id,
            // and the shown record stays null, which marks an addition.
            Clip changed;
            changed.id = id;
            SharedClip shown;
            for (qsizetype i = 0; i < library.clips.size(); ++i) {
                if (library.clips.at(i).id == id) {
                    changed = library.clips.at(i);
                    shown = library.clips.shared(i);
                }
            }
            // Keeps the first record seen for an id. For i30, changed twice, the bulk projection
            // still shows the one from before both changes, not the one in between.
            if (!before.contains(id)) {
                before.insert(id, shown);
            }
            change(changed);
            replace(library, changed);
            updateInPlace(oneByOne, library, {{id, shown}});
        }
        // Makes sure each case really is a bulk change: the first has 31 distinct ids from 32
        // changes, the second 20.
        ASSERT_GE(before.size(), 16);
        // Both sides last published the starting library, so their changes span the whole run. The
        // one-by-one projection published in between, so just its final lists are compared.
        EXPECT_EQ(updateInPlace(bulk, library, before), rebuilt.rebuild(library));
        EXPECT_EQ(bulk.items(), rebuilt.items());
        EXPECT_EQ(idsOf(bulk.items()), idsOf(rebuilt.items()));
        EXPECT_EQ(idsOf(bulk.categories()), idsOf(rebuilt.categories()));
        EXPECT_EQ(idsOf(oneByOne.items()), idsOf(rebuilt.items()));
        EXPECT_EQ(idsOf(oneByOne.categories()), idsOf(rebuilt.categories()));
    }
}

// Lists worked out beside the library's read at start are what a rebuild gives; they are taken only by a
// projection that has published nothing yet, and only for the very records they came from.
TEST(LibraryProjection, PreparedListsAreTakenOnlyFromEmptyListsAndTheSameRecords)
{
    const Snapshot snapshot = library();
    LibraryProjection rebuilt;
    const LibraryProjection::Changes expected = rebuilt.rebuild(snapshot);

    LibraryProjection adopting;
    EXPECT_EQ(adopting.adopt(snapshot, LibraryProjection::prepare(snapshot)), expected);
    EXPECT_EQ(idsOf(adopting.items()), idsOf(rebuilt.items()));
    EXPECT_EQ(idsOf(adopting.categories()), idsOf(rebuilt.categories()));
    EXPECT_EQ(idsOf(adopting.devices()), idsOf(rebuilt.devices()));

    // Prepared from other records (a copy changed since), or for lists already published: worked out again.
    Snapshot changed = snapshot;
    replace(changed, record("h", 60));
    LibraryProjection fresh;
    // The prepared lists lack h. Had they been taken, the first item would be a, at 50, instead of
    // h, at 60.
    fresh.adopt(changed, LibraryProjection::prepare(snapshot));
    EXPECT_EQ(idsOf(fresh.items()).first(), QStringLiteral("h"));
    // Here the prepared lists do match the records, but this projection has already published. Its
    // changes must be relative to those lists: h alone is inserted, not all eight items.
    const LibraryProjection::Changes again = adopting.adopt(changed, LibraryProjection::prepare(changed));
    EXPECT_EQ(again.itemRows.inserted, QStringList{QStringLiteral("h")});
}

} // namespace
} // namespace quorvel
