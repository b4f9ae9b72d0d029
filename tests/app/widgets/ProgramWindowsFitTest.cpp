// The program's own windows on a small screen: this executable's screen is 800 × 600, lower than Settings
// and the file preview would like to be.

#include "app/FilePreviewWindow.h"
#include "app/SettingsWindow.h"
#include "support/RunTask.h"
#include "support/SmallTestScreen.h"
#include "widgets/WindowFit.h"

#include <QDebug>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace quorvel {
namespace {

QRect frameOf(const QWidget& window)
{
    return window.geometry().marginsAdded(WindowFit::decoration(window));
}

// Each window, framed by the window system, lies wholly inside the work area, title bar included, and
// is no larger than it needs to be there; what it holds stays inside it.
TEST(ProgramWindowsFitTest, SettingsAndTheFilePreviewOpenWhollyOnASmallScreen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a line of text\n");
    file.close();

    QPointer<QPushButton> done;
    SettingsWindow settings([&done](std::function<void()> close) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addStretch();
        done = new QPushButton(QStringLiteral("Done"), content);
        QObject::connect(done, &QPushButton::clicked, close);
        layout->addWidget(done);
        return content;
    });
    struct Window {
        const char* name;
        std::function<QWidget*()> open;
        QSize wanted;
    };
    const Window windows[] = {
        {"Settings",
         [&settings] {
             settings.show();
             return settings.window();
         },
         QSize(640, 720)},
        {"file preview", [&notes] { return FilePreviewWindow::open(notes); }, QSize(900, 700)},
    };
    ASSERT_TRUE(test::smallTestScreen);
    for (const Window& kind : windows) {
        QPointer<QWidget> window = kind.open();
        ASSERT_TRUE(window) << kind.name;
        window->activateWindow();
        spinUntil([&window] { return window->isActiveWindow(); }); // framed by then
        const QRect area = WindowFit::workArea(*window);
        const QRect frame = frameOf(*window);
        const std::string where = std::string(kind.name) + ": " + qPrintable(QDebug::toString(frame)) +
                                  " in " + qPrintable(QDebug::toString(area));
        EXPECT_TRUE(area.contains(frame)) << where;
        const int sides = frame.width() - window->width();
        EXPECT_EQ(window->width(), std::min(kind.wanted.width(), area.width() - sides)) << where;
        EXPECT_EQ(frame.height(), area.height()) << where << ": as high as the screen holds";
        window->close();
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(
        settings.window()->rect().contains(QRect(done->mapTo(settings.window(), QPoint(0, 0)), done->size())))
        << "\"Done\" in the window";
}

} // namespace
} // namespace quorvel
