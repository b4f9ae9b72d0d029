// Shows the panel's content in a plain window over a real store filled with sample items, for trying the
// panel by hand and for the end-to-end run under Xvfb. Paste and copy put the item's text on the clipboard
// (where a second client reads it) and hide the window, as the application does.
//
// quorvel_tray_demo [--items N] | quorvel_tray_demo --helper
// Commands on standard input, one a line: "shot FILE" (the whole screen), "menu" (the selected card's
// menu), "preview" (the selected card's preview), "preview geometry" (prints the frames of the preview and
// the panel and the screen's work area), "scan" (the credential scan), "show", "state", "quit".

#include "SampleLibrary.h"
#include "StdinCommands.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "support/Screenshots.h"
#include "tray/ExpandedClipPreview.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCommandLineParser>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>
#include <unistd.h>

using namespace quorvel;

namespace {

std::string rectText(const QRect& rect)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toStdString();
}

Task<QString> unlockWith(QString key)
{
    co_return key;
}

// A window with one text field, the target of a paste; prints the field's text when standard input ends.
int runPasteTarget(QApplication& app)
{
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Paste target"));
    field.resize(400, 40);
    field.show();
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            std::cout << "helper: " << field.text().toStdString() << std::endl;
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("items"), QStringLiteral("Sample items."), QStringLiteral("count"),
                      QStringLiteral("300")});
    parser.addOption({QStringLiteral("helper"), QStringLiteral("Show a text field to paste into instead.")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("helper"))) {
        return runPasteTarget(app);
    }

    QTemporaryDir temporary;
    const QString diskKey = VaultCrypto::randomKey();
    sample::writeLibrary(temporary.path(), sample::items(parser.value(QStringLiteral("items")).toInt()),
                         diskKey);
    const Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                          VaultCrypto::randomKey(), std::nullopt};
    StoreParts store(temporary.path(), diskKey, pairing, unlockWith, nullptr);
    store.library().setPaused(true);

    QWidget* window = nullptr;
    auto deliver = [&window](const QString& what, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        std::cout << what.toStdString() << ": " << text.toStdString() << std::endl;
        window->hide();
    };
    TrayActions actions{
        .dismiss = [&] { window->hide(); },
        .paste = [&](const Clip& clip) { deliver(QStringLiteral("pasted"), clip.text); },
        .copy = [&](const Clip& clip) { deliver(QStringLiteral("copied"), clip.text); },
        .quickCopy =
            [&](const Clip& clip, ClipQuickAction action) {
                deliver(QStringLiteral("copied"), action.text(clip).value_or(QString()));
            },
    };
    TrayView view(store, actions, TrayEnvironment{.quit = [] { QCoreApplication::quit(); }});
    auto* panel = new TrayWidget(view);
    window = panel;
    panel->setWindowTitle(QStringLiteral("Quorvel panel"));
    panel->resize(1180, 340);
    panel->show();
    panel->activateWindow();

    auto run = [&](const QString& line) {
        if (line.startsWith(QLatin1String("shot "))) {
            screenArea(QGuiApplication::primaryScreen()->geometry()).save(line.mid(5));
            std::cout << "saved " << line.mid(5).toStdString() << std::endl;
        } else if (line == QLatin1String("menu")) {
            const int row = panel->strip()->rows().rowOf(view.selected().value_or(QString()));
            if (QMenu* menu = panel->strip()->cardMenu(std::max(row, 0))) {
                menu->popup(panel->mapToGlobal(QPoint(260, 120)));
            }
        } else if (line == QLatin1String("preview")) {
            const int row = panel->strip()->rows().rowOf(view.selected().value_or(QString()));
            if (QMenu* menu = panel->strip()->cardMenu(std::max(row, 0))) {
                menu->actions().constFirst()->trigger(); // "Preview"
                menu->deleteLater();
            }
        } else if (line == QLatin1String("preview geometry")) {
            if (const auto* preview = panel->findChild<ExpandedClipPreview*>()) {
                std::cout << "preview " << rectText(preview->frameGeometry()) << " panel "
                          << rectText(panel->frameGeometry()) << " area "
                          << rectText(panel->screen()->availableGeometry()) << std::endl;
            }
        } else if (line == QLatin1String("scan")) {
            view.scanForCredentials();
        } else if (line == QLatin1String("show")) {
            panel->show();
            panel->activateWindow();
        } else if (line == QLatin1String("state")) {
            std::cout << "search=" << view.browser().search().toStdString()
                      << " rows=" << view.historyRows().size()
                      << " selected=" << view.selected().value_or(QString()).toStdString() << std::endl;
        } else if (line == QLatin1String("quit")) {
            QCoreApplication::quit();
        }
    };
    const auto input = sample::readCommands(&app, run);
    return app.exec();
}
