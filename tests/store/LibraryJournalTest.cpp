// The journal beside the checkpoint: changes written as journal entries read back exactly, a change cut
// short is left out with a notice, a journal damaged anywhere else is set aside whole, a journal of another
// key is refused, and a fold stopped half-way replays to the same library.

#include "records/RecordJson.h"
#include "store/LibraryFile.h"

#include "StoreTestSupport.h"
#include "platform/FileOperations.h"
#include "platform/MemorySecretStore.h"
#include "support/MemoryFolder.h"
#include "support/ThrownSentence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

class LibraryJournalTest : public ::testing::Test {
protected:
    ~LibraryJournalTest() override { LibraryFile::setFoldThreshold(256 * 1024, 2); }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    static QByteArray contentOf(const QString& file)
    {
        QFile input(file);
        return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    }
    static void put(const QString& file, const QByteArray& bytes)
    {
        QFile output(file);
        ASSERT_TRUE(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
        output.write(bytes);
    }

    // Writes one change as the store does: tells what changed, binds it to the next version, writes.
    void write(LibraryFile& file, const Snapshot& library, const QStringList& changed)
    {
        for (const QString& id : changed) {
            file.noteRecordChanged(id);
        }
        file.bindChanges(++version);
        file.write(version, library);
    }
    // Replaces (or adds) a record the way the write path does: last in the library.
    static void put(Snapshot& library, const Clip& record)
    {
        library.clips.removeIf([&](const Clip& stored) { return stored.id == record.id; });
        library.clips.append(record);
    }

    Snapshot reopen(std::optional<QString>* notice = nullptr)
    {
        LibraryFile file(folder.path(), diskKey);
        const std::optional<Snapshot> library = file.read();
        if (notice) {
            *notice = file.notice();
        }
        return library.value_or(Snapshot());
    }

    // In memory where the system allows: the damage tables below make and remove thousands of libraries.
    QTemporaryDir folder{test::memoryFolderTemplate(QStringLiteral("quorvel-journal"))};
    QString diskKey = VaultCrypto::randomKey();
    qint64 version = 0;
};

TEST_F(LibraryJournalTest, EveryKindOfChangeReadsBackExactlyFromTheJournal)
{
    Snapshot library;
    for (int i = 0; i < 20; ++i) {
        library.clips.append(textItem(QStringLiteral("item %1").arg(i)));
    }
    auto file = std::make_unique<LibraryFile>(folder.path(), diskKey);
    ASSERT_FALSE(file->read());
    file->write(++version, library); // nothing bound: the whole library, the first checkpoint
    const QByteArray checkpoint = contentOf(path(QStringLiteral("vault.enc")));

    const struct {
        const char* name;
        std::function<QStringList(Snapshot&)> change;
    } steps[] = {
        {"a capture",
         [](Snapshot& s) {
             const Clip added = textItem(QStringLiteral("new"));
             put(s, added);
             return QStringList{added.id};
         }},
        {"an edit moves the record last",
         [](Snapshot& s) {
             Clip edited = s.clips[3];
             edited.text = QStringLiteral("edited");
             put(s, edited);
             return QStringList{edited.id};
         }},
        {"a record gone from the library",
         [](Snapshot& s) {
             const QString id = s.clips[5].id;
             s.clips.removeAt(5);
             return QStringList{id};
         }},
        {"the outbox grows and shrinks, revisions and sync state change",
         [](Snapshot& s) {
             s.pending.append(Mutation::make(s.clips[0].id, QStringLiteral("sealed one")));
             s.pending.append(Mutation::make(s.clips[1].id, QStringLiteral("sealed two")));
             s.revisions.insert(s.clips[0].id, 7);
             s.revisions.insert(s.clips[1].id, 8);
             s.cursor = 8;
             s.lastSynced = 1700000000.5;
             s.heldBack.append(s.clips[2]);
             return QStringList();
         }},
        {"a pushed change leaves the outbox",
         [](Snapshot& s) {
             s.pending.removeFirst();
             s.revisions.remove(s.clips[1].id);
             s.heldBack.clear();
             return QStringList();
         }},
        {"a record changed in its place (written whole)",
         [](Snapshot& s) {
             s.clips.edit(4).text = QStringLiteral("in place");
             return QStringList{s.clips[4].id};
         }},
        {"several records in one change",
         [](Snapshot& s) {
             QStringList ids;
             for (int i = 0; i < 3; ++i) {
                 Clip edited = s.clips[i];
                 edited.pinned = true;
                 put(s, edited);
                 ids.append(edited.id);
             }
             return ids;
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        write(*file, library, step.change(library));
        file.reset();
        EXPECT_EQ(encodeRecord(reopen()), encodeRecord(library));
        file = std::make_unique<LibraryFile>(folder.path(), diskKey);
        file->read();
    }
    EXPECT_NE(contentOf(path(QStringLiteral("vault.enc"))), checkpoint); // the in-place change
}

// Replay finds the records a change names among ids alike in length, beginning and end, and among the
// several records of one id that older files hold, and leaves every other record where it stood.
TEST_F(LibraryJournalTest, ReplayTouchesOnlyTheRecordsItsChangesName)
{
    const auto record = [](const char* id, const char* text) {
        Clip clip = textItem(QString::fromLatin1(text));
        clip.id = QString::fromLatin1(id);
        return clip;
    };
    Snapshot library;
    for (const char* id : {"item-0001-end", "item-0002-end", "twin", "item-0003-end", "twin", "x", ""}) {
        library.clips.append(record(id, id));
    }
    LibraryChange first;
    first.replaced = {record("item-0002-end", "replaced in place")};
    first.removedRecords = {"item-0003-end", "not there"};
    LibraryChange second;
    second.records = {record("twin", "one twin, now last"), record("new", "added")};
    second.replaced = {record("", "empty id in place")};

    LibraryJournal::replay(library, {first, second});
    QStringList order;
    for (const Clip& clip : library.clips) {
        order.append(clip.id + '=' + clip.text);
    }
    EXPECT_EQ(order, (QStringList{"item-0001-end=item-0001-end", "item-0002-end=replaced in place", "x=x",
                                  "=empty id in place", "twin=one twin, now last", "new=added"}));
}

// The store's own changes, wherever their records stand, go to the journal as they are and read back in
// the library's exact order; a checkpoint written afterwards holds the same library.
TEST_F(LibraryJournalTest, EveryEditOfTheStoreIsAppendedAndReadsBackAsACheckpointHoldsIt)
{
    const auto opened = openStore(folder.path(), diskKey, std::nullopt);
    ClipboardStore& store = *opened;
    Clip twice = textItem(QStringLiteral("held twice"));
    {
        Snapshot& library = ClipboardStoreTestAccess::snapshot(store);
        for (int i = 0; i < 30; ++i) {
            Clip item = textItem(QStringLiteral("item %1").arg(i));
            item.created = item.modified = 1700000000 + i;
            library.clips.append(item);
            if (i == 12) {
                library.clips.append(twice); // an older file could hold one id twice
            }
        }
        library.clips.append(twice);
    }
    ClipboardStoreTestAccess::save(store); // the library replaced: a checkpoint
    const std::optional<Clip> category =
        runUntilDone(store.edits().createCategory(QStringLiteral("Work"), false));
    ASSERT_TRUE(category);
    const QByteArray checkpoint = contentOf(path(QStringLiteral("vault.enc")));
    const auto stored = [&](int i) { return store.snapshot().clips.at(i); };

    const struct {
        const char* name;
        std::function<Task<bool>()> change;
    } changes[] = {
        {"an edit of an old record",
         [&] {
             Clip edited = stored(2);
             edited.text = QStringLiteral("edited");
             edited.modified += 1;
             return store.update(edited);
         }},
        {"a removal in the middle", [&] { return store.edits().remove(stored(15)); }},
        {"a pin", [&] { return store.edits().pin(stored(4)); }},
        {"a move to a category", [&] { return store.edits().assign(stored(7), category->id); }},
        {"a rename", [&] { return store.edits().rename(stored(9), QStringLiteral("Named")); }},
        {"a capture", [&] { return store.update(textItem(QStringLiteral("captured"))); }},
        {"an edit of the capture",
         [&] {
             Clip latest = store.snapshot().clips.last();
             latest.text = QStringLiteral("captured, edited");
             return store.update(latest);
         }},
        {"an edit of a record held twice",
         [&] {
             twice.text = QStringLiteral("once now");
             twice.modified += 1;
             return store.update(twice);
         }},
    };
    qint64 journalSize = QFileInfo(path(QStringLiteral("vault.journal"))).size();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(runUntilDone(change.change()));
        // Appended, not a new checkpoint.
        EXPECT_EQ(contentOf(path(QStringLiteral("vault.enc"))), checkpoint);
        const qint64 grown = QFileInfo(path(QStringLiteral("vault.journal"))).size();
        EXPECT_GT(grown, journalSize);
        journalSize = grown;
        // What a start reads from these two files is the library in the store, in its order.
        QTemporaryDir copy;
        for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
            put(QDir(copy.path()).filePath(name), contentOf(path(name)));
        }
        LibraryFile opened(copy.path(), diskKey);
        EXPECT_EQ(encodeRecord(opened.read().value_or(Snapshot())), encodeRecord(store.snapshot()));
    }
    EXPECT_EQ(std::count_if(store.snapshot().clips.cbegin(), store.snapshot().clips.cend(),
                            [&](const Clip& record) { return record.id == twice.id; }),
              1);
    const Snapshot last = store.snapshot();
    ClipboardStoreTestAccess::libraryFile(store).fold(ClipboardStoreTestAccess::checkpoints(store) + 1, last);
    EXPECT_NE(contentOf(path(QStringLiteral("vault.enc"))), checkpoint);
    const Snapshot rebuilt = decodeRecord<Snapshot>(VaultCrypto::openAscii(
        contentOf(path(QStringLiteral("vault.enc"))), diskKey, QStringLiteral("local")));
    EXPECT_EQ(encodeRecord(rebuilt), encodeRecord(last));
}

// An entry takes the JSON made already for the very record it writes, and encodes any other record itself,
// also one whose id the JSON made already names.
TEST_F(LibraryJournalTest, AnEntryTakesTheJsonMadeForTheSameRecordOnly)
{
    Clip taken = textItem(QStringLiteral("encoded for its relay copy"));
    taken.image() = QString::fromLatin1(QByteArray(3000, '\x11').toBase64());
    Clip stale = textItem(QStringLiteral("the record as the relay copy had it"));
    Clip current = stale;
    current.text = QStringLiteral("changed since");
    EncodedJson encoded;
    encoded.insert(taken.id, {taken, recordJson(taken)});
    encoded.insert(stale.id, {stale, recordJson(stale)});
    LibraryChange change;
    change.records = {taken, current};
    const QByteArray key = LibraryJournal::keyBytes(diskKey);
    const LibraryJournal::Entry entry = LibraryJournal::entry(change, 1, key, encoded);
    const QByteArray journal = LibraryJournal::header(QString(), 1, key) + entry.length + entry.box;
    const LibraryJournal::Source source{journal.size(),
                                        [&](qint64 at, qint64 count) { return journal.mid(at, count); }};
    const LibraryJournal::Contents contents = LibraryJournal::read(source, key);
    ASSERT_EQ(contents.changes.size(), 1);
    EXPECT_EQ(contents.changes.first().records, (QList<Clip>{taken, current}));
}

// An entry whose length was damaged is read up to the next authentic frame, found first: nothing after it
// is read as one box, so the reader never holds more than the largest entry, and every change is read.
TEST_F(LibraryJournalTest, AnEntryUnderADamagedLengthIsReadWithoutTheRestOfTheJournal)
{
    const QByteArray key = LibraryJournal::keyBytes(diskKey);
    QByteArray journal = LibraryJournal::header(QString(), 1, key);
    QList<qint64> frames;
    for (int i = 1; i <= 4; ++i) {
        LibraryChange change;
        change.records = {textItem(QString(1536 * 1024, QChar(u'a' + i)))};
        const LibraryJournal::Entry entry = LibraryJournal::entry(change, i, key);
        frames.append(journal.size());
        journal += entry.length + entry.box;
    }
    frames.append(journal.size());
    const qint64 firstBox = frames[1] - frames[0] - 4;
    journal[frames[0]] = char(journal[frames[0]] ^ 0x01); // 16 MiB more: past the end
    qint64 largestRead = 0;
    const LibraryJournal::Source source{journal.size(), [&](qint64 at, qint64 count) {
                                            largestRead = std::max(largestRead, count);
                                            return journal.mid(at, count);
                                        }};
    const LibraryJournal::Contents contents = LibraryJournal::read(source, key);
    EXPECT_EQ(contents.changes.size(), 4);
    EXPECT_EQ(contents.ending, LibraryJournal::Ending::Whole);
    EXPECT_EQ(contents.goodBytes, journal.size());
    EXPECT_EQ(contents.repairedLengths, (QList<std::pair<qint64, quint32>>{{frames[0], quint32(firstBox)}}));
    qint64 largestBox = 0;
    for (qsizetype i = 0; i + 1 < frames.size(); ++i) {
        largestBox = std::max(largestBox, frames[i + 1] - frames[i] - 4);
    }
    EXPECT_LE(largestRead, largestBox);
}

// A bulk change is one entry however many records it carries, and records whose long texts are copied into
// the JSON straight from the record (an image, a long text, a recognised text) or left to the JSON writer
// (texts that need escaping) read back exactly, from the journal and from the checkpoint a fold makes.
TEST_F(LibraryJournalTest, ABulkChangeOfRecordsWithLongTextsIsOneEntryThatReadsBackExactly)
{
    const auto entries = [&] {
        const QByteArray journal = contentOf(path(QStringLiteral("vault.journal")));
        const LibraryJournal::Source source{journal.size(),
                                            [&](qint64 at, qint64 count) { return journal.mid(at, count); }};
        return LibraryJournal::read(source, LibraryJournal::keyBytes(diskKey)).changes.size();
    };
    const auto opened = openStore(folder.path(), diskKey, std::nullopt);
    ClipboardStore& store = *opened;
    const std::optional<Clip> category =
        runUntilDone(store.edits().createCategory(QStringLiteral("Work"), false));
    ASSERT_TRUE(category);
    const QString image = QString::fromLatin1(QByteArray(4000, '\x7e').toBase64());
    const QList<std::function<void(Clip&)>> members = {
        [&](Clip& item) { item.image() = image; },
        [](Clip& item) { item.text = QStringLiteral("plain words ").repeated(100); },
        [](Clip& item) { item.text = QStringLiteral("a \"quoted\" C:\\path\n").repeated(100); },
        [](Clip& item) { item.text = QStringLiteral("Grüße ✓ ").repeated(100); },
        [&](Clip& item) {
            item.image() = image;
            item.indexedText() = QStringLiteral("seen in the image ").repeated(60);
        },
        [](Clip& item) { item.text = QStringLiteral("short"); },
    };
    // Each shape three times: a change of this many records is encoded on several threads, and every
    // record still takes its own place in the entry.
    constexpr int rounds = 3;
    Snapshot& library = ClipboardStoreTestAccess::snapshot(store);
    for (int round = 0; round < rounds; ++round) {
        for (const auto& shape : members) {
            Clip item = textItem(QStringLiteral("member %1").arg(round));
            item.categoryID() = category->id;
            shape(item);
            library.clips.append(item);
        }
    }
    ClipboardStoreTestAccess::save(store); // the library replaced: a checkpoint
    const QByteArray checkpoint = contentOf(path(QStringLiteral("vault.enc")));
    const qsizetype before = entries();

    runUntilDone(store.edits().removeCategory(*category));
    EXPECT_EQ(contentOf(path(QStringLiteral("vault.enc"))), checkpoint);
    EXPECT_EQ(entries(), before + 1);
    const Snapshot held = store.snapshot();
    ASSERT_EQ(std::count_if(held.clips.cbegin(), held.clips.cend(),
                            [&](const Clip& record) {
                                return !record.recordType() && !record.categoryID() && record.pinned;
                            }),
              rounds * members.size());
    QTemporaryDir copy; // what a start reads from these two files, the store still holding the folder
    for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
        put(QDir(copy.path()).filePath(name), contentOf(path(name)));
    }
    const Snapshot reopened = LibraryFile(copy.path(), diskKey).read().value_or(Snapshot());
    EXPECT_EQ(reopened.clips.toList(), held.clips.toList());
    EXPECT_EQ(encodeRecord(reopened), encodeRecord(held));

