/*
 * Runs the keychain-backed secret store against a live secret service and checks that absent,
 * empty and unreadable items stay three different answers. The tests here wait for the
 * asynchronous calls through small blocking helpers, and nearly all use a fresh account name,
 * because the items outlive a single test. An unreachable bus and a locked keyring cannot be set
 * up without disturbing the running process, so two parent tests start this executable again
 * through runChildTest. That helper picks one KeychainChild test by filter and sets the variable
 * without which the test skips itself.
 */
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/SystemServices.h"
#include "records/SecureStorage.h"
#include "runtime/AppError.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QUuid>
#include <algorithm>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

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
    // Only SecretStoreError becomes a code. Another exception type leaves this function and fails
    // the calling test, so a wrong error type cannot pass for "no error".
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
    // With a wrapper, the executable's own path goes back to the front of the arguments, so the
    // command becomes: wrapper, test executable, filter. Without one, the executable is started
    // directly with the filter alone.
    QString program = arguments.takeFirst();
    if (!wrapper.isEmpty()) {
        arguments.prepend(program);
        program = wrapper;
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    // Standard error is merged in, so the returned text holds both the test framework's result
    // lines and whatever the child reported on the side.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    // The child gets 90 seconds, more than the 60 a single readNow or writeNow is given, so one
    // stalled call can still be reported by the child itself.
    EXPECT_TRUE(child.waitForFinished(90000)) << testName.toStdString();
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    return output;
}

std::optional<QString> readNow(SecretStore& store, const QString& account)
{
    return runUntilDone(store.read(account), std::chrono::seconds(60));
}

void writeNow(SecretStore& store, const QString& account, const QString& value)
{
    runUntilDone(store.write(account, value), std::chrono::seconds(60));
}

// Goes through SecureStorage, where a failing store surfaces as AppError and not as
// SecretStoreError, so errorCode is of no use around this overload.
std::optional<QString> readNow(const SecureStorage& storage, const QString& account)
{
    return runUntilDone(storage.read(account), std::chrono::seconds(60));
}

void writeNow(const SecureStorage& storage, const QString& account, const QString& value)
{
    runUntilDone(storage.write(account, value), std::chrono::seconds(60));
}

// Only the presence of the variable counts; an empty value would also mark a child.
bool inChild()
{
    return qEnvironmentVariableIsSet("QUORVEL_KEYCHAIN_CHILD");
}

} // namespace

TEST(KeychainSecretStore, NeverWrittenAccountReadsAsAbsent)
{
    KeychainSecretStore store(kService);
    EXPECT_EQ(readNow(store, freshAccount()), std::nullopt);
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
        // A new account for each value, so a write that did nothing reads as absent instead of
        // finding the previous value.
        const QString account = freshAccount();
        writeNow(store, account, value);
        const auto read = readNow(store, account);
        // For the cleared item this is the check that matters: an empty string must come back as a
        // value, not as nullopt. It also guards the dereference below.
        ASSERT_TRUE(read.has_value()) << value.toStdString();
        EXPECT_EQ(*read, value);
    }
}

TEST(KeychainSecretStore, SecondWriteReplacesTheValue)
{
    const QString account = freshAccount();
    KeychainSecretStore store(kService);
    writeNow(store, account, QStringLiteral("first"));
    writeNow(store, account, QStringLiteral("second"));
    EXPECT_EQ(readNow(store, account), QStringLiteral("second"));

    // Another instance of the same service sees the same item; clearing it leaves an empty value.
    KeychainSecretStore other(kService);
    EXPECT_EQ(readNow(other, account), QStringLiteral("second"));
    writeNow(other, account, QString());
    // QString() is compared as a present, empty value here. If clearing removed the item, the read
    // would give nullopt and the comparison would fail.
    EXPECT_EQ(readNow(store, account), QString());
}

TEST(KeychainSecretStore, ServicesAreSeparate)
{
    const QString account = freshAccount();
    // The temporary store lives until the end of the full expression, and writeNow blocks inside
    // it, so the store outlasts the operation. The same holds for the read below.
    writeNow(*std::make_shared<KeychainSecretStore>(kService), account, QStringLiteral("vault value"));
    EXPECT_EQ(readNow(*std::make_shared<KeychainSecretStore>(kService + QStringLiteral(".other")), account),
              std::nullopt);
}

