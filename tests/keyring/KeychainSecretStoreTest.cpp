#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/SystemServices.h"
#include "records/SecureStorage.h"
#include "runtime/AppError.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <thread>

using namespace quorvel;

namespace {

const QString kService = QStringLiteral("com.quorvel.vault");

// A fresh account name, so that no test sees another's values.
QString freshAccount()
{
    return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The code of the SecretStoreError that `call` throws, or nullopt when it throws none.
template <typename Call> std::optional<int> errorCode(Call call)
{
    try {
        call();
    } catch (const SecretStoreError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Runs one test of this executable in a child process (optionally under a wrapper) and returns its output.
// The child tests skip themselves unless QUORVEL_KEYCHAIN_CHILD is set.
QString runChildTest(const QString& testName, QProcessEnvironment environment, const QString& wrapper = {})
{
    environment.insert(QStringLiteral("QUORVEL_KEYCHAIN_CHILD"), QStringLiteral("1"));
    QStringList arguments{QCoreApplication::applicationFilePath(),
                          QStringLiteral("--gtest_filter=KeychainChild.") + testName};
    QString program = arguments.takeFirst();
    if (!wrapper.isEmpty()) {
        arguments.prepend(program);
        program = wrapper;
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForFinished(90000)) << testName.toStdString();
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    return output;
}

bool inChild()
{
    return qEnvironmentVariableIsSet("QUORVEL_KEYCHAIN_CHILD");
}

} // namespace

TEST(KeychainSecretStore, NeverWrittenAccountReadsAsAbsent)
{
    KeychainSecretStore store(kService);
    EXPECT_EQ(store.read(freshAccount()), std::nullopt);
}

TEST(KeychainSecretStore, WrittenValuesReadBackExactly)
{
    KeychainSecretStore store(kService);
    const QString values[] = {
        QStringLiteral("c2VjcmV0LWtleS1vZi10aGlydHktdHdvLWJ5dGVzISE="),
        QString(),                                    // cleared item: empty, not absent
        QStringLiteral("Grüße, 世界 👋🏽"),   // beyond ASCII
        QString(QChar(0xFEFF)) + QStringLiteral("x"), // a leading byte-order mark is kept
    };
    for (const QString& value : values) {
        const QString account = freshAccount();
        store.write(account, value);
        const auto read = store.read(account);
        ASSERT_TRUE(read.has_value()) << value.toStdString();
        EXPECT_EQ(*read, value);
    }
}

TEST(KeychainSecretStore, SecondWriteReplacesTheValue)
{
    const QString account = freshAccount();
    KeychainSecretStore store(kService);
    store.write(account, QStringLiteral("first"));
    store.write(account, QStringLiteral("second"));
    EXPECT_EQ(store.read(account), QStringLiteral("second"));

    // Another instance of the same service sees the same item; clearing it leaves an empty value.
    KeychainSecretStore other(kService);
    EXPECT_EQ(other.read(account), QStringLiteral("second"));
    other.write(account, QString());
    EXPECT_EQ(store.read(account), QString());
}

TEST(KeychainSecretStore, ServicesAreSeparate)
{
    const QString account = freshAccount();
    KeychainSecretStore(kService).write(account, QStringLiteral("vault value"));
    EXPECT_EQ(KeychainSecretStore(kService + QStringLiteral(".other")).read(account), std::nullopt);
}

TEST(KeychainSecretStore, RefusesValueWithNulInsteadOfCuttingIt)
{
    const QString account = freshAccount();
    KeychainSecretStore store(kService);
    store.write(account, QStringLiteral("kept"));
    EXPECT_EQ(
        errorCode([&] { store.write(account, QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")); }),
        QKeychain::OtherError);
    EXPECT_EQ(store.read(account), QStringLiteral("kept"));
}

TEST(KeychainSecretStore, InvalidUtf8ValueIsAnErrorWithCodeZero)
{
    // Stored by another program under the attributes QtKeychain looks up.
    const QString account = freshAccount();
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=foreign"), QStringLiteral("xdg:schema"),
                QStringLiteral("org.qt.keychain"), QStringLiteral("user"), account, QStringLiteral("server"),
                kService, QStringLiteral("type"), QStringLiteral("plaintext")});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write(QByteArray("\xff\xfe not text", 11));
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished());
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    KeychainSecretStore store(kService);
    EXPECT_EQ(errorCode([&] { store.read(account); }), 0);
}

TEST(KeychainSecretStore, CallsFromManyThreadsAreServedInTurn)
{
    KeychainSecretStore store(kService);
    std::vector<std::thread> threads;
    std::vector<std::optional<QString>> results(6);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&store, &results, i] {
            const QString account = freshAccount();
            store.write(account, QString::number(i));
            results[i] = store.read(account);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], QString::number(i));
    }
}

