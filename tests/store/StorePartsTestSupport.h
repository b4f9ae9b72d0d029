#pragma once

// Helpers of every test that opens a store: stores over temporary folders, opened as the program opens
// them, pairings, and a relay transport that talks to the fake relay on 127.0.0.1 through the real relay
// transport, in either relay kind. A test reaches the store through its parts (StoreParts); the tests of the
// store itself reach its facade through StoreTestSupport.h.

#include "fakes/FakeRelay.h"
#include "platform/ApplicationState.h"
#include "platform/DeviceAuthenticator.h"
#include "platform/MemorySecretStore.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/ClipIntake.h"
#include "store/CredentialNotices.h"
#include "store/ImageTextPass.h"
#include "store/Library.h"
#include "store/LibraryBackup.h"
#include "store/LibraryEdits.h"
#include "store/LibraryFile.h"
#include "store/LibraryTestAccess.h"
#include "store/LibraryTransaction.h"
#include "store/LibraryWriter.h"
#include "store/ReadableClip.h"
#include "store/RelayAPI.h"
#include "store/StoreParts.h"
#include "store/SyncCodec.h"
#include "store/SyncEngine.h"
#include "store/SyncState.h"
#include "store/VaultSession.h"
#include "support/RunTask.h"

#include <QTemporaryDir>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quorvel {

class ClipboardStore;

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

// Lets tests reach the library state directly, to damage it or to look inside; `store` is the store's parts
// or its facade.
class ClipboardStoreTestAccess {
public:
    // The library to change at will: the next publish works every list out again.
    template <typename Store> static Snapshot& snapshot(Store& store)
    {
        return LibraryTestAccess::snapshot(library(store));
    }
    template <typename Store> static void save(Store& store) { LibraryTestAccess::save(library(store)); }
    template <typename Store>
    static void enqueue(Store& store, const Clip& record, std::optional<qint64> expectedSeq)
    {
        LibraryTestAccess::enqueue(library(store), record, expectedSeq);
    }
    template <typename Store> static void queueCheckIn(Store& store)
    {
        runUntilDone(library(store).queueCheckIn());
    }
    // Replaces the pairing in memory, as joining another library does (with its signal).
    template <typename Store> static void setPairing(Store& store, std::optional<Pairing> pairing)
    {
        library(store).setPairing(std::move(pairing));
    }
    // The library's write lock, as a sync merge holds it while its checkpoint is written.
    template <typename Store> static Task<AsyncMutex::Guard> lockWrites(Store& store)
    {
        return LibraryTestAccess::writer(library(store)).writeLock().lock();
    }
    // The library's files, to wait for a background fold.
    template <typename Store> static LibraryFile& libraryFile(Store& store)
    {
        return LibraryTestAccess::libraryFile(library(store));
    }
    // How many checkpoints the store has asked for so far.
    template <typename Store> static qint64 checkpoints(const Store& store)
    {
        return LibraryTestAccess::writer(library(store)).checkpointVersion();
    }

private:
    static Library& library(StoreParts& parts) { return parts.library(); }
    static const Library& library(const StoreParts& parts) { return parts.library(); }
    // The facade's, for the tests of the store (which see the facade's type).
    template <typename Facade> static Library& library(Facade& store) { return store.parts().library(); }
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

// A store as the program holds one: its parts, owned here as the composition root owns them, and the
// facade, built over them on first use as the root builds it. Reads like a pointer to the facade. The
// facade's members are templates only so that this header need not include the facade's: only the tests
// of the store, through StoreTestSupport.h, use them.
class TestStore {
public:
    TestStore() = default;
    explicit TestStore(std::unique_ptr<StoreParts> parts) : m_parts(std::move(parts)) {}

