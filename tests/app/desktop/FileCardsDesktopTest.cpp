// The panel's file cards on a real X server: the cards of the file-card store drawn in the panel's strip,
// with their actions menu, saved as screenshots.

#include "app/AppTestSupport.h"
#include "support/Screenshots.h"

#include "records/VaultCrypto.h"
#include "tray/PanelFileCards.h"
#include "tray/TrayCardDelegate.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>

namespace quorvel {
namespace {

// A transfer made an hour ago that expires in five days. Times are milliseconds since the epoch,
// so 5 * 86400'000 adds 432,000,000.
TransferItem transfer(const QString& name, qint64 size)
{
    TransferItem item;
    item.record.id = FileCard::newID();
    item.record.size = size;
    item.record.created = double(QDateTime::currentMSecsSinceEpoch()) - 3600'000;
    item.record.expires = double(QDateTime::currentMSecsSinceEpoch()) + 5 * 86400'000.0;
    item.name = name;
    item.key = VaultCrypto::randomKey();
    return item;
}

// Whether most pixels of `area` differ between the two pictures: a window drawn there, not only the pointer
// (which the screen's picture shows) moved.
bool mostlyRedrawn(const QImage& shot, const QImage& before, const QRect& area)
{
    // Also the path of a caller without an earlier picture: a null image has size 0x0. Past this
    // check both pictures have the same size, so one pair of coordinates fits both.
    if (before.size() != shot.size()) {
        return true; // nothing to compare with
    }
    qsizetype changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            changed += shot.pixel(x, y) != before.pixel(x, y);
        }
    }
    // More than half, strictly: in a 10x10 area 50 changed pixels are too few and 51 are enough.
    // An empty area gives 0 > 0, which is false, so a caller that passes an earlier picture must
    // name a real area.
    return changed * 2 > qsizetype(area.width()) * area.height();
}

// A screen grab of `widget` once the screen shows a card's header at `header` (in the widget) and, when
// `before` is given, `changed` (in the widget) drawn anew.
QImage grabDrawn(const QWidget& widget, const QPoint& header, const QImage& before = {}, QRect changed = {})
{
    QImage shot;
    // The picture that passes the test is the one returned, with no second grab that could catch
    // another moment. A grab that is null or does not reach the header is simply tried again.
    spinUntil([&] {
        QCoreApplication::processEvents();
        shot = screenshotOf(widget);
        if (shot.isNull() || !shot.rect().contains(header)) {
            return false;
        }
        const QColor colour = shot.pixelColor(header);
        // White, grey and black have equal red and blue, so a blank or undrawn window fails the
        // margin of 40.
        return colour.blue() > colour.red() + 40 && // the indigo of a file card's header
               mostlyRedrawn(shot, before, changed.intersected(shot.rect()));
    });
    return shot;
}

class FileCardsDesktopTest : public IntakeStore {
protected:
    // Takes things down in the reverse of the order they were built in: the widget refers to the
    // view, the view holds a pointer to panelCards, and panelCards refers to cards. The store goes
    // last because the view was built on its parts.
    void TearDown() override
    {
        widget.reset();
        view.reset();
        panelCards.reset();
        cards.reset();
        IntakeStore::TearDown();
    }

    // Shared by the cache that saves the cards and the one that loads them, which must agree on
    // key and folder.
    QString cacheKey = VaultCrypto::randomKey();
    std::unique_ptr<FileCards> cards;
    std::unique_ptr<PanelFileCards> panelCards;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<TrayWidget> widget;
};

// Ignores the delay asked for and sleeps an hour, far longer than the test runs, so nothing the
// view does after a sleep can change the picture.
Task<void> waitForever(std::chrono::milliseconds)
{
    co_await sleepFor(std::chrono::hours(1));
}

