#pragma once

// A fixture for the tests of capture, edits, credential notices, unpairing, backups and the inbox: one store
// over a temporary folder, opened as the program opens it, with its own preferences in memory and an
// in-memory secret store.

#include "StorePartsTestSupport.h"

#include "platform/Clock.h"
#include "platform/MemorySecretStore.h"
#include "platform/Preferences.h"
#include "records/SecureStorage.h"
#include "store/ClipIntake.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace quorvel {

// A relay that cannot be reached: every call fails at once, so a paired store keeps its outbox.
inline RelayTransport offlineTransport()
{
    return [](QString, std::optional<QByteArray>, Pairing) -> Task<QByteArray> {
        throw AppError::message(QStringLiteral("The network connection was lost."));
        co_return QByteArray();
    };
}

// A relay that takes every change and has nothing new to tell.
inline RelayTransport acceptingTransport()
{
    return [](QString, std::optional<QByteArray> body, Pairing) -> Task<QByteArray> {
        if (body) {
            co_return QByteArrayLiteral("{}");
        }
        co_return QByteArrayLiteral(R"({"events":[],"cursor":0,"hasMore":false})");
    };
}

// A paired store whose first pass after the start has sent this device's check-in, as the program's first
// pass does, through a relay that took it; later passes go through `transport`.
inline TestStore openCheckedIn(const QString& directory, const QString& diskKey, const Pairing& pairing,
                               RelayTransport transport, Services services = {})
{
    auto checkedIn = std::make_shared<bool>(false);
    RelayTransport firstThroughAccepting = [checkedIn, accepting = acceptingTransport(), transport](
                                               QString path, std::optional<QByteArray> body, Pairing config) {
        return (*checkedIn ? transport : accepting)(std::move(path), std::move(body), std::move(config));
    };
    auto store =
        openStore(directory, diskKey, pairing, std::move(firstThroughAccepting), std::move(services));
    if (!runUntilDone(store.parts().sync().sync(false))) {
        throw AppError::message(QStringLiteral("The first sync pass failed."));
    }
    *checkedIn = true;
    return store;
}

inline const QString privateKeyText = QStringLiteral(
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n-----END PRIVATE "
    "KEY-----");

// The store's clock in tests that compare stamps: every reading is a millisecond after the one before, so
// records stamped one after another never share a time, and advance() stands in for the time a user takes.
class SteppingClock : public Clock {
public:
    QDateTime now() const override
    {
        m_clock.advance(std::chrono::milliseconds(1));
        return m_clock.now();
    }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_clock.steadyNow(); }
    void advance(std::chrono::milliseconds step) { m_clock.advance(step); }

private:
    mutable ManualClock m_clock{QDateTime::currentDateTimeUtc()};
};

class IntakeStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    void TearDown() override
    {
        if (store) {
            waitUntilIdle(store.parts());
            store.reset();
        }
    }

    // A pairing that no secret store could hold (one whose key is no key, so that every seal fails) is put
    // in after the start, as joining puts in a pairing.
    void open(std::optional<Pairing> pairing = std::nullopt, RelayTransport transport = offlineTransport())
    {
        store.reset(); // the folder takes one store at a time
        const bool storable = !pairing || holdable(*pairing);
        store = openStore(folder.path(), diskKey, storable ? pairing : std::nullopt, std::move(transport),
                          services());
        if (!storable) {
            ClipboardStoreTestAccess::setPairing(store.parts(), std::move(pairing));
        }
    }

    static bool holdable(const Pairing& pairing)
    {
        try {
            Pairing::decode(pairing.code());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Paired, with this device's check-in sent by the first pass, and offline after it.
    void openCheckedIn(const Pairing& pairing, RelayTransport transport = offlineTransport())
    {
        store.reset();
        store = quorvel::openCheckedIn(folder.path(), diskKey, pairing, std::move(transport), services());
    }

    // A memory secret store, this test's preferences and `recognizer`.
    Services services() const
    {
        Services services;
        services.secretStore = secrets;
        services.textRecognizer = recognizer;
        services.preferences = preferences;
        services.clock = clock;
        return services;
    }

    Snapshot& library() { return ClipboardStoreTestAccess::snapshot(store.parts()); }

    // The stored record of that id, deleted or not.
    std::optional<Clip> stored(const QString& id)
    {
        for (const Clip& record : library().clips) {
            if (record.id == id) {
                return record;
            }
        }
        return std::nullopt;
    }

    template <typename T> void setPreference(const Preference<T>& entry, const std::type_identity_t<T>& value)
    {
        preferences->write(entry, value);
    }

    bool addText(const QString& text, bool pinned = false, std::optional<QString> categoryID = std::nullopt)
    {
        return runUntilDone(store.parts().intake().add(text, std::nullopt, QStringLiteral("Tests"),
                                                       std::nullopt, pinned, categoryID));
    }

    QTemporaryDir folder;
    std::shared_ptr<Preferences> preferences = Preferences::inMemory();
    QString diskKey = VaultCrypto::randomKey();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<TextRecognizer> recognizer;
    // The stamps' clock; the system's when left empty.
    std::shared_ptr<Clock> clock;
    TestStore store;
};

} // namespace quorvel
