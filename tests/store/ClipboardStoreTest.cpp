// Start-up, published lists, the write path and the library file.

#include "StoreTestSupport.h"

#include "platform/FileOperations.h"
#include "platform/MemorySecretStore.h"
#include "records/BackupCrypto.h"
#include "records/ClipboardLimits.h"
#include "records/LockedClipCrypto.h"
#include "runtime/Network.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList texts(const ClipList& clips)
{
    QStringList result;
    for (const Clip& clip : clips) {
        result.append(clip.text);
    }
    return result;
}

Clip record(const QString& text, std::optional<QString> type = std::nullopt, double created = 0)
{
    Clip clip = Clip::make(text, QStringLiteral("Tests"));
    clip.recordType() = std::move(type);
    if (created != 0) {
        clip.created = created;
        clip.modified = created;
    }
    return clip;
}

// The shared start-up: a data folder and preferences of this test's own, handed to the store as the program
// hands its own.
class StoreStartUp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString dataFolder() const { return QDir(home.path()).filePath(QStringLiteral("data/Quorvel")); }

    std::unique_ptr<QSettings> preferences() const
    {
        return std::make_unique<QSettings>(QDir(home.path()).filePath(QStringLiteral("Quorvel.conf")),
                                           QSettings::IniFormat);
    }

    Services services() const
    {
        Services services;
        services.secretStore = secrets;
        services.dataFolder = dataFolder();
        services.preferences =
            Preferences::inFile(QDir(home.path()).filePath(QStringLiteral("Quorvel.conf")));
        return services;
    }

    QString libraryFile() const { return QDir(dataFolder()).filePath(QStringLiteral("vault.enc")); }

    QTemporaryDir home;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(StoreStartUp, FirstStartMakesKeysAndWritesNoFile)
{
    auto store = TestStore(std::make_unique<StoreParts>(services()));
    runUntilDone(store->start());
    EXPECT_TRUE(store->storageReady());
    EXPECT_EQ(store->status(), QStringLiteral("Local clipboard"));
    EXPECT_FALSE(store->error().has_value());
    EXPECT_FALSE(store->pairing().has_value());
    EXPECT_TRUE(store->clips().isEmpty());
    EXPECT_EQ(secrets->stored(QStringLiteral("diskKey"))->size(), 44);
    const QString deviceID = *secrets->stored(QStringLiteral("deviceID"));
    EXPECT_EQ(deviceID, deviceID.toLower());
    EXPECT_EQ(store->deviceID(), deviceID);
    EXPECT_FALSE(QFileInfo::exists(libraryFile()));
    EXPECT_FALSE(QFileInfo(dataFolder()).permissions() & 0x0077); // nobody else may enter

    // An edit writes the file for this user only, and the next start reads it back with the same keys.
    ASSERT_TRUE(runUntilDone(store->update(record(QStringLiteral("kept")))));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFile::permissions(libraryFile()) & others);
    store.reset();               // a restart: the folder takes one store at a time
    secrets->setWriteFailure(4); // a later start only reads: keys that did not change are not written again
    StoreParts againParts(services());
    ClipboardStore again(againParts);
    runUntilDone(again.start());
    EXPECT_TRUE(again.storageReady());
    EXPECT_EQ(texts(again.clips()), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(again.deviceID(), deviceID);
}

