/*
 * Checks that a library written to vault.enc comes back unchanged, and that a file which cannot be
 * read is refused with the expected sentence. The tests go around LibraryFile on one side at a
 * time: readBack() opens and decodes the sealed file directly to judge what write() produced,
 * while writeSealed() plants prepared JSON for read() to face. Refusals are compared as sentences
 * against those of a plain JSON decode or a plain read, so no wording is fixed here. The helpers
 * share the fixture's folder and disk key, and sealing and opening must both pass "local".
 */
#include "store/LibraryFile.h"

#include "StoreTestSupport.h"
#include "records/VaultCrypto.h"
#include "support/ChangedBytes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The outbox (pending) has no comparison of its own, so a difference there shows only in the
// encoded text compared last.
bool sameLibrary(const Snapshot& a, const Snapshot& b)
{
    return a.clips == b.clips && a.cursor == b.cursor && a.revisions == b.revisions &&
           a.lastSynced == b.lastSynced && a.heldBack == b.heldBack && encodeRecord(a) == encodeRecord(b);
}

class LibraryFileTest : public ::testing::Test {
protected:
    // A library with every part filled, records of both kinds among them.
    static Snapshot library(int items)
    {
        // Needs at least one item, because first() and last() are taken from the clips below. With
        // 300 items, records 0, 5, ... 295 carry an image and the other 240 are text alone.
        Snapshot snapshot;
        for (int i = 0; i < items; ++i) {
            Clip record = Clip::make(QStringLiteral("item %1 with \"quotes\", \\ and é").arg(i),
                                     QStringLiteral("Tests"));
            if (i % 5 == 0) {
                record.image() = QStringLiteral("iVBORw0KGgo=");
                record.indexedText() = QStringLiteral("line one\nline two");
            }
            snapshot.clips.append(record);
        }
        snapshot.pending.append(Mutation::make(snapshot.clips.first().id, QStringLiteral("sealed")));
        snapshot.cursor = 42;
        snapshot.revisions.insert(snapshot.clips.last().id, 41);
        // The half second is exact in a double, so comparing with == after a round trip through
        // JSON is sound.
        snapshot.lastSynced = 1700000000.5;
        snapshot.heldBack.append(snapshot.clips.last());
        return snapshot;
    }

    Snapshot readBack()
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return decodeRecord<Snapshot>(
            VaultCrypto::openAscii(file.readAll(), diskKey, QStringLiteral("local")));
    }

    // A failed ASSERT here leaves this helper but not the calling test. The QFile closes on
    // return, which flushes the bytes before a reader opens the file.
    void writeSealed(const QByteArray& json)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(VaultCrypto::sealAscii(json, diskKey, QStringLiteral("local")));
    }

    QString path() const { return QDir(folder.path()).filePath(QStringLiteral("vault.enc")); }

    // The sentence the JSON reader refuses `json` with, and the one reading the library file gives
    // (empty where either accepts).
    static QString refusalOfJson(const QByteArray& json)
    {
        try {
            decodeRecord<Snapshot>(json);
        } catch (const std::exception& failure) {
            return errorSentence(failure);
        }
        return {};
    }
    // Without a key the fixture's own is used. A new LibraryFile is made for each call, so nothing
    // from an earlier read can affect the answer.
    QString refusalOfRead(std::optional<QString> key = std::nullopt) const
    {
        LibraryFile file(folder.path(), key.value_or(diskKey));
        try {
            file.read();
        } catch (const std::exception& failure) {
            return errorSentence(failure);
        }
        return {};
    }

    // Writes `snapshot`, reads it back whole, then fails the read with each record of `damagedRecords`
    // damaged in turn.
    void checkReadAndDamage(const Snapshot& snapshot, const QList<int>& damagedRecords);

    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
};