    ClipboardStoreTestAccess::libraryFile(store).fold(ClipboardStoreTestAccess::checkpoints(store) + 1, held);
    const Snapshot folded = decodeRecord<Snapshot>(VaultCrypto::openAscii(
        contentOf(path(QStringLiteral("vault.enc"))), diskKey, QStringLiteral("local")));
    EXPECT_EQ(folded.clips.toList(), held.clips.toList());
}

TEST_F(LibraryJournalTest, AChangeCutShortIsLeftOutWithANoticeAndTheRestOpens)
{
    const QString tornNotice = QStringLiteral(
        "Quorvel stopped while it was saving a change, and that change could not be read back. "
        "Everything saved before it is in your library.");
    // Zeros hold no change: none of it could be read back because none of it was written.
    const QString zerosNotice =
        QStringLiteral("Quorvel stopped while it was saving a change, and that change was not saved. "
                       "Everything saved before it is in your library.");
    const struct {
        const char* name;
        std::function<QByteArray(QByteArray)> damage;
        int kept;
        QString notice;
    } damages[] = {
        {"torn in its box", [](QByteArray j) { return j.chopped(5); }, 2, tornNotice},
        {"torn in its length", [](QByteArray j) { return j + QByteArray("\x00\x00\x01", 3); }, 3, tornNotice},
        {"followed by zeros", [](QByteArray j) { return j + QByteArray("\x00\x00", 2); }, 3, zerosNotice},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        Snapshot library;
        QStringList ids;
        {
            LibraryFile file(folder.path(), diskKey);
            file.read();
            for (int i = 0; i < 3; ++i) {
                const Clip record = textItem(QStringLiteral("acknowledged %1").arg(i));
                put(library, record);
                ids.append(record.id);
                write(file, library, {record.id});
            }
        }
        const QString journal = path(QStringLiteral("vault.journal"));
        put(journal, damage.damage(contentOf(journal)));

        // Through the store: it opens, shows the notice, and goes on writing after the last whole change.
        {
            const auto opened = openStore(folder.path(), diskKey, std::nullopt);
            ClipboardStore& store = *opened;
            EXPECT_EQ(store.error(), damage.notice);
            QStringList shown;
            for (const Clip& item : store.clips()) {
                shown.append(item.id);
            }
            EXPECT_EQ(QSet<QString>(shown.cbegin(), shown.cend()),
                      QSet<QString>(ids.cbegin(), ids.cbegin() + damage.kept));
            EXPECT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("after the damage")))));
        }
        std::optional<QString> notice;
        EXPECT_EQ(reopen(&notice).clips.last().text, QStringLiteral("after the damage"));
        EXPECT_FALSE(notice);
    }
}

