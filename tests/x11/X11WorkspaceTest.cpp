/*
 * Checks X11Workspace against real windows on the test's X session: which application is in front,
 * how it is named and drawn, and whether an earlier window can be brought back. The fixture writes
 * a desktop entry and an icon into a temporary folder that its workspace looks up. The tests then
 * open windows, wait until the workspace reports the expected process in front, and compare what
 * it returned.
 */
#include "platform/linux/X11Workspace.h"
#include "support/EncodedImage.h"
#include "x11/X11TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

class X11WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile entry(folder.filePath(QStringLiteral("paste-target.desktop")));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        const auto icon = folder.filePath(QStringLiteral("target.png"));
        QFile iconFile(icon);
        ASSERT_TRUE(iconFile.open(QIODevice::WriteOnly));
        iconFile.write(encodedImage("PNG", QSize(16, 16), Qt::red));
        // The German name is there to be passed over, since the workspace is built for en_US.
        // StartupWMClass, not the file name paste-target, equals the application id the tests
        // expect.
        entry.write("[Desktop Entry]\nType=Application\nName=Paste Target\nName[de]=Einfügeziel\nIcon=" +
                    icon.toUtf8() + "\nExec=paste-target\nStartupWMClass=QuorvelPasteTarget\n");
    }

    // Waits until the window manager reports the window of `target` as the active one.
    RunningApplication awaitFrontmost(qint64 processId)
    {
        spinUntil([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->processId == processId;
        });
        return *workspace.frontmostApplication();
    }

    QTemporaryDir folder;
    // Declared after the folder because its initializer uses the folder's path. It is built before
    // SetUp writes the entry, so the tests rely on the entry being found later than construction.
    X11Workspace workspace{DesktopEntries({folder.path()}, QStringLiteral("en_US"))};
};

TEST_F(X11WorkspaceTest, NamesTheActiveWindowsApplication)
{
    PasteTarget target;
    const auto front = awaitFrontmost(target.processId());
    EXPECT_NE(front.window, 0u);
    EXPECT_EQ(front.applicationId, QStringLiteral("QuorvelPasteTarget"));
    EXPECT_EQ(front.name, QStringLiteral("Paste Target"));
    EXPECT_FALSE(front.isThisProcess());
    EXPECT_TRUE(workspace.isRunning(front));
    // Pixel (8, 8) lies in the middle of the 16 by 16 icon, away from its edges.
    EXPECT_EQ(workspace.applicationIcon(front.applicationId).pixmap(16).toImage().pixelColor(8, 8),
              QColor(Qt::red));
    EXPECT_TRUE(workspace.applicationIcon(QStringLiteral("NoSuchApplication")).isNull());
}

TEST_F(X11WorkspaceTest, WithoutADesktopEntryTheClassIsTheName)
{
    X11Workspace bare{DesktopEntries(QStringList{}, QStringLiteral("en_US"))};
    PasteTarget target;
    awaitFrontmost(target.processId());
    EXPECT_EQ(bare.frontmostApplication()->name, QStringLiteral("QuorvelPasteTarget"));
}

// Hidden, the window is in front of nothing, although the window manager may still name it active when no
// other window took the keyboard: a copy made then comes from no window of the program's.
TEST_F(X11WorkspaceTest, RecognisesItsOwnWindowByProcessUntilItHides)
{
    QWindow own;
    own.resize(200, 100);
    own.show();
    own.requestActivate();
    const auto front = awaitFrontmost(QCoreApplication::applicationPid());
    EXPECT_TRUE(front.isThisProcess());
    own.hide();
    // Checked without a wait, so the answer must change as soon as hide() returns.
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
}

TEST_F(X11WorkspaceTest, ActivatesAnEarlierWindowAndRefusesAGoneOne)
{
    PasteTarget first(QStringLiteral("first"));
    const auto earlier = awaitFrontmost(first.processId());
    PasteTarget second(QStringLiteral("second"));
    // Without this wait the first window could still be in front, and the activation below would
    // prove nothing.
    awaitFrontmost(second.processId());

    EXPECT_TRUE(workspace.activate(earlier));
    awaitFrontmost(first.processId());

    first.quit();
    spinUntil([&] { return !workspace.isRunning(earlier); });
    EXPECT_FALSE(workspace.activate(earlier));
}

} // namespace
} // namespace quorvel
