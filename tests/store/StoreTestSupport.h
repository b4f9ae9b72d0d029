#pragma once

// Helpers of the store tests: stores over temporary folders, pairings, and a relay transport that talks to
// the fake relay on 127.0.0.1 through the real relay transport, in either relay kind.

#include "fakes/FakeRelay.h"
#include "platform/ApplicationState.h"
#include "platform/DeviceAuthenticator.h"
#include "platform/MemorySecretStore.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/ClipboardStore.h"
#include "store/Library.h"
#include "store/LibraryFile.h"
#include "store/RelayAPI.h"
#include "store/SyncCodec.h"
#include "support/RunTask.h"

#include <QTemporaryDir>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quorvel {

inline Pairing makePairing(bool hosted = false)
{
    Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                    VaultCrypto::randomKey(), std::nullopt};
    if (hosted) {
        pairing.apiKey = FakeRelay::defaultApiKey();
    }
    return pairing;
}

// A transport that sends every relay call through the relay transport to a fake server on 127.0.0.1 (the
// fake relay, or the fake project that also serves the relay functions), whatever the pairing's endpoint
// says.
inline RelayTransport fakeRelayTransport(const FakeHttpServer& server)
{
    const QString base = server.baseUrl();
    return [base](QString path, std::optional<QByteArray> body, Pairing config) -> Task<QByteArray> {
        config.endpoint = base;
        return RelayAPI::request(std::move(path), std::move(body), std::move(config));
    };
}

// Lets tests reach a library's writer and files directly, to set the library up by hand, to damage it or to
// look inside (the Library names this class its friend).
class LibraryTestAccess {
public:
    static LibraryWriter& writer(Library& library) { return library.m_writer; }
    static const LibraryWriter& writer(const Library& library) { return library.m_writer; }
    // The library to change at will: the next publish works every list out again.
    static Snapshot& snapshot(Library& library)
    {
        library.libraryReplaced();
        return library.m_writer.whole();
    }
    // Writes the library as it is in memory, then publishes it.
    static void save(Library& library)
    {
        runUntilDone(Library::writeCheckpoint(QPointer<Library>(&library), Priority::Utility));
        library.publish();
    }
    static void enqueue(Library& library, const Clip& record, std::optional<qint64> expectedSeq)
    {
        library.enqueue(record, expectedSeq);
    }
    static LibraryFile& libraryFile(Library& library) { return library.libraryFile(); }
};

// Lets tests reach the library state directly, to damage it or to look inside.
class ClipboardStoreTestAccess {
public:
    // The library to change at will: the next publish works every list out again.
    static Snapshot& snapshot(ClipboardStore& store) { return LibraryTestAccess::snapshot(store.library()); }
    static void save(ClipboardStore& store) { LibraryTestAccess::save(store.library()); }
    static void enqueue(ClipboardStore& store, const Clip& record, std::optional<qint64> expectedSeq)
    {
        LibraryTestAccess::enqueue(store.library(), record, expectedSeq);
    }
    static void queueCheckIn(ClipboardStore& store) { runUntilDone(store.library().queueCheckIn()); }
    // Replaces the pairing in memory, as joining another library does (with its signal).
    static void setPairing(ClipboardStore& store, std::optional<Pairing> pairing)
    {
        store.library().setPairing(std::move(pairing));
    }
    // The library's write lock, as a sync merge holds it while its checkpoint is written.
    static Task<AsyncMutex::Guard> lockWrites(ClipboardStore& store)
    {
        return LibraryTestAccess::writer(store.library()).writeLock().lock();
    }
    // The library's files, to wait for a background fold.
    static LibraryFile& libraryFile(ClipboardStore& store)
    {
        return LibraryTestAccess::libraryFile(store.library());
    }
    // How many checkpoints the store has asked for so far.
    static qint64 checkpoints(const ClipboardStore& store)
    {
        return LibraryTestAccess::writer(store.library()).checkpointVersion();
    }
};