// A journal no box of which opens with the disk key: beside a checkpoint that opens, the key is right and
// the journal is set aside whole (damaged, or another library's), with the checkpoint opened alone; without
// a checkpoint nothing proves the key, and the library is refused with the journal left as it is.
TEST_F(LibraryJournalTest, AJournalOfAnotherKeyIsSetAsideBesideACheckpointAndRefusedWithoutOne)
{
    QTemporaryDir other;
    const QString otherKey = VaultCrypto::randomKey();
    {
        LibraryFile file(other.path(), otherKey);
        file.read();
        Snapshot library;
        put(library, textItem(QStringLiteral("another library")));
        write(file, library, {library.clips.last().id});
    }
    const QByteArray foreign = contentOf(QDir(other.path()).filePath(QStringLiteral("vault.journal")));
    Snapshot ours;
    put(ours, textItem(QStringLiteral("ours")));
    {
        LibraryFile file(folder.path(), diskKey);
        file.read();
        file.write(++version, ours);
    }
    put(path(QStringLiteral("vault.journal")), foreign);

    std::optional<QString> notice;
    EXPECT_EQ(encodeRecord(reopen(&notice)), encodeRecord(ours));
    const QStringList kept =
        QDir(folder.path()).entryList({QStringLiteral("vault-journal-damaged-*.journal")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(contentOf(path(kept.first())), foreign);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("vault.journal"))));
    EXPECT_EQ(notice,
              QStringLiteral("The library's journal \"vault.journal\" does not open with this library's "
                             "key, so the 1 change saved in it could not be read. The library was opened "
                             "without them, and the journal was kept unchanged at \"%1\".")
                  .arg(path(kept.first())));

    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    put(path(QStringLiteral("vault.journal")), foreign);
    EXPECT_EQ(
        thrownSentence([&] { openStore(folder.path(), diskKey, std::nullopt); }),
        QStringLiteral("The library's journal \"vault.journal\" was not written with this library's key, "
                       "so the library was not opened. It has been left as it is."));
    EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))), foreign);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("vault.journal")});
}