TEST_F(LibraryFileTest, CheckpointsReadBackAsTheWholeLibraryWriterWouldHaveWrittenThem)
{
    // 300 records are more than one block of 256, so the read at the end crosses a block boundary.
    Snapshot snapshot = library(300);
    {
        LibraryFile file(folder.path(), diskKey);
        EXPECT_FALSE(file.read());
        file.write(1, snapshot);
        EXPECT_TRUE(sameLibrary(readBack(), snapshot));

        // Only changed records are encoded again; a replaced, a removed and an added record all show.
        snapshot.clips.edit(7).text = QStringLiteral("edited");
        // Records 21 to 299 move down by one here and the append brings the count back to 300, so
        // an unchanged count must not be taken for an unchanged list.
        snapshot.clips.removeAt(20);
        snapshot.clips.append(Clip::make(QStringLiteral("new"), QStringLiteral("Tests")));
        snapshot.pending.clear();
        snapshot.heldBack.clear();
        file.write(2, snapshot);
        EXPECT_TRUE(sameLibrary(readBack(), snapshot));
        EXPECT_TRUE(sameLibrary(decodeRecord<Snapshot>(file.encode(snapshot)), snapshot));
    }
    // The writer has left its scope, so this instance has nothing but the file to go by.
    LibraryFile reopened(folder.path(), diskKey);
    const std::optional<Snapshot> read = reopened.read();
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameLibrary(*read, snapshot));
}

TEST_F(LibraryFileTest, ReadsWhatAnyJsonWriterWroteAndDropsMembersItDoesNotKnow)
{
    const Snapshot snapshot = library(100);
    QJsonObject json = toJson(snapshot);
    QJsonArray clips = json.value(QStringLiteral("clips")).toArray();
    QJsonObject first = clips.first().toObject();
    first.insert(QStringLiteral("unknownMember"), 1);
    // A null title must decode to the same value the record had without one, or the comparison
    // with the untouched snapshot fails.
    first.insert(QStringLiteral("title"), QJsonValue::Null);
    // Qt's JSON values are copies: the changed record has to go back into the array, and the array
    // into the object.
    clips.replace(0, first);
    json.insert(QStringLiteral("clips"), clips);
    writeSealed(QJsonDocument(json).toJson(QJsonDocument::Indented)); // spaces, line breaks

    LibraryFile file(folder.path(), diskKey);
    const std::optional<Snapshot> read = file.read();
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameLibrary(*read, snapshot));
    file.write(1, *read);
    EXPECT_FALSE(encodeRecord(readBack()).contains("unknownMember"));
    EXPECT_TRUE(sameLibrary(readBack(), snapshot));
}

// A library large enough to be read by several threads (blocks of 256 records), or smaller than one
// block, comes back in its order, and a damaged record in its first, a middle or its last block fails the
// start with the whole text parse's own refusal.
TEST_F(LibraryFileTest, ALargeLibraryIsReadInItsOrderAndADamagedRecordAnywhereFailsAsBefore)
{
    // 5000 records make 20 blocks: record 2599 lies in block 10 (from 2560) and 4999 in block 19
    // (from 4864), counting from 0. The 100 records stay below one block.
    const struct {
        int items;
        QList<int> damaged;
    } libraries[] = {{5000, {0, 2599, 4999}}, {100, {0, 50, 99}}};
    for (const auto& [items, damagedRecords] : libraries) {
        SCOPED_TRACE(items);
        checkReadAndDamage(library(items), damagedRecords);
    }
}

void LibraryFileTest::checkReadAndDamage(const Snapshot& snapshot, const QList<int>& damagedRecords)
{
    {
        LibraryFile file(folder.path(), diskKey);
        file.write(1, snapshot);
    }
    {
        LibraryFile file(folder.path(), diskKey);
        const std::optional<Snapshot> read = file.read();
        ASSERT_TRUE(read);
        EXPECT_TRUE(sameLibrary(*read, snapshot));
    }
    for (const int damaged : damagedRecords) {
        SCOPED_TRACE(damaged);
        // Starts again from the whole snapshot, so just one record is damaged at a time.
        QJsonObject json = toJson(snapshot);
        QJsonArray clips = json.value(QStringLiteral("clips")).toArray();
        QJsonObject record = clips.at(damaged).toObject();
        // The text stays well-formed JSON; the refusal has to come from decoding the record.
        record.remove(QStringLiteral("created"));
        clips.replace(damaged, record);
        json.insert(QStringLiteral("clips"), clips);
        const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
        writeSealed(text);
        const QString expected = refusalOfJson(text);
        // Without this, two empty sentences would compare equal and hide a damaged record that
        // both readers accepted.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(refusalOfRead(), expected);
    }
}

