// Opens the library window over a real store filled with sample items in a temporary folder, for trying
// the screen by hand and for the run under Xvfb. Copies go to the desktop's clipboard.
//
// quorvel-library-demo [--items N]
// Commands on standard input, one a line: "shot FILE" (the window), "state", "more", "select",
// "vault", "quit". It prints "ready rows=R total=T" once the first search has been shown.

#include "../../tray/demo/SampleLibrary.h"
#include "../../tray/demo/StdinCommands.h"
#include "collections/CollectionComposerSheet.h"
#include "library/LibraryView.h"
#include "library/LibraryWidget.h"
#include "platform/linux/ClipboardPasteboard.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "store/ClipCopier.h"
#include "store/Library.h"
#include "store/StoreParts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <iostream>
#include <unistd.h>

using namespace quorvel;

namespace {

Task<QString> unlockWith(QString key)
{
    co_return key;
}

void printState(const LibraryView& view)
{
    std::cout << "state rows=" << view.gridRows().size() << " total=" << view.browser().searchModel().total()
              << " section=" << view.sectionTitle().toStdString()
              << " copied=" << view.copied().value_or(QString()).toStdString() << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("items"), QStringLiteral("Sample items."), QStringLiteral("count"),
                      QStringLiteral("300")});
    parser.process(app);

    QTemporaryDir temporary;
    const QString diskKey = VaultCrypto::randomKey();
    sample::writeLibrary(temporary.path(), sample::items(parser.value(QStringLiteral("items")).toInt()),
                         diskKey);
    const Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                          VaultCrypto::randomKey(), std::nullopt};
    StoreParts store(temporary.path(), diskKey, pairing, unlockWith, nullptr);
    store.library().setPaused(true);
    ClipboardPasteboard pasteboard;
    ClipCopier copier(pasteboard);

    // Nobody is signed in here: the sheet says so and offers nothing.
    QWidget* host = nullptr;
    const auto showComposer = [&store, &copier, &host] {
        CollectionComposer::Environment composer;
        composer.library = &store.library();
        composer.copier = &copier;
        auto* sheet = new CollectionComposerSheet(composer, host);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    };
    LibraryView view(store, LibraryEnvironment{.copier = &copier, .showCollectionComposer = showComposer});
    LibraryWidget window(view);
    host = &window;
    window.resize(760, 900);
    window.show();

    bool announced = false;
    QObject::connect(&view, &LibraryView::rowsChanged, &app, [&] {
        if (!announced && !view.browser().searchModel().busy() && !view.gridRows().isEmpty()) {
            announced = true;
            std::cout << "ready rows=" << view.gridRows().size()
                      << " total=" << view.browser().searchModel().total() << std::endl;
        }
    });

    auto run = [&](const QString& line) {
        if (line.startsWith(QLatin1String("shot "))) {
            window.grab().save(line.mid(5));
            std::cout << "saved " << line.mid(5).toStdString() << std::endl;
        } else if (line == QLatin1String("state")) {
            printState(view);
        } else if (line == QLatin1String("more")) {
            view.showMore();
            printState(view);
        } else if (line == QLatin1String("select")) {
            view.toggleSelecting();
            printState(view);
        } else if (line == QLatin1String("vault")) {
            view.selectVault();
        } else if (line == QLatin1String("quit")) {
            QCoreApplication::quit();
        }
    };
    const auto input = sample::readCommands(&app, run);
    return app.exec();
}