TEST_F(StoreStartUp, UnreadableLibraryIsPreservedAndRefusesEdits)
{
    {
        StoreParts storeParts(services());
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        ASSERT_TRUE(runUntilDone(store.update(record(QStringLiteral("secret")))));
    }
    struct Case {
        const char* name;
        std::function<void()> damage;
        QString sentence;
    };
    const QByteArray good = readAll(libraryFile());
    const QString damaged =
        QStringLiteral("The library file is damaged or was sealed with another key, so it "
                       "could not be opened. It was kept unchanged at \"%1\".")
            .arg(libraryFile());
    const QList<Case> cases{
        {"not sealed text",
         [&] {
             QFile f(libraryFile());
             f.open(QIODevice::WriteOnly);
             f.write("not base64!");
         },
         damaged},
        {"a flipped byte",
         [&] {
             QByteArray flipped = good;
             flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
             QFile f(libraryFile());
             f.open(QIODevice::WriteOnly);
             f.write(flipped);
         },
         damaged},
        {"another disk key", [&] { secrets->store(QStringLiteral("diskKey"), VaultCrypto::randomKey()); },
         damaged},
        {"a missing disk key", [&] { secrets->store(QStringLiteral("diskKey"), QString()); },
         QStringLiteral("The key of your encrypted library is missing from the secret store, so the library "
                        "cannot be opened. Your encrypted data has been preserved.")},
    };
    for (const Case& damage : cases) {
        SCOPED_TRACE(damage.name);
        const QString diskKey = *secrets->stored(QStringLiteral("diskKey"));
        damage.damage();
        const QByteArray before = readAll(libraryFile());
        const std::optional<QString> keyBefore = secrets->stored(QStringLiteral("diskKey"));

        StoreParts storeParts(services());
        ClipboardStore store(storeParts);

        runUntilDone(store.start());
        EXPECT_FALSE(store.storageReady());
        EXPECT_EQ(store.status(), QStringLiteral("Storage unavailable"));
        EXPECT_EQ(store.error(), damage.sentence);
        EXPECT_TRUE(store.clips().isEmpty());
        // A refused edit leaves the start's reason in place.
        EXPECT_FALSE(runUntilDone(store.update(record(QStringLiteral("new")))));
        EXPECT_EQ(store.error(), damage.sentence);
        EXPECT_EQ(readAll(libraryFile()), before);
        EXPECT_EQ(secrets->stored(QStringLiteral("diskKey")), keyBefore); // no new key was made
        EXPECT_FALSE(runUntilDone(store.sync(false)));

        // Put things right for the next case.
        QFile f(libraryFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(good);
        f.close();
        secrets->store(QStringLiteral("diskKey"), diskKey);
    }
}

TEST_F(StoreStartUp, PairingItemDecidesThePairing)
{
    secrets->store(QStringLiteral("pairing"), QString());
    {
        StoreParts storeParts(services());
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        EXPECT_TRUE(store.storageReady());
        EXPECT_FALSE(store.pairing().has_value());
    }
    const Pairing pairing = makePairing();
    secrets->store(QStringLiteral("pairing"), pairing.code());
    {
        StoreParts storeParts(services());
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        ASSERT_TRUE(store.pairing().has_value());
        EXPECT_EQ(store.pairing()->key, pairing.key);
    }
    secrets->store(QStringLiteral("pairing"), QStringLiteral("not a code"));
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    EXPECT_FALSE(store.storageReady());
    EXPECT_EQ(store.status(), QStringLiteral("Storage unavailable"));
    EXPECT_EQ(store.error(), QStringLiteral("Invalid pairing code"));
}

TEST_F(StoreStartUp, DeviceCheckInsFollowTheIntervalAndTheOutbox)
{
    secrets->store(QStringLiteral("pairing"), makePairing().code());
    preferences()->setValue(QStringLiteral("transferDeviceName"), QStringLiteral("Desk"));
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    Snapshot& snapshot = ClipboardStoreTestAccess::snapshot(store);
    const QString id = store.deviceID();
    const auto checkInsQueued = [&] {
        return std::count_if(snapshot.pending.cbegin(), snapshot.pending.cend(),
                             [&](const Mutation& change) { return change.id == id; });
    };

    ClipboardStoreTestAccess::queueCheckIn(store);
    ASSERT_EQ(checkInsQueued(), 1);
    ASSERT_EQ(snapshot.clips.size(), 1);
    const Clip checkIn = snapshot.clips.first();
    EXPECT_EQ(checkIn.id, id);
    EXPECT_EQ(checkIn.text, QStringLiteral("Desk"));
    EXPECT_EQ(checkIn.recordType(), QStringLiteral("device"));
    EXPECT_TRUE(checkIn.pinned);
    EXPECT_FALSE(checkIn.deleted);
    EXPECT_TRUE(QFileInfo::exists(libraryFile()));
    EXPECT_TRUE(store.devices().isEmpty()); // not accepted by the relay yet

    // One waiting check-in is enough, however old the last one is.
    snapshot.clips.edit(0).modified -= 10000;
    const QString waiting = snapshot.pending.first().mutation;
    ClipboardStoreTestAccess::queueCheckIn(store);
    EXPECT_EQ(snapshot.pending.first().mutation, waiting);

    // Sent: the next one is due 900 seconds after the last one's time, a deleted one or one in the future
    // included; of two records of this device (an older file) the first counts. A new check-in replaces
    // them, last in the library.
    struct Case {
        double age;
        bool deleted;
        bool twice;
        bool due;
    };
    const Clip item = record(QStringLiteral("an item"));
    for (const Case& c :
         {Case{899, false, false, false}, Case{901, false, false, true}, Case{901, true, false, true},
          Case{-1000, false, false, false}, Case{899, false, true, false}, Case{901, false, true, true}}) {
        SCOPED_TRACE(c.age);
        snapshot.pending.clear();
        Clip last = checkIn;
        last.modified = currentTime() - c.age;
        last.deleted = c.deleted;
        Clip older = last;
        older.modified -= 5000;
        snapshot.clips = c.twice ? ClipList{last, item, older} : ClipList{last, item};
        const ClipList before = snapshot.clips;
        for (int pass = 0; pass < 2; ++pass) {
            ClipboardStoreTestAccess::queueCheckIn(store);
            EXPECT_EQ(checkInsQueued(), c.due ? 1 : 0);
        }
        if (!c.due) {
            EXPECT_EQ(snapshot.clips, before);
            continue;
        }
        ASSERT_EQ(snapshot.clips.size(), 2);
        EXPECT_EQ(snapshot.clips.first(), item);
        EXPECT_EQ(snapshot.clips.last().id, id);
        EXPECT_FALSE(snapshot.clips.last().deleted);
    }
}

TEST_F(StoreStartUp, SecretStoreFailureFailsTheStart)
{
    secrets->setReadFailure(2);
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    EXPECT_FALSE(store.storageReady());
    EXPECT_EQ(store.status(), QStringLiteral("Storage unavailable"));
    ASSERT_TRUE(store.error().has_value());
    EXPECT_TRUE(store.error()->startsWith(QStringLiteral("Secret storage unavailable (")));
}

// The library file needs only the disk key, so it is read while the secret store is asked for the device id
// and the pairing; a secret store that fails there still fails the start with its own reason, even when
// the file, read in the meantime, does not open.
TEST_F(StoreStartUp, ASecretStoreFailureAfterTheDiskKeyOutranksADamagedFile)
{
    {
        StoreParts firstParts(services());
        ClipboardStore first(firstParts);
        runUntilDone(first.start());
        ASSERT_TRUE(runUntilDone(first.update(record(QStringLiteral("kept")))));
    }
    QFile file(libraryFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not base64!");
    file.close();

    secrets->hold(MemorySecretStore::Calls::reads);
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    const auto started = startTask(store.start());
    spinUntil([&] { return secrets->heldCalls() == QStringList{QStringLiteral("read diskKey")}; });
    secrets->releaseOne();
    spinUntil([&] { return secrets->heldCalls() == QStringList{QStringLiteral("read deviceID")}; });
    secrets->setReadFailure(2);
    secrets->release();
    spinUntil([&] { return started->isSet(); });
    started->take();
    EXPECT_FALSE(store.storageReady());
    EXPECT_EQ(store.error(), QStringLiteral("Secret storage unavailable (2)"));
    EXPECT_EQ(readAll(libraryFile()), QByteArray("not base64!"));
}

// A keyring that asks to be unlocked answers late: the start awaits each item in turn, in the order the
// library needs them, while the event loop goes on serving timers, and then ends as any first start does.
TEST_F(StoreStartUp, ASlowSecretStoreLetsTheEventLoopTurnAndTheStartEndsRight)
{
    secrets->hold();
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    const auto started = startTask(store.start());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(0);
    const QStringList order{QStringLiteral("read diskKey"), QStringLiteral("write diskKey"),
                            QStringLiteral("read deviceID"), QStringLiteral("write deviceID"),
                            QStringLiteral("read pairing")};
    for (const QString& call : order) {
        SCOPED_TRACE(call.toStdString());
        spinUntil([&] { return !secrets->heldCalls().isEmpty(); });
        EXPECT_EQ(secrets->heldCalls(), QStringList{call});
        const int before = ticks;
        spinUntil([&] { return ticks >= before + 3; });
        EXPECT_FALSE(started->isSet());
        EXPECT_FALSE(store.storageReady());
        secrets->releaseOne();
    }
    spinUntil([&] { return started->isSet(); });
    started->take();
    EXPECT_TRUE(store.storageReady());
    EXPECT_FALSE(store.error().has_value());
    EXPECT_EQ(store.status(), QStringLiteral("Local clipboard"));
    EXPECT_EQ(secrets->stored(QStringLiteral("deviceID")), store.deviceID());
    EXPECT_EQ(secrets->stored(QStringLiteral("diskKey"))->size(), 44);
}

// A secret store that does not answer in time is unknown, not empty: the start fails as an unavailable
// one does, and no new key is made over what the keyring may hold.
TEST_F(StoreStartUp, ASecretStoreThatDoesNotAnswerFailsTheStartWithoutMakingKeys)
{
    for (const bool withLibrary : {false, true}) {
        SCOPED_TRACE(withLibrary ? "with a library" : "first start");
        if (withLibrary) {
            StoreParts firstParts(services());
            ClipboardStore first(firstParts);
            runUntilDone(first.start());
            ASSERT_TRUE(runUntilDone(first.update(record(QStringLiteral("kept")))));
        }
        const std::optional<QString> keyBefore = secrets->stored(QStringLiteral("diskKey"));
        const QByteArray libraryBefore = readAll(libraryFile());
        secrets->setTimeout(std::chrono::milliseconds(0));
        secrets->hold(MemorySecretStore::Calls::reads);

        StoreParts storeParts(services());
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        EXPECT_FALSE(store.storageReady());
        EXPECT_EQ(store.status(), QStringLiteral("Storage unavailable"));
        EXPECT_EQ(store.error(), QStringLiteral("Secret storage unavailable (-1)"));
        secrets->release();
        secrets->setTimeout(SecretStore::defaultTimeout);
        EXPECT_EQ(secrets->stored(QStringLiteral("diskKey")), keyBefore);
        EXPECT_EQ(readAll(libraryFile()), libraryBefore);
    }
}

// A start reads the setting without writing the file back, which would hold the main thread on the disk.
TEST_F(StoreStartUp, PausedIsKeptInThePreferencesButNotByAnInjectedStore)
{
    {
        StoreParts storeParts(services());
        ClipboardStore store(storeParts);
        runUntilDone(store.start());
        store.setPaused(true);
    }
    // Dated back, so that a write now would show.
    QFile file(QDir(home.path()).filePath(QStringLiteral("Quorvel.conf")));
    const QDateTime written = QDateTime::currentDateTimeUtc().addDays(-1);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    EXPECT_TRUE(store.paused());
    EXPECT_EQ(QFileInfo(file).lastModified(), written);

    QTemporaryDir folder;
    StoreParts injectedParts(folder.path(), VaultCrypto::randomKey(), std::nullopt, nullptr, nullptr);
    ClipboardStore injected(injectedParts);
    EXPECT_FALSE(injected.paused());
    injected.setPaused(false);
    EXPECT_TRUE(preferences()->value(QStringLiteral("paused")).toBool());
}

TEST_F(StoreStartUp, DeviceNameComesFromThePreferenceWhenSet)
{
    StoreParts storeParts(services());
    ClipboardStore store(storeParts);
    runUntilDone(store.start());
    preferences()->setValue(QStringLiteral("transferDeviceName"), QString());
    EXPECT_FALSE(store.deviceName().isEmpty());
    preferences()->setValue(QStringLiteral("transferDeviceName"), QStringLiteral("  "));
    EXPECT_EQ(store.deviceName(), QStringLiteral("  "));
}

// --- Injected stores --------------------------------------------------------------------------------------

class StoreWrites : public ::testing::Test {
protected:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }
    void TearDown() override
    {
        if (store) {
            waitUntilIdle(*store);
        }
    }

    void open(std::optional<Pairing> pairing = std::nullopt)
    {
        if (store) {
            waitUntilIdle(*store); // a sync pass started by an edit must not outlive the store
        }
        store.reset(); // the folder takes one store at a time
        store = openInjected(folder.path(), diskKey, pairing, nullptr, offlineRelay);
    }
    // No relay answers a paired store here: each exchange fails at once as the network's lookup of the
    // pairing's made-up host would, which a busy resolver may take a minute to refuse.
    static Task<QByteArray> offlineRelay(QString, std::optional<QByteArray>, Pairing config)
    {
        throw TransportError(QStringLiteral("Host %1 not found").arg(QUrl(config.endpoint).host()),
                             QNetworkReply::HostNotFoundError, false);
        co_return QByteArray();
    }
    QString file() const { return QDir(folder.path()).filePath(QStringLiteral("vault.enc")); }
    Snapshot& snapshot() { return ClipboardStoreTestAccess::snapshot(*store); }

    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    TestStore store;
};

TEST_F(StoreWrites, InjectedStoreRefusesAnUnreadableFile)
{
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(VaultCrypto::seal("{}", VaultCrypto::randomKey(), QStringLiteral("local")).toUtf8());
    f.close();
    const QByteArray before = readAll(file());
    EXPECT_ANY_THROW(open());
    EXPECT_EQ(readAll(file()), before);
}

TEST_F(StoreWrites, PublishedListsAreProjectionsOfTheLibrary)
{
    open(makePairing());
    int clipsChanged = 0;
    int categoriesChanged = 0;
    const Library& published = store.parts().library();
    QObject::connect(&published, &Library::clipsChanged, [&] { ++clipsChanged; });
    QObject::connect(&published, &Library::categoriesChanged, [&] { ++categoriesChanged; });
    Snapshot& library = snapshot();
    library.clips = {record(QStringLiteral("banana"), QStringLiteral("category")),
                     record(QStringLiteral("older"), std::nullopt, 100),
                     record(QStringLiteral("Apple"), QStringLiteral("category")),
                     record(QStringLiteral("tie one"), std::nullopt, 200),
                     record(QStringLiteral("tie two"), std::nullopt, 200),
                     record(QStringLiteral("cherry"), QStringLiteral("category")),
                     record(QStringLiteral("phone"), QStringLiteral("device"), 50),
                     record(QStringLiteral("laptop"), QStringLiteral("device"), 60),
                     record(QStringLiteral("queued device"), QStringLiteral("device"), 70),
                     record(QStringLiteral("unknown kind"), QStringLiteral("other"))};
    Clip gone = record(QStringLiteral("gone"));
    gone.deleted = true;
    library.clips.append(gone);
    for (const Clip& clip : library.clips) {
        library.revisions.insert(clip.id, 1);
    }
    library.revisions.remove(library.clips.at(7).id); // the laptop's check-in never reached the relay
    ClipboardStoreTestAccess::enqueue(*store, library.clips.at(8), std::nullopt);
    ClipboardStoreTestAccess::save(*store);

    EXPECT_EQ(texts(store->clips()),
              (QStringList{QStringLiteral("tie one"), QStringLiteral("tie two"), QStringLiteral("older")}));
    EXPECT_EQ(texts(store->categories()),
              (QStringList{QStringLiteral("Apple"), QStringLiteral("banana"), QStringLiteral("cherry")}));
    EXPECT_EQ(texts(store->devices()), QStringList{QStringLiteral("phone")});
    EXPECT_TRUE(store->vaultClips().isEmpty());
    EXPECT_EQ(clipsChanged, 1);
    EXPECT_EQ(categoriesChanged, 1);

    ClipboardStoreTestAccess::save(*store); // nothing changed: no signal
    EXPECT_EQ(clipsChanged, 1);
    EXPECT_EQ(categoriesChanged, 1);
}

TEST_F(StoreWrites, SyncStateWords)
{
    open();
    const Clip item = record(QStringLiteral("x"));
    EXPECT_EQ(store->syncState(item), QStringLiteral("Local"));

    open(makePairing());
    ASSERT_TRUE(runUntilDone(store->update(item)));
    // The pass the edit starts fails (there is no relay); it may begin only after the edit has returned.
    QElapsedTimer waited;
    waited.start();
    while (!store->lastSyncError() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    waitUntilIdle(*store);
    EXPECT_EQ(store->syncState(item), QStringLiteral("Retry queued"));
    store->setPaused(true);
    EXPECT_EQ(store->syncState(item), QStringLiteral("Paused"));
    store->setPaused(false);
    snapshot().pending.clear();
    EXPECT_EQ(store->syncState(item), QStringLiteral("Pending"));
    snapshot().revisions.insert(item.id, 3);
    EXPECT_EQ(store->syncState(item), QStringLiteral("Synced"));
}

TEST_F(StoreWrites, EditsQueueOneChangePerRecord)
{
    open(makePairing());
    Clip item = record(QStringLiteral("first"));
    ASSERT_TRUE(runUntilDone(store->update(item)));
    const Clip other = record(QStringLiteral("other"));
    ASSERT_TRUE(runUntilDone(store->update(other)));
    const QString firstMutation = snapshot().pending.first().mutation;
    item.text = QStringLiteral("second");
    ASSERT_TRUE(runUntilDone(store->update(item)));

    ASSERT_EQ(snapshot().pending.size(), 2);
    EXPECT_EQ(snapshot().pending.last().id, item.id);
    EXPECT_NE(snapshot().pending.last().mutation, firstMutation);
    // The edited record was written last: one record of the id, at the end of the library.
    EXPECT_EQ(snapshot().clips, (ClipList{other, item}));

    open(); // unpaired: the edit is stored and published, nothing is queued
    store->setError(QStringLiteral("an earlier failure"));
    ASSERT_TRUE(runUntilDone(store->update(record(QStringLiteral("local")))));
    EXPECT_EQ(snapshot().pending.size(), 2); // the earlier outbox stays; nothing new is queued
    EXPECT_FALSE(store->error().has_value());
    EXPECT_EQ(store->clips().size(), 3);
}

TEST_F(StoreWrites, RecordSizeLimitIsExact)
{
    open();
    Clip item = record(QString());
    const qsizetype overhead = encodeRecord(item).size();
    item.text = QString(ClipboardLimits::recordBytes - overhead, QLatin1Char('a'));
    ASSERT_EQ(encodeRecord(item).size(), ClipboardLimits::recordBytes);
    EXPECT_TRUE(runUntilDone(store->update(item)));

    Clip tooLarge = item;
    tooLarge.id = newRecordId();
    tooLarge.text = tooLarge.text.toString() + QLatin1Char('b');
    const Snapshot before = snapshot();
    EXPECT_FALSE(runUntilDone(store->update(tooLarge)));
    EXPECT_EQ(store->error(),
              QStringLiteral("This item exceeds the 36 MB encoded sync limit. Try a smaller image "
                             "or text selection."));
    EXPECT_EQ(snapshot().clips, before.clips);
}

TEST_F(StoreWrites, FailedCheckpointRollsBackTheEdit)
{
    const Pairing pairing = makePairing();
    open(pairing);
    const Clip kept = record(QStringLiteral("kept"));
    ASSERT_TRUE(runUntilDone(store->update(kept)));
    ASSERT_TRUE(runUntilDone(store->update(record(QStringLiteral("other")))));
    // A change is written to the library's journal.
    const QString journal = QDir(QFileInfo(file()).path()).filePath(QStringLiteral("vault.journal"));
    const QByteArray before = readAll(journal);
    const Snapshot library = store->snapshot(); // taken as it is, so the next change is still appended

    // The journal's place becomes a folder, so the change cannot be appended (also for root).
    ASSERT_TRUE(QFile::rename(journal, journal + QStringLiteral(".saved")));
    ASSERT_TRUE(QDir().mkdir(journal));
    EXPECT_FALSE(runUntilDone(store->update(record(QStringLiteral("lost")))));
    Clip edited = kept; // an edit would move it last: it goes back to its place
    edited.text = QStringLiteral("edit lost");
    // With the journal unusable the edit is written whole; the disk refuses that too.
    FileOperations::planFault(FileOperations::Fault{FileOperations::Kind::Write, 1, EIO});
    EXPECT_FALSE(runUntilDone(store->update(edited)));
    EXPECT_TRUE(FileOperations::faultStruck());
    FileOperations::planFault(std::nullopt);
    EXPECT_TRUE(store->error().has_value());
    EXPECT_EQ(store->snapshot().clips, library.clips);
    EXPECT_EQ(store->snapshot().pending.size(), library.pending.size());
    EXPECT_EQ(texts(store->snapshot().clips), (QStringList{QStringLiteral("kept"), QStringLiteral("other")}));

    ASSERT_TRUE(QDir().rmdir(journal));
    ASSERT_TRUE(QFile::rename(journal + QStringLiteral(".saved"), journal));
    EXPECT_EQ(readAll(journal), before);
    // The next write brings the file to the library in memory, the put-back record in its place.
    ASSERT_TRUE(runUntilDone(store->update(record(QStringLiteral("after")))));
    const ClipList written = snapshot().clips;
    open(pairing);
    EXPECT_EQ(snapshot().clips, written);
    EXPECT_EQ(texts(written),
              (QStringList{QStringLiteral("kept"), QStringLiteral("other"), QStringLiteral("after")}));
}

TEST_F(StoreWrites, VaultRecordsFollowTheVaultRules)
{
    const Pairing pairing = makePairing();
    open(pairing);
    const Clip plain = record(QStringLiteral("password"));
    const Clip sealed = LockedClipCrypto::seal(plain, pairing.key);
    snapshot().clips.append(sealed);

    Clip deletion = sealed;
    deletion.deleted = true;
    EXPECT_FALSE(runUntilDone(store->update(deletion)));
    EXPECT_EQ(store->error(), QStringLiteral("Unlock Vault before changing this item."));

    Clip plainCopy = plain;
    EXPECT_FALSE(runUntilDone(store->update(plainCopy, std::nullopt, false, pairing.key)));
    EXPECT_EQ(store->error(), QStringLiteral("Move the item out of Vault before changing its category."));

    Clip renamed = LockedClipCrypto::open(sealed, pairing.key);
    renamed.title() = QStringLiteral("bank");
    ASSERT_TRUE(runUntilDone(store->update(renamed, std::nullopt, false, pairing.key)));
    const Clip stored = snapshot().clips.last();
    EXPECT_TRUE(stored.isVault());
    EXPECT_TRUE(stored.text.isEmpty());
    EXPECT_EQ(LockedClipCrypto::open(stored, pairing.key).title(), QStringLiteral("bank"));

    ASSERT_TRUE(runUntilDone(store->update(deletion, std::nullopt, false, pairing.key)));
    const Clip tombstone = snapshot().clips.last();
    EXPECT_TRUE(tombstone.deleted);
    EXPECT_TRUE(tombstone.pinned);
    EXPECT_EQ(tombstone.recordType(), QStringLiteral("vault"));
    EXPECT_FALSE(tombstone.vaultBlob().has_value());
}

// The library's order is the order of the last writes: an edited record goes last, and equal sort keys
// (items of one time, category names that compare equal) follow that order in the published lists, after a
// restart, in a backup and in the outbox of a first pairing.
TEST_F(StoreWrites, AChangedRecordGoesLastAndEqualKeysFollowThatOrder)
{
    const RelayTransport acceptingRelay = [](QString, std::optional<QByteArray>,
                                             Pairing) -> Task<QByteArray> {
        co_return QByteArrayLiteral("{}");
    };
    store = openInjected(folder.path(), diskKey, std::nullopt, nullptr, acceptingRelay);
    const Clip one = record(QStringLiteral("tie one"), std::nullopt, 200);
    const Clip two = record(QStringLiteral("tie two"), std::nullopt, 200);
    const Clip three = record(QStringLiteral("tie three"), std::nullopt, 200);
    const Clip upper = record(QStringLiteral("Work"), QStringLiteral("category"));
    const Clip lower = record(QStringLiteral("work"), QStringLiteral("category"));
    for (const Clip& clip : {one, two, three, upper, lower}) {
        ASSERT_TRUE(runUntilDone(store->update(clip)));
    }
    EXPECT_EQ(texts(store->clips()), (QStringList{one.text, two.text, three.text}));
    EXPECT_EQ(texts(store->categories()), (QStringList{upper.text, lower.text}));

    ASSERT_TRUE(runUntilDone(store->edits().rename(one, QStringLiteral("renamed"))));
    ASSERT_TRUE(runUntilDone(store->edits().setCategoryRetention(upper, true)));
    const QStringList libraryOrder{two.text, three.text, lower.text, one.text, upper.text};
    EXPECT_EQ(texts(snapshot().clips), libraryOrder);
    EXPECT_EQ(texts(store->clips()), (QStringList{two.text, three.text, one.text}));
    EXPECT_EQ(texts(store->categories()), (QStringList{lower.text, upper.text}));

    open(); // the journal put the changed records last, and the file keeps that order
    EXPECT_EQ(texts(snapshot().clips), libraryOrder);
    EXPECT_EQ(texts(store->clips()), (QStringList{two.text, three.text, one.text}));
    EXPECT_EQ(texts(store->categories()), (QStringList{lower.text, upper.text}));

    const QString password = QStringLiteral("correct horse battery");
    const QByteArray backup = runUntilDone(store->makeBackup(password), std::chrono::seconds(60));
    EXPECT_EQ(texts(ClipList(BackupCrypto::decode(backup, password).clips)), libraryOrder);

    store.reset();
    store = openInjected(folder.path(), diskKey, std::nullopt, nullptr, acceptingRelay);
    store->setPaused(true); // the first pass would send the outbox
    const Pairing pairing = makePairing();
    ASSERT_TRUE(runUntilDone(store->connectRelay(pairing, false)));
    QStringList queued;
    for (const Mutation& change : snapshot().pending) {
        queued.append(SyncCodec::prepareChange(change, pairing.key).record.text);
    }
    EXPECT_EQ(queued, libraryOrder);
}

// A library file of an older version may hold several records of one id. Look-ups find the first; the
// Vault rule holds when any of them is a Vault record; an edit keeps one record of the id, the new one,
// last; and a restore skips a backup record the library holds live.
TEST_F(StoreWrites, RecordsThatShareAnIdFromAnOlderFile)
{
    const Pairing pairing = makePairing();
    open(pairing);
    const Clip plain = record(QStringLiteral("password"));
    const Clip sealed = LockedClipCrypto::seal(plain, pairing.key);
    const Clip note = record(QStringLiteral("note"));
    Clip olderNote = note;
    olderNote.text = QStringLiteral("note, older copy");
    snapshot().clips = {plain, note, sealed, olderNote};
    ClipboardStoreTestAccess::save(*store);
    open(pairing);
    ASSERT_EQ(snapshot().clips.size(), 4);

    Clip changed = plain;
    changed.text = QStringLiteral("changed");
    EXPECT_FALSE(runUntilDone(store->update(changed)));
    EXPECT_EQ(store->error(), QStringLiteral("Unlock Vault before changing this item."));
    EXPECT_FALSE(runUntilDone(store->update(changed, std::nullopt, false, pairing.key)));
    EXPECT_EQ(store->error(), QStringLiteral("Move the item out of Vault before changing its category."));
    EXPECT_FALSE(runUntilDone(store->edits().pin(plain)));
    EXPECT_EQ(snapshot().clips.size(), 4);

    const QString password = QStringLiteral("correct horse battery");
    ClipboardBackup backup;
    Clip restored = plain;
    restored.text = QStringLiteral("from the backup");
    backup.clips = {restored};
    EXPECT_EQ(runUntilDone(store->restoreBackup(BackupCrypto::encode(backup, password), password),
                           std::chrono::seconds(60)),
              0);
    EXPECT_EQ(snapshot().clips, (ClipList{plain, note, sealed, olderNote}));

    ASSERT_TRUE(runUntilDone(store->edits().pin(note)));
    ASSERT_EQ(snapshot().clips.size(), 3);
    EXPECT_EQ(snapshot().clips.last().text, QStringLiteral("note")); // the first record of the id, pinned
    EXPECT_TRUE(snapshot().clips.last().pinned);
    EXPECT_EQ(texts(store->clips()).count(QStringLiteral("note")), 1);
    const ClipList written = snapshot().clips;
    open(pairing);
    EXPECT_EQ(snapshot().clips, written);
}

TEST_F(StoreWrites, LibrarySurvivesAReopen)
{
    const Pairing pairing = makePairing();
    open(pairing);
    // Text copied from a file saved with a byte-order mark begins with U+FEFF and must keep it.
    ASSERT_TRUE(runUntilDone(store->update(record(QChar(0xFEFF) + QStringLiteral("one")))));
    waitUntilIdle(*store);
    const Snapshot library = snapshot();
    store.reset();
    open(pairing);
    EXPECT_EQ(snapshot().clips, library.clips);
    EXPECT_EQ(snapshot().pending.size(), 1);
    EXPECT_EQ(snapshot().pending.first().mutation, library.pending.first().mutation);
}

} // namespace
} // namespace quorvel