TEST_F(LibraryJournalTest, AFoldStoppedAfterItsCheckpointLandedReplaysToTheSameLibrary)
{
    Snapshot library;
    Clip edited = textItem(QStringLiteral("v0"));
    put(library, edited);
    QByteArray oldJournal;
    Snapshot folded;
    {
        LibraryFile file(folder.path(), diskKey);
        file.read();
        file.write(++version, library);
        for (const QString& text : {QStringLiteral("v1"), QStringLiteral("v2")}) {
            edited.text = text;
            put(library, edited);
            write(file, library, {edited.id});
            put(library, textItem(text + QStringLiteral(" capture")));
            write(file, library, {library.clips.last().id});
        }
        oldJournal = contentOf(path(QStringLiteral("vault.journal")));
        folded = library;
        file.fold(++version, library); // a new checkpoint and an empty journal that continues it
        edited.text = QStringLiteral("v3");
        put(library, edited);
        write(file, library, {edited.id});
    }
    const QByteArray newJournal = contentOf(path(QStringLiteral("vault.journal")));

    // Stopped between the checkpoint and the journal's rename: the old journal still has the name, the
    // new one waits beside it. Opening twice gives the same library: nothing is applied twice.
    put(path(QStringLiteral("vault.journal")), oldJournal);
    put(path(QStringLiteral("vault.journal.next")), newJournal);
    EXPECT_EQ(encodeRecord(reopen()), encodeRecord(library));
    EXPECT_EQ(encodeRecord(reopen()), encodeRecord(library));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("vault.journal.next"))));

    // A journal of an older checkpoint holds nothing the checkpoint lacks and is not replayed over it.
    put(path(QStringLiteral("vault.journal")), oldJournal);
    EXPECT_EQ(encodeRecord(reopen()), encodeRecord(folded));
}

