#pragma once

// Helpers of the tests that need a Vault: a paired store over a temporary folder with a scripted device-owner
// check, sealed Vault items, and a gate that holds an asynchronous step until the test releases it.

#include "StorePartsTestSupport.h"

#include "platform/DeviceAuthenticator.h"
#include "records/LockedClipCrypto.h"
#include "runtime/Sleep.h"
#include "store/VaultSession.h"

#include <QFile>

#include <memory>

namespace quorvel {

// Holds a waiting step until open() or fail(); counts how many steps came to it.
struct Gate {
    bool opened = false;
    bool failing = false;
    int arrivals = 0;

    void open() { opened = true; }
    void fail()
    {
        failing = true;
        opened = true;
    }
};

inline Task<void> passGate(std::shared_ptr<Gate> gate)
{
    ++gate->arrivals;
    while (!gate->opened) {
        auto step = sleepFor(std::chrono::milliseconds(2));
        co_await std::move(step);
    }
    if (gate->failing) {
        throw AppError::message(QStringLiteral("The gate refused."));
    }
}

inline Task<QString> keyAfterGate(std::shared_ptr<Gate> gate, QString key)
{
    auto pass = passGate(gate);
    co_await std::move(pass);
    co_return key;
}

// An authenticator that hands back `key` (the pairing key unless told otherwise) once the gate opens.
inline StoreParts::VaultAuthenticator gatedAuthenticator(std::shared_ptr<Gate> gate,
                                                         std::optional<QString> key = std::nullopt)
{
    return [gate, key](QString pairingKey) { return keyAfterGate(gate, key.value_or(pairingKey)); };
}

inline std::shared_ptr<Gate> openGate()
{
    auto gate = std::make_shared<Gate>();
    gate->open();
    return gate;
}

// A device-owner check that answers as scripted and records whether it was withdrawn.
class ScriptedDeviceAuthenticator : public DeviceAuthenticator {
public:
    bool usable = true;
    std::shared_ptr<Gate> gate = openGate();
    bool answer = true;
    bool invalidated = false;

    bool canEvaluate() override { return usable; }
    Task<bool> evaluate(QString) override { return run(gate, answer); }
    void invalidate() override { invalidated = true; }

private:
    static Task<bool> run(std::shared_ptr<Gate> gate, bool answer)
    {
        auto pass = passGate(gate);
        co_await std::move(pass);
        co_return answer;
    }
};

// Services whose device-owner check is always this one.
inline Services deviceServices(std::shared_ptr<DeviceAuthenticator> device)
{
    Services services;
    services.deviceAuthenticator = [device] { return device; };
    return services;
}

inline Clip vaultItem(const QString& text, const QString& key, double created = 0)
{
    Clip plain = Clip::make(text, QStringLiteral("Tests"));
    plain.pinned = true;
    if (created != 0) {
        plain.created = created;
        plain.modified = created;
    }
    return LockedClipCrypto::seal(plain, key);
}

// A paired store whose own sync passes stay idle (capture paused), so that only the test talks to the relay.
struct VaultStore {
    QTemporaryDir folder;
    QString diskKey = VaultCrypto::randomKey();
    Pairing pairing = makePairing();
    std::shared_ptr<Gate> gate = openGate();
    // The services every start of the store is given (the same secret store each time).
    Services services;
    TestStore store;

    // With `gatedCheck`, the device-owner check proves the owner once `gate` opens (the gate at the time of
    // the check), and the application is in front unless `given` brings its own state or `inFront` says
    // there is none.
    explicit VaultStore(bool paired = true, RelayTransport transport = nullptr, bool gatedCheck = true,
                        Services given = {}, bool inFront = true)
        : services(std::move(given))
    {
        if (gatedCheck) {
            services.deviceAuthenticator = [this] {
                auto device = std::make_shared<ScriptedDeviceAuthenticator>();
                device->gate = gate;
                return device;
            };
            if (!services.applicationState && inFront) {
                services.applicationState = applicationInFront();
            }
        }
        services = programServices(folder.path(), diskKey, paired ? std::optional(pairing) : std::nullopt,
                                   std::move(services));
        open(paired ? std::optional<Pairing>(pairing) : std::nullopt, std::move(transport));
    }

    // A restart: the same folder, services and pairing, through `transport`.
    void reopen(RelayTransport transport = nullptr)
    {
        const std::optional<Pairing> current = store.parts().library().pairing();
        store.reset(); // the folder takes one store at a time
        open(current, std::move(transport));
    }

    // Puts records straight into the library (as a sync would) and saves it.
    void plant(const QList<Clip>& records)
    {
        ClipboardStoreTestAccess::snapshot(store.parts()).clips.append(ClipList(records));
        ClipboardStoreTestAccess::save(store.parts());
    }

    const Snapshot& library() const { return ClipboardStoreTestAccess::snapshot(store.parts()); }

    void open(std::optional<Pairing> paired, RelayTransport transport)
    {
        store = openStore(folder.path(), diskKey, std::move(paired), std::move(transport), services);
        store.parts().library().setPaused(true);
    }

    bool unlock() { return runUntilDone(store.parts().vault().unlock()); }

    bool isLocked() const
    {
        const VaultSession& vault = store.parts().vault();
        return !vault.unlocked() && !vault.authenticating() && vault.clips().isEmpty();
    }

    QByteArray fileBytes() const
    {
        QFile file(store.parts().library().file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

inline QStringList textsOf(const ClipList& clips)
{
    QStringList texts;
    for (const Clip& clip : clips) {
        texts.append(clip.text);
    }
    return texts;
}

} // namespace quorvel
