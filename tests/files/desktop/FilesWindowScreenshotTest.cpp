// The Files window on Xvfb under a window manager, holding a few transfers (one shared, one sent to a second
// device), saved as a screenshot for review.

#include "files/FileTransfersWindow.h"
#include "files/FilesTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace quorvel {
namespace {

class FilesWindowScreenshotTest : public FilesTest {};

TEST_F(FilesWindowScreenshotTest, TheWindowWithAFewTransfers)
{
    // Configured for its effect on the service: this second device is what the destinations list
    // below offers.
    FileTransfersModel& laptop = configuredModel(QStringLiteral("device-b"), QStringLiteral("Laptop"));
    (void)laptop;
    FileTransfersWindow::Services services;
    services.makeClient = clientFactory(QStringLiteral("window"));
    services.makeChooser = [](QWidget*) { return std::make_unique<ScriptedChooser>(); };
    // The window builds its own model through these factories, with files under "window", apart
    // from the laptop's folder.
    FileTransfersWindow host(*account, owner(), services);
    host.show(library());
    FileTransfersModel& model = *host.model();
    waitIdle(model);

    for (const QString& name : {QStringLiteral("quarterly-report.csv"), QStringLiteral("holiday photo.jpg"),
                                QStringLiteral("notes.txt")}) {
        model.upload(writeFile(name, QByteArray(2048, 'r')));
        waitIdle(model);
    }
    ASSERT_EQ(model.items().size(), 3);
    // Asked from the window's model, which is device-a, so the single answer is the laptop and not
    // the asking device.
    const QList<TransferDevice> devices = runUntilDone(model.destinations(), limit);
    ASSERT_EQ(devices.size(), 1);
    // Sending and sharing run one after the other, with the wait between them letting the item
    // list settle before index 0 is read.
    model.send(model.items().at(1), devices.first());
    waitIdle(model);
    model.share(model.items().at(0));
    waitIdle(model);
    ASSERT_TRUE(model.sharingURL());

    QWidget* window = host.window();
    // Visibility is tested first because a widget has no window handle until it is created;
    // exposure means the window can be painted.
    spinUntil([window] { return window->isVisible() && window->windowHandle()->isExposed(); }, limit);
    QCoreApplication::processEvents();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    // The grab is in device pixels: 700 × 650 at a ratio of 2 gives 1400 × 1300.
    EXPECT_EQ(shot.size(), window->size() * window->devicePixelRatio());
    QDir().mkpath(QStringLiteral(QUORVEL_ARTIFACT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(QUORVEL_ARTIFACT_DIR "/files-window.png")));
}

} // namespace
} // namespace quorvel