TEST_F(LibraryJournalTest, TheJournalIsFoldedInTheBackgroundAndAtQuit)
{
    LibraryFile::setFoldThreshold(2000, 0);
    const auto checkpoint = [&] {
        return decodeRecord<Snapshot>(VaultCrypto::openAscii(contentOf(path(QStringLiteral("vault.enc"))),
                                                             diskKey, QStringLiteral("local")));
    };
    {
        const auto opened = openStore(folder.path(), diskKey, std::nullopt);
        ClipboardStore& store = *opened;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(runUntilDone(store.update(textItem(QStringLiteral("capture %1").arg(i)))));
        }
        ClipboardStoreTestAccess::libraryFile(store).finishFolding();
        // Only a fold writes the checkpoint of a library that began empty: changes go to the journal.
        EXPECT_GT(checkpoint().clips.size(), 0);
    }
    EXPECT_EQ(checkpoint().clips.size(), 40);
    EXPECT_EQ(reopen().clips.size(), 40);
    for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
        EXPECT_EQ(QFileInfo(path(name)).permissions() & 0x0fff &
                      ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  0)
            << name.toStdString();
    }
}

class LibraryJournalDamage : public LibraryJournalTest {
protected:
    // The tables open and write hundreds of libraries: the disk is not waited on. Every write, rename and
    // damage still reaches real files, which is all that these tests look at.
    const FileOperations::FlushesSkipped flushesReturnAtOnce;

    QStringList keptCopies() const
    {
        return QDir(folder.path())
            .entryList({QStringLiteral("vault-journal-damaged-*.journal")}, QDir::Files);
    }
    void clearFolder()
    {
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
    }
    // A checkpoint of `checkpointRecords` records and `changes` acknowledged changes after it, each adding
    // a record; the library after each number of changes, from none to all.
    QList<Snapshot> writeLibrary(int checkpointRecords, int changes)
    {
        Snapshot library;
        for (int i = 0; i < checkpointRecords; ++i) {
            put(library, textItem(QStringLiteral("checkpoint %1").arg(i)));
        }
        QList<Snapshot> afterEntries{library};
        LibraryFile file(folder.path(), diskKey);
        file.read();
        file.write(++version, library);
        for (int i = 1; i <= changes; ++i) {
            put(library, textItem(QString::number(i)));
            write(file, library, {library.clips.last().id});
            afterEntries.append(library);
        }
        return afterEntries;
    }
    // Where the header and each entry of `journal` begin, then its end.
    static QList<qint64> framesOf(const QByteArray& journal)
    {
        QList<qint64> frames;
        for (qint64 at = 0; at < journal.size();
             at += 4 + qFromBigEndian<quint32>(journal.constData() + at)) {
            frames.append(at);
        }
        frames.append(journal.size());
        return frames;
    }

    // A checkpoint of one record and three acknowledged changes after it, each adding a record: the small
    // journal whose bits the damage tables flip.
    struct SmallLibrary {
        QList<Snapshot> afterEntries; // the library with the first n changes, from none to all
        QByteArray checkpoint;
        QByteArray journal;
        QList<qint64> frames; // where the header and each change begin, then the journal's end

        static constexpr int changes = 3;
        // The frame `byte` lies in: 0 the header, 1 to 3 the changes.
        int frameOf(qint64 byte) const
        {
            return int(std::upper_bound(frames.cbegin(), frames.cend(), byte) - frames.cbegin()) - 1;
        }
        QByteArray frameBytes(int frame) const
        {
            return journal.mid(frames[frame], frames[frame + 1] - frames[frame]);
        }
        QByteArray flipped(qint64 byte, int bit) const
        {
            QByteArray bytes = journal;
            bytes[byte] = char(bytes[byte] ^ (1 << bit));
            return bytes;
        }
    };
    SmallLibrary writeSmallLibrary()
    {
        SmallLibrary small;
        small.afterEntries = writeLibrary(1, SmallLibrary::changes);
        small.checkpoint = contentOf(path(QStringLiteral("vault.enc")));
        small.journal = contentOf(path(QStringLiteral("vault.journal")));
        small.frames = framesOf(small.journal);
        return small;
    }

    // What a start is to make of a damaged small journal.
    struct ExpectedOpening {
        int entriesRead = 0; // the changes the library opens with
        // The notice, given where the damaged journal was kept.
        std::function<QString(const QString& keptAt)> notice;
        QList<int> hitEntries; // changes whose own bytes were damaged: the disk need not hold them as written
    };
    // The notices of a damaged journal, given where it was kept.
    static QString damagedEntriesNotice(qint64 unread, const QString& keptAt)
    {
        return QStringLiteral(
                   "The library's journal \"vault.journal\" is damaged, so %1 could not be read. "
                   "Everything saved before the damage is in your library, and the damaged journal "
                   "was kept unchanged at \"%2\".")
            .arg(unread == 1 ? QStringLiteral("1 saved change in it")
                             : QStringLiteral("%1 saved changes in it").arg(unread),
                 keptAt);
    }
    static QString damagedHeaderNotice(qint64 unread, const QString& keptAt)
    {
        return QStringLiteral(
                   "The beginning of the library's journal \"vault.journal\" is damaged, so the %1 "
                   "changes saved in it could not be read. The library was opened without them, "
                   "and the damaged journal was kept unchanged at \"%2\".")
            .arg(unread)
            .arg(keptAt);
    }
    static QString repairedLengthNotice(const QString& keptAt)
    {
        return QStringLiteral(
                   "The library's journal \"vault.journal\" was damaged, but every change saved in "
                   "it could be read. The damaged journal was kept unchanged at \"%1\".")
            .arg(keptAt);
    }
    static QString repairedHeaderLengthNotice(const QString& keptAt)
    {
        return QStringLiteral(
                   "The beginning of the library's journal \"vault.journal\" was damaged, but every "
                   "change saved in it could be read. The damaged journal was kept unchanged at "
                   "\"%1\".")
            .arg(keptAt);
    }