// The checkpoint read and decoded ahead (before the key is known) opens as a read of its own would; a
// damaged one, one read with another key or with a key that is no key, and one that cannot be read fail
// read() with the sentence a read of their own gives.
TEST_F(LibraryFileTest, ACheckpointReadAheadOpensAsItsOwnReadWouldAndFailsTheSame)
{
    const Snapshot snapshot = library(50);
    {
        LibraryFile file(folder.path(), diskKey);
        file.write(1, snapshot);
    }
    {
        LibraryFile file(folder.path(), QString());
        LibraryFile::ReadAhead ahead = file.readAhead();
        file.setDiskKey(diskKey);
        const std::optional<Snapshot> read = file.read(std::move(ahead));
        ASSERT_TRUE(read);
        EXPECT_TRUE(sameLibrary(*read, snapshot));
    }
    QFile written(path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray sealed = written.readAll();
    written.close();
    // The flipped byte becomes 'B' where it was 'A' and 'A' otherwise, so it differs from the
    // original in either case and is still a letter.
    const struct {
        const char* name;
        QByteArray text;
        QString key;
    } damaged[] = {
        {"a character outside the alphabet", withByteAt(sealed, sealed.size() / 2, '*'), diskKey},
        {"padding in the middle", withByteAt(sealed, sealed.size() / 3, '='), diskKey},
        {"a flipped byte", withByteAt(sealed, 100, sealed[100] == 'A' ? 'B' : 'A'), diskKey},
        {"another key", sealed, VaultCrypto::randomKey()},
        {"a key that is no key", sealed, QStringLiteral("not a key")},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closed before the reads below, since buffered bytes might not have reached the file yet.
        file.close();
        const QString expected = refusalOfRead(c.key);
        EXPECT_FALSE(expected.isEmpty());
        LibraryFile library(folder.path(), QString());
        // This and setDiskKey() stand outside the try: the refusal has to come from read(), even
        // for a key that is no key.
        LibraryFile::ReadAhead ahead = library.readAhead();
        library.setDiskKey(c.key);
        try {
            library.read(std::move(ahead));
            ADD_FAILURE() << "a damaged checkpoint was read";
        } catch (const std::exception& failure) {
            EXPECT_EQ(errorSentence(failure), expected);
        }
    }

    const QString elsewhere = QDir(folder.path()).filePath(QStringLiteral("elsewhere.enc"));
    // The last two cases wrote the sealed text back intact, so the file moved here would open with
    // diskKey. The refusal expected below therefore comes from the link and not from the content.
    ASSERT_TRUE(QFile::rename(path(), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, path()));
    const QString expected = refusalOfRead();
    ASSERT_FALSE(expected.isEmpty());
    LibraryFile file(folder.path(), diskKey);
    LibraryFile::ReadAhead ahead = file.readAhead();
    // A failure met while reading ahead is handed back in the result, and read() is where it must
    // be thrown.
    EXPECT_TRUE(ahead.failure);
    try {
        file.read(std::move(ahead));
        ADD_FAILURE() << "a linked checkpoint was read";
    } catch (const std::exception& failure) {
        EXPECT_EQ(errorSentence(failure), expected);
    }
}

TEST_F(LibraryFileTest, AFileThatDoesNotDecodeFailsAsTheWholeTextParseWould)
{
    const QByteArray documents[] = {
        R"({"clips":[{"id":"a"}],"pending":[],"cursor":0,"revisions":{}})",
        R"({"clips":[5],"pending":[],"cursor":0,"revisions":{}})",
        R"({"clips":[],"clips":[],"pending":[],"cursor":0,"revisions":{}})",
        R"({"clips":[],"pending":[],"cursor":0})",
        R"({"clips":[] "pending":[],"cursor":0,"revisions":{}})",
        R"({"clips":[],"pending":[],"cursor":0,"revisions":{}} trailing)",
        R"([])",
    };
    for (const QByteArray& json : documents) {
        SCOPED_TRACE(json.constData());
        writeSealed(json);
        // Neither side is required to refuse: where the JSON reader accepts a document, both
        // sentences are empty and read() has to accept it too.
        EXPECT_EQ(refusalOfRead(), refusalOfJson(json));
    }
}

} // namespace
} // namespace quorvel
