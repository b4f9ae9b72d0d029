// Shows the panel's content in a plain window over a real store filled with sample items, for trying the
// panel by hand and for the end-to-end run under Xvfb. Paste and copy put the item's text on the clipboard
// (where a second client reads it) and hide the window, as the application does.
//
// quorvel_tray_demo [--items N] [--dir FOLDER]
// Commands on standard input, one a line: "shot FILE" (the whole screen), "menu" (the selected card's
// menu), "scan" (the credential scan), "show", "state", "quit".

#include "platform/Base64.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "store/ClipboardStore.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCommandLineParser>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <iostream>

using namespace quorvel;

namespace {

Task<QString> unlockWith(QString key)
{
    co_return key;
}

QString pngOf(const QColor& color, const QString& text)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeBase64(bytes);
}

void fill(ClipboardStore& store, int count)
{
    const QStringList sources{QStringLiteral("Firefox"), QStringLiteral("Terminal"), QStringLiteral("Chrome"),
                              QStringLiteral("Notes"), QStringLiteral("Android phone")};
    const QStringList samples{
        QStringLiteral("https://example.org/docs/getting-started?utm_source=mail"),
        QStringLiteral("git log --oneline --graph --decorate"),
        QStringLiteral("Meeting notes: move the release to Thursday, check the translations first."),
        QStringLiteral("221B Baker Street, London"),
        QStringLiteral("SELECT id, title FROM items WHERE pinned = 1 ORDER BY created DESC;"),
    };
    const std::optional<Clip> work = store.createCategory(QStringLiteral("Work"), true);
    store.createCategory(QStringLiteral("Recipes"), false);
    const double now = currentTime();
    for (int i = 0; i < count; ++i) {
        Clip item = Clip::make(samples[i % samples.size()] +
                                   (i >= samples.size() ? QStringLiteral(" #%1").arg(i) : QString()),
                               sources[i % sources.size()]);
        item.created = now - 90.0 * i;
        item.modified = item.created;
        item.pinned = i % 7 == 3;
        if (i % 11 == 5 && work) {
            item.categoryID = work->id;
        }
        if (i % 9 == 2) {
            item.image =
                pngOf(QColor::fromHsv((i * 37) % 360, 160, 200), QStringLiteral("Screenshot %1").arg(i));
            item.text = QStringLiteral("Copied image");
        }
        store.update(item);
    }
    Clip token =
        Clip::make(QStringLiteral("ghp_") + QString(36, QLatin1Char('x')), QStringLiteral("Terminal"));
    token.created = now - 30;
    store.update(token);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("items"), QStringLiteral("Sample items."), QStringLiteral("count"),
                      QStringLiteral("300")});
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Library folder."), QStringLiteral("folder")});
    parser.process(app);

    QTemporaryDir temporary;
    const QString folder =
        parser.isSet(QStringLiteral("dir")) ? parser.value(QStringLiteral("dir")) : temporary.path();
    const Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                          VaultCrypto::randomKey(), std::nullopt};
    ClipboardStore store(folder, VaultCrypto::randomKey(), pairing, unlockWith, nullptr);
    store.setPaused(true);
    fill(store, parser.value(QStringLiteral("items")).toInt());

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

    QSocketNotifier input(0, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1String("shot "))) {
            QGuiApplication::primaryScreen()->grabWindow(0).save(line.mid(5));
            std::cout << "saved " << line.mid(5).toStdString() << std::endl;
        } else if (line == QLatin1String("menu")) {
            const int row = panel->strip()->rows().rowOf(view.selected().value_or(QString()));
            if (QMenu* menu = panel->strip()->cardMenu(std::max(row, 0))) {
                menu->popup(panel->mapToGlobal(QPoint(260, 120)));
            }
        } else if (line == QLatin1String("scan")) {
            view.scanForCredentials();
        } else if (line == QLatin1String("show")) {
            panel->show();
            panel->activateWindow();
        } else if (line == QLatin1String("state")) {
            std::cout << "search=" << view.search().toStdString() << " rows=" << view.historyRows().size()
                      << " selected=" << view.selected().value_or(QString()).toStdString() << std::endl;
        } else if (line == QLatin1String("quit") || in.atEnd()) {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