TEST_F(FileCardsDesktopTest, ThePanelDrawsEachCardWithItsStatusAndMenu)
{
    open();
    FileCard paused;
    paused.name = QStringLiteral("holiday-photos.tar");
    paused.source = QStringLiteral("/home/someone/holiday-photos.tar");
    paused.size = 48'200'000;
    paused.progress = 0.35;
    paused.pendingUploadID = FileCard::newID();
    paused.status = QStringLiteral("Paused. Retry resumes uploaded chunks.");
    FileCard shared;
    shared.name = QStringLiteral("Quarterly report.pdf");
    shared.size = 1'250'000;
    shared.transfer = transfer(shared.name, shared.size);
    // Kept, and the menu's retention entry is expected to offer the opposite, "Make temporary (7
    // days)".
    shared.transfer->record.kept = 1;
    shared.transfer->search = TransferSearch{QStringLiteral("revenue"), QStringLiteral("Indexed 2 pages")};
    shared.uploadedID = shared.transfer->record.id;
    // The status is text taken at this moment, so the transfer has to be complete before this
    // line.
    shared.status = shared.transfer->deliverySummary();
    FileCard incoming;
    incoming.name = QStringLiteral("scan.png");
    incoming.size = 310'000;
    incoming.transfer = transfer(incoming.name, incoming.size);
    incoming.transfer->incomingFrom = QStringLiteral("Laptop");
    incoming.id = incoming.transfer->record.id;
    incoming.status = incoming.transfer->deliverySummary();
    const QString data = folder.filePath(QStringLiteral("cards"));
    // Saved before FileCards exists, so the cards reach the panel by being loaded from the cache,
    // as after a restart.
    FileCardCache(data, cacheKey).save({paused, shared, incoming}, QStringLiteral("local"), 1);

    cards = std::make_unique<FileCards>(std::make_unique<FileCardCache>(data, cacheKey), nullptr);
    panelCards = std::make_unique<PanelFileCards>(*cards, [] { return FileCardBinding{}; });
    view = std::make_unique<TrayView>(store.parts(), TrayActions{},
                                      TrayEnvironment{.fileCards = panelCards.get(),
                                                      .sleep = waitForever,
                                                      .preferences = Preferences::inMemory()});
    widget = std::make_unique<TrayWidget>(*view);
    widget->setWindowTitle(QStringLiteral("Quorvel panel"));
    widget->resize(1100, 330);
    widget->show();
    // Rows and their places are read only after this: a pending refresh or search could still move
    // them.
    spinUntil([&] {
        return widget->strip()->rows().rowCount() == 3 && !view->browser().sourceRefreshPending() &&
               !view->browser().searchModel().busy() && widget->strip()->isVisible();
    });

    const int sharedRow = widget->strip()->rows().rowOf(shared.id);
    view->select(shared.id);
    // Probes the middle of the first card, 8 pixels below its top. The point is mapped from the
    // viewport to the widget because the grabbed picture starts at the widget's corner.
    const QRect first = widget->strip()->visualRect(widget->strip()->rows().index(0));
    const QPoint header = widget->strip()->viewport()->mapTo(
        widget.get(), first.topLeft() + QPoint(TrayCardDelegate::cardWidth / 2, 8));
    const QImage strip = grabDrawn(*widget, header);
    EXPECT_TRUE(strip.save(artifactPath(QStringLiteral("file-cards.png"))));

    // The paused local card offers a retry; the listed one the transfer's actions, with its retention title.
    QStringList titles;
    // The test owns the menu, which goes at the end of the body, before TearDown() removes the
    // widget.
    const std::unique_ptr<QMenu> menu(widget->strip()->cardMenu(sharedRow));
    ASSERT_NE(menu, nullptr);
    for (const QAction* action : menu->actions()) {
        titles.append(action->text());
    }
    // Compares order and number as well. A separator is an action with empty text, so adding one
    // would fail here too.
    EXPECT_EQ(titles, (QStringList{"Copy file", "Send to device…", "Index contents for search",
                                   "Make temporary (7 days)", "Preview", "Receive / save file",
                                   "Copy sharing link", "Revoke sharing link", "Delete"}));
    // Asked for after select(), which may have scrolled the strip.
    const QRect card = widget->strip()->visualRect(widget->strip()->rows().index(sharedRow));
    // popup() returns at once, where exec() would block the test until the menu closed.
    menu->popup(widget->strip()->viewport()->mapToGlobal(card.center()));
    spinUntil([&] { return menu->isVisible(); });
    // isVisible() turns true before the pixels reach the screen, so this waits until most of the
    // menu's area differs from the first picture. The menu's position is global and is mapped into
    // the widget; any part outside the picture is cut off.
    const QImage withMenu =
        grabDrawn(*widget, header, strip, QRect(widget->mapFromGlobal(menu->pos()), menu->size()));
    EXPECT_TRUE(withMenu.save(artifactPath(QStringLiteral("file-card-menu.png"))));
    menu->hide();
}

} // namespace
} // namespace quorvel
