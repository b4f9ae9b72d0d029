// Files dropped onto the panel become file cards through the intake of handed-over files, wired as the
// program wires the panel: TrayWidget, TrayView, PanelFileCards and the file-card store.

#include "app/AppTestSupport.h"

#include "platform/Preferences.h"
#include "records/VaultCrypto.h"
#include "tray/PanelFileCards.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>

namespace quorvel {
namespace {

// A test calls openPanel() first, which builds the chain from card store to widget, then makes
// files with file() and sends them through drop(). The dropped originals lie in the base's folder
// and the copies in staging, which is how a test tells them apart.
class PanelDropTest : public IntakeStore {
protected:
    void TearDown() override
    {
        // Each object refers to the one after it, so they go from the widget down to the card
        // store, and all of them before the base takes its store away.
        widget.reset();
        view.reset();
        panelCards.reset();
        cards.reset();
        IntakeStore::TearDown();
    }

    void openPanel()
    {
        // The store has to be open before the view is built on its parts.
        open();
        cards = std::make_unique<FileCards>(
            std::make_unique<FileCardCache>(folder.filePath(QStringLiteral("cards")),
                                            VaultCrypto::randomKey()),
            nullptr);
        // Without this root of its own, the test could not check where the copies were put.
        cards->setStagingRoot(staging.path());
        panelCards = std::make_unique<PanelFileCards>(*cards, [] { return FileCardBinding{}; });
        view = std::make_unique<TrayView>(
            store.parts(), TrayActions{},
            TrayEnvironment{.fileCards = panelCards.get(), .preferences = Preferences::inMemory()});
        widget = std::make_unique<TrayWidget>(*view);
    }

    QUrl file(const QString& name, const QByteArray& bytes)
    {
        // The file is closed when `out` goes out of scope, so its bytes are written by the time
        // the caller has the URL.
        const QString path = folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(path);
    }

    // Drags `urls` over the panel and drops them; returns whether the panel took the drag and the drop.
    std::pair<bool, bool> drop(const QList<QUrl>& urls)
    {
        // The events keep only a pointer to this data. It can live on the stack because
        // sendEvent() delivers before it returns.
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &enter);
        // As in a real drag, a widget that refused the enter event gets no drop.
        if (!enter.isAccepted()) {
            return {false, false};
        }
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &dropped);
        return {true, dropped.isAccepted()};
    }

    QTemporaryDir staging;
    std::unique_ptr<FileCards> cards;
    std::unique_ptr<PanelFileCards> panelCards;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<TrayWidget> widget;
};

TEST_F(PanelDropTest, DroppedFilesBecomeCardsOfStagedCopies)
{
    openPanel();
    const QUrl notes = file(QStringLiteral("notes.txt"), "the notes");
    const QUrl photo = file(QStringLiteral("photo.png"), "not really a picture");
    EXPECT_EQ(drop({notes, QUrl(QStringLiteral("https://example.com/page")), photo}),
              std::make_pair(true, true));

    // One card per dropped file (a web link is no file), the last one first, each a private copy.
    spinUntil([&] {
        // Both conditions are needed: none_of is true for an empty list, and a card can be listed
        // while it is still busy, before its source can be checked.
        return cards->cards().size() == 2 && std::none_of(cards->cards().cbegin(), cards->cards().cend(),
                                                          [](const FileCard& card) { return card.busy; });
    });
    EXPECT_EQ(cards->cards()[0].name, QStringLiteral("photo.png"));
    EXPECT_EQ(cards->cards()[1].name, QStringLiteral("notes.txt"));
    for (const FileCard& card : cards->cards()) {
        ASSERT_TRUE(card.source);
        EXPECT_TRUE(card.source->startsWith(staging.path())) << card.source->toStdString();
    }
    EXPECT_EQ(panelCards->cards().size(), 2); // what the panel's strip draws
}

TEST_F(PanelDropTest, ThePanelRefusesDragsWithoutFilesAndPausedCaptureMakesNoCards)
{
    openPanel();
    EXPECT_EQ(drop({QUrl(QStringLiteral("https://example.com/page"))}), std::make_pair(false, false));

    // Pausing does not turn the drag away: the panel accepts both events, and the notice tells the
    // user why no card appeared.
    store.parts().library().setPaused(true);
    EXPECT_EQ(drop({file(QStringLiteral("notes.txt"), "the notes")}), std::make_pair(true, true));
    // Lets queued work run, so that a card added just after the drop would be noticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(cards->cards().isEmpty());
    EXPECT_EQ(cards->notice(), QStringLiteral("Capture is paused"));
}

} // namespace
} // namespace quorvel
