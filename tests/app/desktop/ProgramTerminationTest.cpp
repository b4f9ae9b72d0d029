// The program itself ended by a signal from outside, as a logout or `kill` ends it: it quits as the tray
// menu's Quit does, so its library is one folded file afterwards. The program needs a keyring for its disk
// key, so the test runs in a child under a keyring of its own, on this test's X server.

#include "x11/X11TestSupport.h"

#include "platform/PrivateFiles.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/X11Workspace.h"
#include "records/SecureStorage.h"
#include "store/Library.h"
#include "store/LibraryJournal.h"
#include "store/StoreParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

bool inTerminationChild()
{
    return qEnvironmentVariableIsSet("QUORVEL_TERMINATION_CHILD");
}

qint64 journalBytes(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(QStringLiteral("vault.journal"))).size();
}

TEST(ProgramTermination, SigtermFoldsTheLibraryAsQuitDoes)
{
    if (inTerminationChild()) {
        GTEST_SKIP() << "the child runs the program";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_TERMINATION_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QUORVEL_WITH_KEYRING),
                {QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=ProgramTerminationChild.*")});
    spinUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ProgramTerminationChild, CopyThenSigterm)
{
    if (!inTerminationChild()) {
        GTEST_SKIP() << "runs in a child process under a keyring";
    }
    const QString folder = defaultDataFolder();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QUORVEL_PROGRAM));
    ASSERT_TRUE(program.waitForStarted());
    // The library is taken (its lock file made) once the program's clipboard watch is in place. The copy is
    // made in another program's window, as the program's own panel has the focus at its start.
    spinUntil([&] { return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vault.lock"))); });
    const PasteTarget otherProgram;
    // The window manager names the other program's window active a moment after it has the keyboard.
    const X11Workspace workspace{DesktopEntries(QStringList{})};
    spinUntil([&] {
        const std::optional<RunningApplication> front = workspace.frontmostApplication();
        return front && front->processId == otherProgram.processId();
    });
    copyWithXclip(QStringLiteral("text/plain"), "copied before the logout");

    // Acknowledged: the capture is an entry of the journal, after its header.
    spinUntil([&] { return journalBytes(folder) > 0; });
    const SecureStorage secrets(std::make_shared<KeychainSecretStore>(QStringLiteral("com.quorvel.vault")));
    const std::optional<QString> diskKey = runUntilDone(secrets.read(QStringLiteral("diskKey")));
    ASSERT_TRUE(diskKey.has_value());
    const qint64 headerBytes =
        LibraryJournal::header(QString(), 1, LibraryJournal::keyBytes(*diskKey)).size();
    spinUntil([&] { return journalBytes(folder) > headerBytes; });
    ASSERT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vault.enc"))))
        << "the library was folded before the signal";

    program.terminate(); // SIGTERM
    spinUntil([&] { return program.state() == QProcess::NotRunning; });
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The checkpoint alone holds the capture: the journal is not needed any more.
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("vault.journal"))));
    Services services;
    services.secretStore = std::make_shared<KeychainSecretStore>(QStringLiteral("com.quorvel.vault"));
    services.dataFolder = folder;
    StoreParts store(services);
    runUntilDone(store.start());
    ASSERT_TRUE(store.library().ready()) << store.library().error().value_or(QString()).toStdString();
    ASSERT_EQ(store.library().clips().size(), 1);
    EXPECT_EQ(store.library().clips().first().text, QStringLiteral("copied before the logout"));
}

} // namespace
} // namespace quorvel