    template <typename Facade = ClipboardStore> Facade* get() const
    {
        if (m_parts && !m_facade) {
            m_facade = std::make_shared<Facade>(*m_parts);
        }
        return m_facade.get();
    }
    template <typename Facade = ClipboardStore> Facade* operator->() const { return get<Facade>(); }
    template <typename Facade = ClipboardStore> Facade& operator*() const { return *get<Facade>(); }
    explicit operator bool() const { return m_parts != nullptr; }
    StoreParts& parts() const { return *m_parts; }
    // Closes the store (and releases its folder).
    void reset()
    {
        m_facade.reset();
        m_parts.reset();
    }

private:
    std::unique_ptr<StoreParts> m_parts;
    // Declared after the parts, so that it goes first.
    mutable std::shared_ptr<ClipboardStore> m_facade;
};

// A store opened as the program opens it: built from its services and started. Throws the store's error
// when the library did not open, as the start reports it.
inline TestStore openStore(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing,
                           RelayTransport relay = nullptr, Services services = {})
{
    auto parts = std::make_unique<StoreParts>(
        programServices(directory, diskKey, pairing, std::move(services)), std::move(relay));
    runUntilDone(parts->start());
    if (!parts->library().ready()) {
        throw AppError::message(
            parts->library().error().value_or(QStringLiteral("Encrypted storage is unavailable.")));
    }
    return TestStore(std::move(parts));
}

// An independent store over `directory` sealed with `diskKey`, opened at once (see StoreParts).
inline TestStore openInjected(const QString& directory, const QString& diskKey,
                              std::optional<Pairing> pairing,
                              StoreParts::VaultAuthenticator vaultAuthenticator, RelayTransport relay,
                              Services services = {})
{
    return TestStore(std::make_unique<StoreParts>(directory, diskKey, std::move(pairing),
                                                  std::move(vaultAuthenticator), std::move(relay),
                                                  std::move(services)));
}

// Spins the event loop until the store has no sync pass running (passes started by edits included).
inline void waitUntilIdle(StoreParts& store)
{
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    while ((store.sync().busy()) && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

// Writes `record` as the store's update() does: one change of the library that applies it.
inline Task<bool> writeRecord(StoreParts& store, Clip record,
                              std::optional<qint64> expectedSeq = std::nullopt)
{
    return store.library().change([record = std::move(record), expectedSeq](LibraryTransaction& change) {
        return change.applyRecord(record, expectedSeq);
    });
}

// One device: its own folder, disk key, secret store and store, paired to a shared relay, opened as the
// program opens it.
struct Device {
    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    // What every start of this device's store is given: the same secret store, so the same device id.
    Services services;
    TestStore store;

    Device(std::optional<Pairing> pairing, RelayTransport transport, Services given = {})
        : services(programServices(folder.path(), diskKey, pairing, std::move(given)))
    {
        store = openStore(folder.path(), diskKey, std::move(pairing), std::move(transport), services);
    }

    // A fresh store over the same folder, key and secret store, as after a restart.
    TestStore reopen(std::optional<Pairing> pairing = std::nullopt) const
    {
        return openStore(folder.path(), diskKey, std::move(pairing), nullptr, services);
    }

    // An edit whose own background sync pass does nothing, so that the test decides when it goes out.
    bool quietUpdate(const Clip& record, std::optional<qint64> expectedSeq = std::nullopt)
    {
        Library& library = store.parts().library();
        waitUntilIdle(store.parts());
        const bool paused = library.paused();
        library.setPaused(true);
        const bool stored = runUntilDone(writeRecord(store.parts(), record, expectedSeq));
        QCoreApplication::processEvents();
        library.setPaused(paused);
        return stored;
    }

    bool sync()
    {
        waitUntilIdle(store.parts());
        const bool result = runUntilDone(store.parts().sync().sync(false), std::chrono::seconds(60));
        waitUntilIdle(store.parts());
        return result;
    }
};

inline Clip textItem(const QString& text)
{
    return Clip::make(text, QStringLiteral("Tests"));
}

} // namespace quorvel