    // Puts `damaged` in place of the small library's journal and starts: the library opens as expected,
    // the journal the start found is kept byte for byte as the one damaged copy, and the notice says so.
    // Then one more change: every change that was not hit is still on the disk (in the journal or the
    // copy), and the library reopens with the new change and without a notice.
    void expectOpeningKeepsEveryEntry(const SmallLibrary& small, const QByteArray& damaged,
                                      const ExpectedOpening& expected)
    {
        const QString journalPath = path(QStringLiteral("vault.journal"));
        clearFolder();
        put(path(QStringLiteral("vault.enc")), small.checkpoint);
        put(journalPath, damaged);

        auto file = std::make_unique<LibraryFile>(folder.path(), diskKey);
        std::optional<Snapshot> read;
        ASSERT_NO_THROW(read = file->read());
        EXPECT_EQ(encodeRecord(read.value_or(Snapshot())),
                  encodeRecord(small.afterEntries[expected.entriesRead]));
        const QStringList kept = keptCopies();
        ASSERT_EQ(kept.size(), 1) << "no copy of the damaged journal";
        const QString keptAt = path(kept.first());
        EXPECT_EQ(contentOf(keptAt), damaged);
        EXPECT_EQ(file->notice(), expected.notice(keptAt));

        Snapshot after = small.afterEntries[expected.entriesRead];
        put(after, textItem(QStringLiteral("after the damage")));
        write(*file, after, {after.clips.last().id});
        file.reset();
        const QByteArray live = contentOf(journalPath);
        const QByteArray copy = contentOf(keptAt);
        for (int entry = 1; entry <= SmallLibrary::changes; ++entry) {
            EXPECT_TRUE(expected.hitEntries.contains(entry) || live.contains(small.frameBytes(entry)) ||
                        copy.contains(small.frameBytes(entry)))
                << "change " << entry << " is gone from the disk";
        }
        std::optional<QString> notice;
        EXPECT_EQ(encodeRecord(reopen(&notice)), encodeRecord(after));
        EXPECT_FALSE(notice);
        EXPECT_EQ(keptCopies(), kept);
    }
};

