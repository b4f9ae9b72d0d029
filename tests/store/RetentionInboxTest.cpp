// The import of records sealed into the inbox folder (the retention step is tried with the sync passes).

#include "IntakeTestSupport.h"

#include "records/VaultCrypto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace quorvel {
namespace {

class RetentionInbox : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        open();
    }

    QString inbox() const { return QDir(folder.path()).filePath(QStringLiteral("inbox")); }

    QString drop(const QString& name, const QByteArray& content)
    {
        EXPECT_TRUE(QDir().mkpath(inbox()));
        const QString path = QDir(inbox()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QString dropRecord(const QString& name, const Clip& record, const QString& id = QStringLiteral("inbox"))
    {
        return drop(name, VaultCrypto::seal(encodeRecord(record), diskKey, id).toUtf8());
    }
};

TEST_F(RetentionInbox, NewRecordsAreAddedAndKnownOnesOnlyDeleted)
{
    const Clip known = Clip::make(QStringLiteral("deleted here"), QStringLiteral("Tests"));
    ASSERT_TRUE(runUntilDone(store->update(known)));
    ASSERT_TRUE(runUntilDone(store->edits().remove(known)));
    Clip stale = known;
    stale.text = QStringLiteral("older content");

    const Clip fresh = Clip::make(QStringLiteral("from the inbox"), QStringLiteral("Tests"));
    Clip sameId = fresh;
    sameId.text = QStringLiteral("a second copy");
    dropRecord(QStringLiteral("a"), fresh);
    dropRecord(QStringLiteral("b"), sameId);
    dropRecord(QStringLiteral("c"), stale);

    runUntilDone(store->importInbox());
    EXPECT_FALSE(store->error());
    EXPECT_TRUE(QDir(inbox()).isEmpty());
    ASSERT_EQ(store->clips().size(), 1); // one of the two copies, the first the folder listed
    EXPECT_EQ(store->clips().first().id, fresh.id);
    EXPECT_TRUE(stored(known.id)->deleted); // a tombstone is never brought back by the inbox
}

TEST_F(RetentionInbox, UnreadableFilesStayAndReportWhileOthersAreImported)
{
    const Clip fresh = Clip::make(QStringLiteral("from the inbox"), QStringLiteral("Tests"));
    const QString good = dropRecord(QStringLiteral("good"), fresh);
    const struct {
        QString name;
        QByteArray content;
    } bad[] = {
        {QStringLiteral(".hidden"), QByteArray("not sealed at all")},
        {QStringLiteral("other-key"),
         VaultCrypto::seal("{}", VaultCrypto::randomKey(), QStringLiteral("inbox")).toUtf8()},
        {QStringLiteral("wrong-id"),
         VaultCrypto::seal(encodeRecord(fresh), diskKey, QStringLiteral("local")).toUtf8()},
        {QStringLiteral("not-a-clip"),
         VaultCrypto::seal("{\"text\":1}", diskKey, QStringLiteral("inbox")).toUtf8()},
        {QStringLiteral("after-a-mark"), // sealed text is read as written, not past a byte-order mark
         "\xEF\xBB\xBF" + VaultCrypto::seal(encodeRecord(fresh), diskKey, QStringLiteral("inbox")).toUtf8()},
    };
    for (const auto& file : bad) {
        drop(file.name, file.content);
    }
    // Entries that must neither stall nor flood the import: a pipe nobody writes to, a link to an endless
    // device, a file larger than any sealed record.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(inbox()).filePath(QStringLiteral("pipe"))).constData(), 0600),
              0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), QDir(inbox()).filePath(QStringLiteral("zeros"))));
    QFile huge(drop(QStringLiteral("huge"), QByteArray()));
    ASSERT_TRUE(huge.resize(qint64(64) * 1024 * 1024)); // sparse: takes no room on disk
    const auto entries = [this] {
        return QDir(inbox()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    for (int run = 0; run < 2; ++run) {
        store->setError(std::nullopt);
        runUntilDone(store->importInbox());
        EXPECT_TRUE(store->error().has_value());
        EXPECT_EQ(entries().size(), qsizetype(std::size(bad)) + 3);
    }
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_EQ(store->clips().size(), 1);
}

TEST_F(RetentionInbox, ARefusedRecordKeepsItsFileForLaterAndNoInboxIsQuiet)
{
    runUntilDone(store->importInbox()); // no folder at all
    EXPECT_FALSE(store->error());

    // An inbox that is a link to a folder elsewhere is no inbox of ours.
    QTemporaryDir elsewhere;
    const QString sealed = QDir(elsewhere.path()).filePath(QStringLiteral("a"));
    QFile outside(sealed);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(VaultCrypto::seal(encodeRecord(Clip::make(QStringLiteral("x"), QStringLiteral("Tests"))),
                                    diskKey, QStringLiteral("inbox"))
                      .toUtf8());
    outside.close();
    ASSERT_TRUE(QFile::link(elsewhere.path(), inbox()));
    runUntilDone(store->importInbox());
    EXPECT_FALSE(store->error());
    EXPECT_TRUE(QFile::exists(sealed));
    EXPECT_TRUE(library().clips.isEmpty());
    ASSERT_TRUE(QFile::remove(inbox()));

    store.reset();
    Pairing broken = makePairing();
    broken.key = QStringLiteral("not a key"); // every write fails to queue
    open(broken);
    const QString file =
        dropRecord(QStringLiteral("a"), Clip::make(QStringLiteral("x"), QStringLiteral("Tests")));
    runUntilDone(store->importInbox());
    EXPECT_EQ(store->error(), QStringLiteral("Invalid key"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(library().clips.isEmpty());
}

} // namespace
} // namespace quorvel
