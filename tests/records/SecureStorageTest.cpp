/*
 * Tests the layer that turns a secret store's answers into values or readable errors, and the
 * choice of the default data folder. The storage tests drive SecureStorage through an in-memory
 * store that can be told to fail or to withhold its answer, and wait for each task before
 * checking. The folder tests change process-wide environment variables and Qt's test mode, so
 * their fixture saves and restores them around each test.
 */
#include "records/SecureStorage.h"

#include "platform/MemorySecretStore.h"
#include "platform/PrivateFiles.h"
#include "runtime/AppError.h"
#include "support/RunTask.h"
#include "support/ThrownSentence.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

class SecureStorageTest : public ::testing::Test {
protected:
    std::optional<QString> read(const QString& account) { return runUntilDone(m_storage.read(account)); }
    void write(const QString& account, const QString& value)
    {
        runUntilDone(m_storage.write(account, value));
    }

    // Declared before the storage because members are initialised in this order and the storage is
    // built from it. The test keeps its own pointer to inject failures and to look at what was
    // stored.
    std::shared_ptr<MemorySecretStore> m_store = std::make_shared<MemorySecretStore>();
    SecureStorage m_storage{m_store};
};

} // namespace

TEST_F(SecureStorageTest, ReadsWhatWasWrittenAndTellsAbsentFromEmpty)
{
    EXPECT_EQ(SecureStorage::service(), QStringLiteral("com.quorvel.vault"));
    // Nothing has been written under this name, so the read gives no value rather than an empty
    // string.
    EXPECT_EQ(read(QStringLiteral("diskKey")), std::nullopt);

    write(QStringLiteral("pairing"), QStringLiteral("code-1"));
    write(QStringLiteral("pairing"), QStringLiteral("code-2"));
    EXPECT_EQ(read(QStringLiteral("pairing")), QStringLiteral("code-2"));

    write(QStringLiteral("pairing"), QString()); // unpairing clears the item
    // An empty optional would not equal an empty string, so this passes only if the item is still
    // present with empty content.
    EXPECT_EQ(read(QStringLiteral("pairing")), QString());
    EXPECT_EQ(m_store->stored(QStringLiteral("pairing")), QString()); // the injected store is the one used
}

TEST_F(SecureStorageTest, FailuresBecomeSentencesWithTheCodeAndNoSecret)
{
    const QString secret = QStringLiteral("c2EcwcN2TSxtyM3lBj64gNpyoMzybTmcIVH9tFVvNXJ=");
    write(QStringLiteral("diskKey"), secret);

    struct Case {
        int code;
        const char* readSentence;
        const char* writeSentence;
    };
    // Code 0 must still be reported as a failure, and a negative code keeps its sign in the
    // sentence.
    const Case cases[] = {
        {4, "Secret storage unavailable (4)", "Cannot save to secret storage (4)"},
        {0, "Secret storage unavailable (0)", "Cannot save to secret storage (0)"},
        {-25308, "Secret storage unavailable (-25308)", "Cannot save to secret storage (-25308)"},
    };
    for (const Case& c : cases) {
        m_store->setReadFailure(c.code);
        m_store->setWriteFailure(c.code);
        // The old secret is still stored while the read fails, so the check below can tell whether
        // it leaks into the message.
        const QString readFailure = thrownSentence([this] { read(QStringLiteral("diskKey")); });
        const QString writeFailure =
            thrownSentence([this] { write(QStringLiteral("diskKey"), QStringLiteral("replacement")); });
        EXPECT_EQ(readFailure, QString::fromUtf8(c.readSentence));
        EXPECT_EQ(writeFailure, QString::fromUtf8(c.writeSentence));
        EXPECT_FALSE(readFailure.contains(secret) || writeFailure.contains(QStringLiteral("replacement")));
    }

    // Only the read failure is lifted, which is enough to look at the value behind the refused
    // writes.
    m_store->setReadFailure(std::nullopt);
    EXPECT_EQ(read(QStringLiteral("diskKey")), secret); // the failed writes changed nothing
}

// A secret store that does not answer in time is unavailable: its silence never reads as a missing item
// (which would mint a new key over an existing library) nor as a saved value.
TEST_F(SecureStorageTest, NoAnswerInTimeIsUnavailableNeverAbsentOrSaved)
{
    // With no time to wait and the store holding its answers, both calls run out at once and
    // report code -1.
    m_store->setTimeout(std::chrono::milliseconds(0));
    m_store->hold();
    EXPECT_EQ(thrownSentence([this] { read(QStringLiteral("diskKey")); }),
              QStringLiteral("Secret storage unavailable (-1)"));
    EXPECT_EQ(thrownSentence([this] { write(QStringLiteral("pairing"), QString()); }),
              QStringLiteral("Cannot save to secret storage (-1)"));
}

TEST_F(SecureStorageTest, WithoutAStoreEveryCallFails)
{
    // With no store there is no code to report, so these sentences end without a number in
    // brackets.
    const SecureStorage none(nullptr);
    EXPECT_EQ(thrownSentence([&] { runUntilDone(none.read(QStringLiteral("diskKey"))); }),
              QStringLiteral("Secret storage unavailable"));
    EXPECT_EQ(
        thrownSentence([&] { runUntilDone(none.write(QStringLiteral("diskKey"), QStringLiteral("k"))); }),
        QStringLiteral("Cannot save to secret storage"));
}

// TearDown runs even when an assertion ends a test early, so later tests in the process do not
// inherit the changed folders.
class DefaultDataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldHome = qgetenv("HOME");
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
    }
    void TearDown() override
    {
        QStandardPaths::setTestModeEnabled(false);
        qputenv("HOME", m_oldHome);
        qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    QByteArray m_oldHome;
    QByteArray m_oldDataHome;
};

TEST_F(DefaultDataFolderTest, FollowsTheUsersDataFolderAndCreatesNothing)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));

    // Without this variable the data folder falls back to .local/share below HOME.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(defaultDataFolder(), home.path() + QStringLiteral("/.local/share/Quorvel"));

    const QString dataHome = home.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    EXPECT_EQ(defaultDataFolder(), dataHome + QStringLiteral("/Quorvel"));

    // Test mode moves Qt's data location away from the one set just above. The expected path is
    // asked from Qt instead of being written out, since that location is Qt's to choose.
    QStandardPaths::setTestModeEnabled(true);
    const QString testData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(defaultDataFolder(), testData + QStringLiteral("/Quorvel"));

    // Asking for the folder must not make it; both places named earlier are still missing.
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/.local/share/Quorvel")));
    EXPECT_FALSE(QFileInfo::exists(dataHome));
}

TEST_F(DefaultDataFolderTest, RelativeDataLocationIsAClearError)
{
    // A relative folder would move with the working directory and lose sight of the library.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(
        thrownSentence([] { defaultDataFolder(); }),
        QStringLiteral("Cannot find the folder for Quorvel's data. Check that your home folder is set."));
}