// A checkpoint of three records and six acknowledged changes after it, and the journal as a crash or a
// damaged disk leaves it. Only a last entry cut short is torn: it is left out with a notice and cut off by
// the next change. Anything else is damage: the journal is kept unchanged under a name of its own, the
// library opens with what precedes the damage, and the notice says how many changes could not be read and
// where the journal was kept. Either way the next change is kept after it.
TEST_F(LibraryJournalDamage, OnlyATornLastEntryIsCutAndDamageAnywhereElseIsKeptWhole)
{
    const QList<Snapshot> afterEntries = writeLibrary(3, 6); // the library with the first n changes
    const QByteArray checkpoint = contentOf(path(QStringLiteral("vault.enc")));
    const QByteArray journal = contentOf(path(QStringLiteral("vault.journal")));
    const QList<qint64> frames = framesOf(journal);
    ASSERT_EQ(frames.size(), 8);
    const auto flipped = [&](qint64 at, char bit = 0x10) {
        QByteArray bytes = journal;
        bytes[at] = char(bytes[at] ^ bit);
        return bytes;
    };
    const auto middleOf = [&](int frame) { return (frames[frame] + 4 + frames[frame + 1]) / 2; };

    const auto flippedTwice = [&](qint64 first, char firstBit, qint64 second) {
        QByteArray bytes = flipped(first, firstBit);
        bytes[second] = char(bytes[second] ^ 0x10);
        return bytes;
    };

    enum class Outcome {
        Whole,
        Torn,
        Zeros,
        KeptWhole,
        LengthsMended,
        HeaderKeptWhole,
        HeaderLengthRepaired
    };
    struct Case {
        std::string name;
        QByteArray bytes;
        int entriesRead;
        Outcome outcome;
        qint64 unread = 0; // changes the notice says could not be read; -1: not checked
        bool writeAfter = true;
    };
    QList<Case> cases;
    for (qint64 cut = frames[5]; cut < journal.size(); ++cut) {
        const int whole =
            int(std::count_if(frames.cbegin() + 2, frames.cend(), [&](qint64 end) { return end <= cut; }));
        const bool boundary = frames.contains(cut);
        // A cut in the zero bytes that begin a length leaves zeros after the last change: none of it.
        const qint64 lastEnd = *std::prev(std::upper_bound(frames.cbegin(), frames.cend(), cut));
        const bool zeros = journal.mid(lastEnd, cut - lastEnd).count('\0') == cut - lastEnd;
        cases.append({"cut at " + std::to_string(cut), journal.left(cut), whole,
                      boundary ? Outcome::Whole
                      : zeros  ? Outcome::Zeros
                               : Outcome::Torn,
                      0, boundary || cut % 97 == 0});
    }
    for (int entry = 1; entry <= 6; ++entry) {
        cases.append({"a bit flipped in change " + std::to_string(entry), flipped(middleOf(entry)), entry - 1,
                      Outcome::KeptWhole, 7 - entry});
    }
    // A damaged length hides nothing: the entry is read up to the next authentic frame (or to the end when
    // it is the last), and the journal goes on with the length mended.
    cases.append(
        {"a bit flipped in the length of change 3", flipped(frames[3] + 3), 6, Outcome::LengthsMended});
    cases.append({"the length of change 2 running past the end", flipped(frames[2] + 1, 0x01), 6,
                  Outcome::LengthsMended});
    cases.append({"the length of the last change running past the end", flipped(frames[6] + 1, 0x01), 6,
                  Outcome::LengthsMended});
    // A mended length, then damage: every change up to the damage is read, and the rest counted.
    cases.append({"the length of change 2 and the box of change 5",
                  flippedTwice(frames[2] + 3, 0x10, middleOf(5)), 4, Outcome::KeptWhole, 2});
    // A length that does not lead to the next frame, and damage in the entry it should lead to: every entry
    // from the first damage to the end is counted.
    cases.append({"the length of change 3 and the box of change 4",
                  flippedTwice(frames[3] + 3, 0x10, middleOf(4)), 2, Outcome::KeptWhole, 4});
    // A length running past the end followed by another damaged entry is no torn append: both changes are
    // kept in the copy, and nothing of them is cut.
    cases.append({"the length of change 5 running past the end and the box of change 6",
                  flippedTwice(frames[5] + 1, 0x01, middleOf(6)), 4, Outcome::KeptWhole, 2});
    cases.append({"a bit flipped in the header", flipped(middleOf(0)), 0, Outcome::HeaderKeptWhole, 6});
    // A header that opens under another length: it and every change after it are read.
    cases.append({"a bit flipped in the header's length", flipped(2), 6, Outcome::HeaderLengthRepaired});
    cases.append({"the header's length a little longer", flipped(3, 0x08), 6, Outcome::HeaderLengthRepaired});
    cases.append({"an empty journal", QByteArray(), 0, Outcome::Whole});
    cases.append({"a journal cut in its header", journal.left(frames[1] - 9), 0, Outcome::Whole});
    cases.append({"zeros after the last change", journal + QByteArray(64 * 1024, '\0'), 6, Outcome::Zeros});

    const QString tornNotice = QStringLiteral(
        "Quorvel stopped while it was saving a change, and that change could not be read back. "
        "Everything saved before it is in your library.");
    const QString zerosNotice =
        QStringLiteral("Quorvel stopped while it was saving a change, and that change "
                       "was not saved. Everything saved before it is in your library.");
    for (const Case& damage : cases) {
        SCOPED_TRACE(damage.name);
        clearFolder();
        put(path(QStringLiteral("vault.enc")), checkpoint);
        put(path(QStringLiteral("vault.journal")), damage.bytes);
        Snapshot expected = afterEntries[damage.entriesRead];
        auto file = std::make_unique<LibraryFile>(folder.path(), diskKey);
        const std::optional<Snapshot> read = file->read();
        EXPECT_EQ(encodeRecord(read.value_or(Snapshot())), encodeRecord(expected));

        const QStringList kept = keptCopies();
        const QString keptAt = kept.isEmpty() ? QString() : path(kept.first());
        switch (damage.outcome) {
        case Outcome::Whole:
        case Outcome::Torn:
        case Outcome::Zeros:
            EXPECT_EQ(file->notice(), damage.outcome == Outcome::Torn    ? std::optional(tornNotice)
                                      : damage.outcome == Outcome::Zeros ? std::optional(zerosNotice)
                                                                         : std::nullopt);
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))),
                      damage.bytes); // cut by the next change
            break;
        case Outcome::KeptWhole:
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(contentOf(keptAt), damage.bytes);
            // The changes read, each damaged length before them mended.
            EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))),
                      journal.left(frames[damage.entriesRead + 1]));
            if (damage.unread >= 0) {
                EXPECT_EQ(
                    file->notice(),
                    QStringLiteral("The library's journal \"vault.journal\" is damaged, so %1 could not "
                                   "be read. Everything saved before the damage is in your library, and "
                                   "the damaged journal was kept unchanged at \"%2\".")
                        .arg(damage.unread == 1 ? QStringLiteral("1 saved change in it")
                                                : QStringLiteral("%1 saved changes in it").arg(damage.unread),
                             keptAt));
            }
            break;
        case Outcome::LengthsMended:
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(contentOf(keptAt), damage.bytes);
            EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))), journal);
            EXPECT_EQ(
                file->notice(),
                QStringLiteral("The library's journal \"vault.journal\" was damaged, but every change saved "
                               "in it could be read. The damaged journal was kept unchanged at \"%1\".")
                    .arg(keptAt));
            break;
        case Outcome::HeaderKeptWhole:
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(contentOf(keptAt), damage.bytes);
            EXPECT_FALSE(QFile::exists(path(QStringLiteral("vault.journal"))));
            EXPECT_EQ(
                file->notice(),
                QStringLiteral("The beginning of the library's journal \"vault.journal\" is damaged, so %1 "
                               "could not be read. The library was opened without them, and the damaged "
                               "journal was kept unchanged at \"%2\".")
                    .arg(damage.unread < 0 ? QStringLiteral("the changes saved in it")
                                           : QStringLiteral("the %1 changes saved in it").arg(damage.unread),
                         keptAt));
            break;
        case Outcome::HeaderLengthRepaired: {
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(contentOf(keptAt), damage.bytes);
            // The header's length mended, the rest as it was.
            EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))), journal);
            EXPECT_EQ(
                file->notice(),
                QStringLiteral("The beginning of the library's journal \"vault.journal\" was damaged, but "
                               "every change saved in it could be read. The damaged journal was kept "
                               "unchanged at \"%1\".")
                    .arg(keptAt));
            break;
        }
        }
        if (!damage.writeAfter) {
            continue;
        }
        put(expected, textItem(QStringLiteral("after the damage")));
        write(*file, expected, {expected.clips.last().id});
        file.reset();
        std::optional<QString> notice;
        EXPECT_EQ(encodeRecord(reopen(&notice)), encodeRecord(expected));
        EXPECT_FALSE(notice);
        EXPECT_EQ(keptCopies(), kept);
        if (!kept.isEmpty()) {
            EXPECT_EQ(contentOf(keptAt), damage.bytes);
        }
    }
}