TEST(KeychainSecretStore, RefusesValueWithNulInsteadOfCuttingIt)
{
    const QString account = freshAccount();
    KeychainSecretStore store(kService);
    // Stored first, so that the last check can tell a refused write from one that damaged or
    // removed the earlier value.
    writeNow(store, account, QStringLiteral("kept"));
    // The value has five characters with the NUL in the middle. Cut at the NUL it would be stored
    // as "ab" without any error, which is the silent loss this test rules out.
    EXPECT_EQ(
        errorCode([&] { writeNow(store, account, QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")); }),
        QKeychain::OtherError);
    EXPECT_EQ(readNow(store, account), QStringLiteral("kept"));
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
    // The length is given explicitly: two bytes that never occur in UTF-8 plus the nine characters
    // of " not text" make 11.
    tool.write(QByteArray("\xff\xfe not text", 11));
    // The tool reads the secret up to the end of its input, so without closing the channel it
    // would keep waiting and waitForFinished would fail.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished());
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    KeychainSecretStore store(kService);
    // Zero is a real code here: errorCode returns an optional holding 0, which differs from the
    // nullopt it gives when nothing is thrown.
    EXPECT_EQ(errorCode([&] { readNow(store, account); }), 0);
}

namespace {

// The parameters are taken by value on purpose. The coroutine can be suspended long after the
// caller's temporaries are gone, and its frame must keep the store and both strings alive.
Task<std::optional<QString>> writeThenRead(std::shared_ptr<SecretStore> store, QString account, QString value)
{
    co_await store->write(account, value);
    co_return co_await store->read(account);
}

} // namespace

TEST(KeychainSecretStore, ManyCallsInFlightAtOnceAreEachAnswered)
{
    const auto store = std::make_shared<KeychainSecretStore>(kService);
    std::vector<std::shared_ptr<detail::Outcome<std::optional<QString>>>> results;
    // All six tasks are started before any result is awaited, so their calls overlap on one store.
    // Each task writes its own index under its own account.
    for (int i = 0; i < 6; ++i) {
        results.push_back(startTask(writeThenRead(store, freshAccount(), QString::number(i))));
    }
    spinUntil([&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r->isSet(); }); },
              std::chrono::seconds(60));
    for (size_t i = 0; i < results.size(); ++i) {
        // Answers delivered to the wrong caller would show up here: the task at index 3 must have
        // read back "3".
        EXPECT_EQ(results[i]->take(), QString::number(int(i)));
    }
}

TEST(KeychainSecretStore, WaitPastTheLimitIsAnErrorAndLaterCallsStillWork)
{
    const QString account = freshAccount();
    // With a limit of zero milliseconds the wait counts as over before the service can answer.
    KeychainSecretStore impatient(kService, std::chrono::milliseconds(0));
    EXPECT_EQ(errorCode([&] { readNow(impatient, account); }), SecretStoreError::noAnswer);
    EXPECT_EQ(errorCode([&] { writeNow(impatient, account, QStringLiteral("unknown")); }),
              SecretStoreError::noAnswer);

    KeychainSecretStore store(kService);
    // Whether the timed-out write took effect is left open. The test only requires that a later
    // write through a patient store succeeds and that its value is the one read.
    writeNow(store, account, QStringLiteral("after the time-out"));
    EXPECT_EQ(readNow(store, account), QStringLiteral("after the time-out"));
}

TEST(KeychainSecretStore, TheProgramsServicesKeepItemsUnderItsService)
{
    // Written through the program's own wiring and read back below by a store built directly on
    // SecureStorage::service(). The value is found only if both use the same service name.
    const SecureStorage storage(makeSystemServices().secretStore);
    const QString account = freshAccount();
    EXPECT_EQ(readNow(storage, account), std::nullopt);
    writeNow(storage, account, QStringLiteral("stored through the service"));
    EXPECT_EQ(readNow(*std::make_shared<KeychainSecretStore>(SecureStorage::service()), account),
              QStringLiteral("stored through the service"));
}

// A session bus that cannot be reached must never read as "no such entry".
TEST(KeychainSecretStore, MissingSecretServiceIsAnError)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/quorvel/bus"));
    const QString output = runChildTest(QStringLiteral("NoBusReadAndWriteFail"), environment);
    // The exit code alone proves little, since a skipped test or a filter that matches nothing
    // also ends with 0. This line appears only if the child test really ran and passed.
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
    // An ordinary run of the executable selects this test too, and there the bus is reachable, so
    // the expected failures would not happen.
    if (!inChild()) {
        GTEST_SKIP() << "runs in a child process";
    }
    KeychainSecretStore store(kService);
    const auto readCode = errorCode([&] { readNow(store, QStringLiteral("diskKey")); });
    // Must stop the test when there is no code, because the code is dereferenced in the next check
    // and again for the expected sentence.
    ASSERT_TRUE(readCode.has_value());
    EXPECT_NE(*readCode, QKeychain::EntryNotFound);
    EXPECT_TRUE(
        errorCode([&] { writeNow(store, QStringLiteral("diskKey"), QStringLiteral("v")); }).has_value());

    // Caught by hand because SecureStorage reports an AppError. Its sentence must carry the code
    // the bare store gave: a code of 7 would read "Secret storage unavailable (7)".
    try {
        readNow(SecureStorage(std::make_shared<KeychainSecretStore>(kService)), QStringLiteral("diskKey"));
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
    // Has to come before the lock, so that there is an existing item for the locked keyring to
    // withhold.
    writeNow(store, account, QStringLiteral("locked away"));

    const auto lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    const QList<QDBusObjectPath> collections{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))};
    // The message is copied because appending an argument changes it and lock is const. Wrapping
    // the list in one QVariant passes it as a single array argument, which is the form the Lock
    // method takes.
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(QDBusMessage(lock) << QVariant::fromValue(collections));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    EXPECT_EQ(errorCode([&] { readNow(store, account); }), QKeychain::AccessDenied);
    // An account that was never written is still plainly absent.
    EXPECT_EQ(readNow(store, freshAccount()), std::nullopt);
}
