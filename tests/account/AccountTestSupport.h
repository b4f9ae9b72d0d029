#pragma once

// Helpers of the account tests: an account whose requests reach the fake hosted project on 127.0.0.1,
// library stores that sync through the same project, and a store double that logs what it is asked.

#include "account/ProjectConfiguration.h"
#include "account/UserAccount.h"
#include "fakes/FakeAuthService.h"
#include "platform/Clock.h"
#include "platform/MemorySecretStore.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Network.h"
#include "store/RelayAPI.h"
#include "store/StorePartsTestSupport.h"
#include "support/RunTask.h"

#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quorvel {

// The project the tests type into the form; every request to it is routed to the fake service.
inline QString projectBase()
{
    return QStringLiteral("https://abcdefgh.quorvel.test");
}

// Sends to the fake service whatever host the account names; the named host travels in "X-Test-Host".
inline AuthTransport transportTo(const FakeHttpServer& server, QNetworkAccessManager& manager)
{
    const int port = server.port();
    const QPointer<QNetworkAccessManager> target(&manager);
    return [port, target](HttpRequest request) -> Task<HttpResponse> {
        QUrl url = request.request.url();
        request.request.setRawHeader("X-Test-Host", url.host().toUtf8());
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port);
        request.request.setUrl(url);
        return send(*target, std::move(request));
    };
}

// A store double: a pairing, a scripted join and unpairing, and a log of what the account asked.
class FakeStoreGateway : public StoreGateway {
public:
    std::optional<Pairing> heldPairing;
    std::optional<QString> refusal;     // what unpairing refuses with
    std::optional<QString> joinError;   // connect fails with this in error()
    std::optional<QString> unpairError; // unpairRegardless fails with this
    int holds = 0;                      // holds on capture and sync not yet released
    QStringList* log = nullptr;         // shared with other doubles to check the order of calls
    QList<Pairing> joined;

    std::optional<Pairing> pairing() const override { return heldPairing; }
    Task<bool> connectRelay(Pairing pairing, bool create) override
    {
        EXPECT_FALSE(create);
        note(QStringLiteral("connect"));
        if (joinError) {
            m_error = joinError;
            co_return false;
        }
        joined.append(pairing);
        heldPairing = pairing;
        co_return true;
    }
    std::optional<QString> error() const override { return m_error; }
    void requireUnpairable() const override
    {
        if (refusal) {
            throw AppError::message(*refusal);
        }
    }
    Task<void> disconnectRelay() override
    {
        note(QStringLiteral("disconnect"));
        requireUnpairable();
        heldPairing = std::nullopt;
        co_return;
    }
    Task<void> unpairRegardless() override
    {
        note(holds > 0 ? QStringLiteral("unpair regardless, held") : QStringLiteral("unpair regardless"));
        if (unpairError) {
            throw AppError::message(*unpairError);
        }
        heldPairing = std::nullopt;
        co_return;
    }
    std::shared_ptr<void> holdCaptureAndSync() override
    {
        ++holds;
        return std::shared_ptr<void>(nullptr, [this](void*) { --holds; });
    }

private:
    void note(const QString& event)
    {
        if (log) {
            log->append(event);
        }
    }
    std::optional<QString> m_error;
};

// One device: its own library folder and store, opened as the program opens it and syncing through the
// fake project.
struct AccountDevice {
    QTemporaryDir folder;
    TestStore store;

    // The store keeps its disk key, device id and pairing in `secrets` (a memory secret store), or in one of
    // its own.
    AccountDevice(const FakeHttpServer& server, std::optional<Pairing> pairing = std::nullopt,
                  std::shared_ptr<MemorySecretStore> secrets = nullptr)
    {
        Services services;
        services.secretStore = std::move(secrets);
        store = openStore(folder.path(), VaultCrypto::randomKey(), std::move(pairing),
                          fakeRelayTransport(server), std::move(services));
    }

    // Lets a pass that an edit or a join started begin, then waits for it to end.
    void waitUntilIdle() const
    {
        QCoreApplication::processEvents();
        spinUntil([this] { return !store.parts().sync().busy(); }, std::chrono::seconds(60));
    }
};

// The fixture of the account tests: the fake project, a memory secret store, preferences in a temporary
// file and a clock the tests move.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock->advance(std::chrono::hours(1));
        service.start();
    }

    void TearDown() override { service.stop(); }

    Services services()
    {
        Services services;
        services.secretStore = secrets;
        const QString file = preferencesFolder.filePath(QStringLiteral("Quorvel.conf"));
        services.preferences = Preferences::inFile(file);
        services.clock = clock;
        return services;
    }

    UserAccount::Environment environment()
    {
        UserAccount::Environment environment;
        environment.transport = transportTo(service, *manager);
        environment.revokeTransfers = [this](QString access) {
            revoked.append(access);
            log.append(QStringLiteral("revoke after %1 deletions")
                           .arg(service.callCount(QStringLiteral("/rest/v1/rpc/quorvel_delete_account"))));
            return done();
        };
        environment.project = project;
        return environment;
    }

    // An account as the program starts it: made, then its identity restored from the secret store.
    std::unique_ptr<UserAccount> makeAccount()
    {
        auto account = std::make_unique<UserAccount>(services(), environment());
        run(account->restoreIdentity());
        return account;
    }

    std::unique_ptr<QSettings> preferences()
    {
        return std::make_unique<QSettings>(preferencesFolder.filePath(QStringLiteral("Quorvel.conf")),
                                           QSettings::IniFormat);
    }

    static Task<void> done() { co_return; }

    // The sentence a failing task throws; empty when it succeeds.
    template <typename T> static QString failureOf(Task<T> task)
    {
        try {
            runUntilDone(std::move(task), std::chrono::seconds(60));
        } catch (const std::exception& failure) {
            return errorSentence(failure);
        }
        return {};
    }

    // Signs `email` up through a store double; the identity is on the built-in project.
    void signUp(UserAccount& account, const QString& email, const QString& password,
                std::shared_ptr<FakeStoreGateway> store)
    {
        run(account.authenticate(projectBase(), key(), email, password, true, std::move(store)));
        ASSERT_TRUE(account.identity());
    }

    static void run(Task<void> task) { runUntilDone(std::move(task), std::chrono::seconds(60)); }

    static QString key() { return FakeRelay::defaultApiKey(); }

    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    FakeAuthService service;
    std::unique_ptr<QNetworkAccessManager> manager = makeNetworkManager();
    QTemporaryDir preferencesFolder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ProjectConfiguration project{projectBase(), FakeRelay::defaultApiKey(), QStringLiteral("quorvel.test")};
    QStringList revoked;
    QStringList log;
};

} // namespace quorvel