// Every bit of a small journal flipped in turn (its header, each byte of each length, each body), each
// followed by a reopen and one more change. The library opens with the changes before the damage (all of
// them when only the header's length was hit); no entry that was on the disk is gone from it afterwards;
// whenever an entry could not be read, the journal the start found is kept byte for byte beside it; and the
// notice counts the changes from the damage to the end.
TEST_F(LibraryJournalDamage, EveryBitFlippedInASmallJournalLeavesEveryEntryOnTheDisk)
{
    const SmallLibrary small = writeSmallLibrary();
    ASSERT_EQ(small.frames.size(), SmallLibrary::changes + 2);

    int flips = 0;
    for (qint64 byte = 0; byte < small.journal.size(); ++byte) {
        const int hit = small.frameOf(byte);
        // A damaged length, the header's or an entry's, hides nothing: every change is read.
        const bool inLength = byte - small.frames[hit] < 4;
        const bool inHeaderLength = hit == 0 && inLength;
        ExpectedOpening expected;
        expected.entriesRead = inLength ? SmallLibrary::changes : std::max(hit - 1, 0);
        if (!inLength) {
            expected.hitEntries = {hit};
        }
        const qint64 unread = SmallLibrary::changes - expected.entriesRead;
        expected.notice = [&](const QString& keptAt) {
            return inHeaderLength ? repairedHeaderLengthNotice(keptAt)
                   : inLength     ? repairedLengthNotice(keptAt)
                   : hit == 0     ? damagedHeaderNotice(unread, keptAt)
                                  : damagedEntriesNotice(unread, keptAt);
        };
        for (int bit = 0; bit < 8; ++bit, ++flips) {
            SCOPED_TRACE(testing::Message() << "bit " << bit << " of byte " << byte);
            expectOpeningKeepsEveryEntry(small, small.flipped(byte, bit), expected);
            if (HasFailure()) {
                return;
            }
        }
    }
    std::printf("%d bits flipped in a journal of %lld bytes\n", flips, qint64(small.journal.size()));
}

// Every damaged length (each bit of the header's length and of each change's) paired with damage in the box
// of a later change (its nonce, its opening, its middle, its tag). A damaged length is read past when its
// entry reaches the next authentic frame, so the library opens with every change before the damaged box;
// when the damaged box is the very next one, nothing after the damaged length can be read. Either way the
// changes read stay in the journal (their lengths mended), the rest is kept in the copy, and the notice
// counts every change from the first one not read to the end.
TEST_F(LibraryJournalDamage, ADamagedLengthAndALaterDamagedChangeLeaveEveryEntryOnTheDisk)
{
    const SmallLibrary small = writeSmallLibrary();
    ASSERT_EQ(small.frames.size(), SmallLibrary::changes + 2);

    int pairs = 0;
    for (int lengthOf = 0; lengthOf < SmallLibrary::changes; ++lengthOf) { // 0: the header's
        for (int boxOf = lengthOf + 1; boxOf <= SmallLibrary::changes; ++boxOf) {
            const qint64 box = small.frames[boxOf] + 4;
            const qint64 boxEnd = small.frames[boxOf + 1];
            const struct {
                const char* name;
                qint64 byte;
            } places[] = {
                {"nonce", box}, {"opening", box + 12}, {"middle", (box + boxEnd) / 2}, {"tag", boxEnd - 1}};
            const bool readPast = lengthOf == 0 || boxOf > lengthOf + 1;
            ExpectedOpening expected;
            expected.entriesRead = (readPast ? boxOf : lengthOf) - 1;
            expected.hitEntries = {lengthOf, boxOf};
            const qint64 unread = SmallLibrary::changes - expected.entriesRead;
            expected.notice = [&](const QString& keptAt) { return damagedEntriesNotice(unread, keptAt); };
            for (const auto& place : places) {
                for (qint64 byte = small.frames[lengthOf]; byte < small.frames[lengthOf] + 4; ++byte) {
                    for (int bit = 0; bit < 8; ++bit, ++pairs) {
                        SCOPED_TRACE(testing::Message()
                                     << "bit " << bit << " of the length of frame " << lengthOf
                                     << " and of the " << place.name << " of change " << boxOf);
                        QByteArray damaged = small.flipped(byte, bit);
                        damaged[place.byte] = char(damaged[place.byte] ^ (1 << bit));
                        expectOpeningKeepsEveryEntry(small, damaged, expected);
                        EXPECT_TRUE(
                            contentOf(path(QStringLiteral("vault.journal")))
                                .startsWith(small.journal.left(small.frames[expected.entriesRead + 1])));
                        if (HasFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
    std::printf("%d pairs of damages in a journal of %lld bytes\n", pairs, qint64(small.journal.size()));
}

// Until its first fold a library is a journal alone: a start without its key in the secret store makes no
// new key (which could never open it) and leaves the journal as it is; with its key back, it opens.
TEST_F(LibraryJournalDamage, AJournalOnlyLibraryWhoseKeyIsMissingGetsNoNewKey)
{
    Snapshot library;
    {
        LibraryFile file(folder.path(), diskKey);
        file.read();
        put(library, textItem(QStringLiteral("in the journal alone")));
        write(file, library, {library.clips.last().id});
    }
    ASSERT_FALSE(QFile::exists(path(QStringLiteral("vault.enc"))));
    const QByteArray journal = contentOf(path(QStringLiteral("vault.journal")));
    const auto secrets = std::make_shared<MemorySecretStore>();
    Services services;
    services.secretStore = secrets;
    services.dataFolder = folder.path();
    {
        StoreParts storeParts(services);
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        EXPECT_FALSE(store.storageReady());
        EXPECT_EQ(store.error(),
                  QStringLiteral("The key of your encrypted library is missing from the secret store, so the "
                                 "library cannot be opened. Your encrypted data has been preserved."));
    }
    EXPECT_FALSE(secrets->stored(QStringLiteral("diskKey")));
    EXPECT_EQ(contentOf(path(QStringLiteral("vault.journal"))), journal);

    secrets->store(QStringLiteral("diskKey"), diskKey);
    StoreParts storeParts(services);
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    EXPECT_TRUE(store.storageReady());
    ASSERT_EQ(store.clips().size(), 1);
    EXPECT_EQ(store.clips().first().text, QStringLiteral("in the journal alone"));
}

} // namespace
} // namespace quorvel