TEST(KeychainSecretStore, WaitPastTheLimitIsAnErrorAndLaterCallsStillWork)
{
    const QString account = freshAccount();
    KeychainSecretStore impatient(kService, std::chrono::milliseconds(0));
    EXPECT_EQ(errorCode([&] { impatient.read(account); }), QKeychain::OtherError);

    KeychainSecretStore store(kService);
    store.write(account, QStringLiteral("after the time-out"));
    EXPECT_EQ(store.read(account), QStringLiteral("after the time-out"));
}

TEST(KeychainSecretStore, TheProgramsServicesKeepItemsUnderItsService)
{
    const SecureStorage storage(makeSystemServices().secretStore);
    const QString account = freshAccount();
    EXPECT_EQ(storage.read(account), std::nullopt);
    storage.write(account, QStringLiteral("stored through the service"));
    EXPECT_EQ(KeychainSecretStore(SecureStorage::service()).read(account),
              QStringLiteral("stored through the service"));
}

// A session bus that cannot be reached must never read as "no such entry".
TEST(KeychainSecretStore, MissingSecretServiceIsAnError)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/quorvel/bus"));
    const QString output = runChildTest(QStringLiteral("NoBusReadAndWriteFail"), environment);
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// An item in a locked keyring must read as an error, not as absent. The child runs under a keyring of its
// own, since locking this one would leave it locked for the other tests.
TEST(KeychainSecretStore, LockedKeyringIsAnError)
{
    const QString output =
        runChildTest(QStringLiteral("LockedKeyringReadFails"), QProcessEnvironment::systemEnvironment(),
                     QStringLiteral(QUORVEL_WITH_KEYRING));
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(KeychainChild, NoBusReadAndWriteFail)
{
    if (!inChild()) {
        GTEST_SKIP() << "runs in a child process";
    }
    KeychainSecretStore store(kService);
    const auto readCode = errorCode([&] { store.read(QStringLiteral("diskKey")); });
    ASSERT_TRUE(readCode.has_value());
    EXPECT_NE(*readCode, QKeychain::EntryNotFound);
    EXPECT_TRUE(errorCode([&] { store.write(QStringLiteral("diskKey"), QStringLiteral("v")); }).has_value());

    try {
        SecureStorage(std::make_shared<KeychainSecretStore>(kService)).read(QStringLiteral("diskKey"));
        ADD_FAILURE() << "an unreachable service must not read as absent";
    } catch (const AppError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("Secret storage unavailable (%1)").arg(*readCode));
    }
}

TEST(KeychainChild, LockedKeyringReadFails)
{
    if (!inChild()) {
        GTEST_SKIP() << "runs in a child process";
    }
    const QString account = freshAccount();
    KeychainSecretStore store(kService);
    store.write(account, QStringLiteral("locked away"));

    const auto lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    const QList<QDBusObjectPath> collections{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))};
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(QDBusMessage(lock) << QVariant::fromValue(collections));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    EXPECT_EQ(errorCode([&] { store.read(account); }), QKeychain::AccessDenied);
    // An account that was never written is still plainly absent.
    EXPECT_EQ(store.read(freshAccount()), std::nullopt);
}