// A device-owner check that proves the owner at once.
class GrantingDeviceAuthenticator : public DeviceAuthenticator {
public:
    bool canEvaluate() override { return true; }
    Task<bool> evaluate(QString) override { return granted(); }
    void invalidate() override {}

private:
    static Task<bool> granted() { co_return true; }
};

inline std::shared_ptr<ApplicationState> applicationInFront()
{
    auto inFront = std::make_shared<ManualApplicationState>();
    inFront->setActive(true);
    return inFront;
}

// Fills in what the program's services would bring to a store over `directory`: the folder, a secret store
// that holds the library's disk key and pairing as an earlier start left them, a device-owner check that
// proves the owner with the application in front, unless `services` brings its own.
inline Services programServices(const QString& directory, const QString& diskKey,
                                const std::optional<Pairing>& pairing, Services services = {})
{
    auto secrets = std::dynamic_pointer_cast<MemorySecretStore>(services.secretStore);
    if (!secrets) {
        secrets = std::make_shared<MemorySecretStore>();
        services.secretStore = secrets;
    }
    secrets->store(QStringLiteral("diskKey"), diskKey);
    if (pairing) {
        secrets->store(QStringLiteral("pairing"), pairing->code());
    } else if (secrets->stored(QStringLiteral("pairing"))) {
        secrets->store(QStringLiteral("pairing"), QString());
    }
    services.dataFolder = directory;
    if (!services.deviceAuthenticator) {
        services.deviceAuthenticator = [] { return std::make_shared<GrantingDeviceAuthenticator>(); };
        if (!services.applicationState) {
            services.applicationState = applicationInFront();
        }
    }
    return services;
}

// A store opened as the program opens it: built from its services and started. Throws the store's error
// when the library did not open, as the start reports it.
inline std::unique_ptr<ClipboardStore> openStore(const QString& directory, const QString& diskKey,
                                                 std::optional<Pairing> pairing,
                                                 RelayTransport relay = nullptr, Services services = {})
{
    auto store = std::make_unique<ClipboardStore>(
        programServices(directory, diskKey, pairing, std::move(services)), std::move(relay));
    runUntilDone(store->start());
    if (!store->storageReady()) {
        throw AppError::message(store->error().value_or(QStringLiteral("Encrypted storage is unavailable.")));
    }
    return store;
}

// Spins the event loop until the store has no sync pass running (passes started by edits included).
inline void waitUntilIdle(ClipboardStore& store)
{
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    while ((store.busy()) && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

// One device: its own folder, disk key, secret store and store, paired to a shared relay, opened as the
// program opens it.
struct Device {
    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    // What every start of this device's store is given: the same secret store, so the same device id.
    Services services;
    std::unique_ptr<ClipboardStore> store;

    Device(std::optional<Pairing> pairing, RelayTransport transport, Services given = {})
        : services(programServices(folder.path(), diskKey, pairing, std::move(given)))
    {
        store = openStore(folder.path(), diskKey, std::move(pairing), std::move(transport), services);
    }

    // A fresh store over the same folder, key and secret store, as after a restart.
    std::unique_ptr<ClipboardStore> reopen(std::optional<Pairing> pairing = std::nullopt) const
    {
        return openStore(folder.path(), diskKey, std::move(pairing), nullptr, services);
    }

    // An edit whose own background sync pass does nothing, so that the test decides when it goes out.
    bool quietUpdate(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt)
    {
        waitUntilIdle(*store);
        const bool paused = store->paused();
        store->setPaused(true);
        const bool stored = runUntilDone(store->update(record, expectedSeq));
        QCoreApplication::processEvents();
        store->setPaused(paused);
        return stored;
    }

    bool sync()
    {
        waitUntilIdle(*store);
        const bool result = runUntilDone(store->sync(false), std::chrono::seconds(60));
        waitUntilIdle(*store);
        return result;
    }
};

inline Clip textItem(const QString& text)
{
    return Clip::make(text, QStringLiteral("Tests"));
}

} // namespace quorvel
