/*
 * Checks what the search filter button, the drawn symbols, the locked vault view, the sync details
 * and the credential notice show, and what they report when used. Most sync texts and rules are
 * read through static functions that take a store's parts. A widget is built where a button's live
 * state, a click or the buttons it holds matter. Tests that make a VaultStore themselves switch
 * QStandardPaths to test mode first, so that standard paths asked for afterwards are the test
 * ones. Texts are compared with English literals, so a new wording in a widget has to be changed
 * here too.
 */
#include "store/CredentialNotices.h"
#include "store/HeldSyncPass.h"
#include "store/Library.h"
#include "store/VaultPartsTestSupport.h"
#include "widgets/CredentialNotice.h"
#include "widgets/SearchFilters.h"
#include "widgets/SymbolIcon.h"
#include "widgets/SyncDetailsContent.h"
#include "widgets/VaultLockedView.h"

#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Compares the whole text, case included, and looks only at the menu's own entries, not inside
// submenus. The first match wins. Without a match it returns null, so a caller has to know that
// the entry exists before using the result.
QAction* actionTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

TEST(SearchFiltersTest, TheSymbolShowsWhetherAFilterIsSet)
{
    struct Case {
        QString kind;
        int days;
        bool filtered;
    };
    // Either value alone is enough to count as a filter. The kind is compared with its case: "All"
    // with 0 days means no filter, while "all" with 0 days counts as one.
    const QList<Case> cases{{"All", 0, false}, {"Link", 0, true}, {"All", 7, true}, {"all", 0, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(SearchFilters::isFiltered(c.kind, c.days), c.filtered) << c.kind.toStdString();
        EXPECT_EQ(SearchFilters::symbol(c.kind, c.days).endsWith(QLatin1String(".fill")), c.filtered);
        // The suffix check would also pass for a name that has no drawing, so the symbol must
        // exist as well.
        EXPECT_TRUE(SymbolIcon::exists(SearchFilters::symbol(c.kind, c.days)));
        // A new button for each case, so that no pressed state carries over from the case before.
        SearchFilters button;
        button.setValues(c.kind, c.days);
        EXPECT_EQ(button.isChecked(), c.filtered) << "the button is drawn pressed in while a filter is set";
    }
}

// A filled symbol's white marks are cut out, so the set filter's lines show through its disc in any colour
// instead of the disc drawing as a plain dot.
TEST(SymbolIconTest, WhiteMarksOfAFilledSymbolAreCutOut)
{
    const QImage drawn =
        SymbolIcon::pixmap(QStringLiteral("line.3.horizontal.decrease.circle.fill"), 24, Qt::red).toImage();
    ASSERT_EQ(drawn.size(), QSize(24, 24));
    // A point inside the disc but above the top line, so it shows the symbol's own colour.
    const QColor disc = drawn.pixelColor(12, 4);
    EXPECT_GT(disc.alpha(), 200);
    EXPECT_EQ(disc.red(), 255);
    // A limit of 40 instead of 0 leaves room for smoothed edges.
    EXPECT_LT(drawn.pixelColor(12, 9).alpha(), 40) << "the top line is a cut-out";
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
}

// Each symbol is drawn once for each size, colour and scale and shared after: asked again it is the same
// pixmap, and any other argument gets its own drawing.
TEST(SymbolIconTest, ASymbolIsSharedOnlyWithTheSameSizeColourAndScale)
{
    const QString pin = QStringLiteral("pin.fill");
    const QPixmap red = SymbolIcon::pixmap(pin, 16, Qt::red, 2.0);
    // The cache key is equal only when both pixmaps share their data. A second drawing with the
    // same pixels would have another key and fail.
    EXPECT_EQ(SymbolIcon::pixmap(pin, 16, Qt::red, 2.0).cacheKey(), red.cacheKey());

    // Collects only the colours of fully opaque pixels. Smoothed edges are partly transparent and
    // their colour may be rounded, so they are left out.
    const auto coloursOf = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        QSet<QRgb> opaque;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 255) {
                    opaque.insert(image.pixel(x, y) | 0xff000000u);
                }
            }
        }
        return opaque;
    };
    // Comparing the whole set also catches a blank drawing, which would give an empty set.
    EXPECT_EQ(coloursOf(red), QSet<QRgb>{qRgb(255, 0, 0)});
    EXPECT_EQ(coloursOf(SymbolIcon::pixmap(pin, 16, Qt::blue, 2.0)), QSet<QRgb>{qRgb(0, 0, 255)});
    // The size in pixels is the asked size times the scale: 16 at 1.0 gives 16, 16 at 2.0 gives 32
    // and 20 at 2.0 gives 40.
    EXPECT_EQ(SymbolIcon::pixmap(pin, 16, Qt::red, 1.0).size(), QSize(16, 16));
    EXPECT_EQ(red.size(), QSize(32, 32));
    EXPECT_EQ(SymbolIcon::pixmap(pin, 20, Qt::red, 2.0).size(), QSize(40, 40));
    EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::red).isNull());
}

TEST(SearchFiltersTest, TheMenuReportsChoicesAndClearsBoth)
{
    SearchFilters filters;
    // Set before the spies exist, so they record only what the menu's actions cause.
    filters.setValues(QStringLiteral("Image"), 30);
    QSignalSpy kinds(&filters, &SearchFilters::kindChosen);
    QSignalSpy days(&filters, &SearchFilters::daysChosen);
    QMenu* menu = filters.menu();
    ASSERT_NE(actionTitled(menu, QStringLiteral("Image")), nullptr);
    EXPECT_TRUE(actionTitled(menu, QStringLiteral("Image"))->isChecked());
    EXPECT_TRUE(actionTitled(menu, QStringLiteral("Last 30 days"))->isChecked());

    actionTitled(menu, QStringLiteral("Last 24 hours"))->trigger();
    actionTitled(menu, QStringLiteral("Link"))->trigger();
    // Clearing reports both values, 0 days and "All". Each spy therefore ends with two entries:
    // days 1 then 0, kinds "Link" then "All".
    actionTitled(menu, QStringLiteral("Clear filters"))->trigger();
    EXPECT_EQ(days.size(), 2);
    EXPECT_EQ(days[0][0].toInt(), 1);
    EXPECT_EQ(days[1][0].toInt(), 0);
    ASSERT_EQ(kinds.size(), 2);
    EXPECT_EQ(kinds[0][0].toString(), QStringLiteral("Link"));
    EXPECT_EQ(kinds[1][0].toString(), QStringLiteral("All"));
    EXPECT_EQ(filters.accessibleName(), QStringLiteral("Search filters"));
}

TEST(VaultLockedViewTest, TheButtonWaitsWhileAuthenticationRuns)
{
    VaultLockedView view;
    QSignalSpy unlocks(&view, &VaultLockedView::unlockRequested);
    view.setWorking(true);
    EXPECT_EQ(view.unlockButton()->text(), QStringLiteral("Authenticating…"));
    EXPECT_FALSE(view.unlockButton()->isEnabled());
    view.setWorking(false);
    EXPECT_EQ(view.unlockButton()->text(), QStringLiteral("Unlock Vault"));
    // Qt ignores click() on a disabled button, so the one signal also shows that the button works
    // again.
    view.unlockButton()->click();
    EXPECT_EQ(unlocks.size(), 1);
}

TEST(SyncDetailsTest, RowsFollowTheStore)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore unpaired(false);
    StoreParts& store = unpaired.store.parts();
    // A store starts paused here, as the paired one below shows, so it is resumed before its
    // status is read.
    store.library().setPaused(false);
    EXPECT_EQ(SyncDetailsContent::statusText(store), store.library().status());
    EXPECT_EQ(SyncDetailsContent::queueText(store), QStringLiteral("0 changes queued"));
    EXPECT_EQ(SyncDetailsContent::lastSyncText(store), std::nullopt);
    EXPECT_EQ(SyncDetailsContent::syncButtonTitle(store), QStringLiteral("Retry sync"));
    // Being resumed is not enough to enable the button: this store was made with false and stays
    // disabled, while the one below becomes enabled.
    EXPECT_FALSE(SyncDetailsContent::syncButtonEnabled(store));

    VaultStore paired;
    EXPECT_EQ(SyncDetailsContent::statusText(paired.store.parts()), QStringLiteral("Sync paused"));
    EXPECT_FALSE(SyncDetailsContent::syncButtonEnabled(paired.store.parts()));
    paired.store.parts().library().setPaused(false);
    // Resuming may start work, so the button is judged only once the store has settled.
    waitUntilIdle(paired.store.parts());
    EXPECT_TRUE(SyncDetailsContent::syncButtonEnabled(paired.store.parts()));

    SyncDetailsContent content(paired.store.parts());
    EXPECT_EQ(content.syncButton()->text(), QStringLiteral("Retry sync"));
    // The content is already built when the store is paused, so its button has to follow the
    // change by itself.
    paired.store.parts().library().setPaused(true);
    EXPECT_FALSE(content.syncButton()->isEnabled());

    Clip mine = Clip::make(QStringLiteral("Desk"), QStringLiteral("Linux"));
    mine.id = store.library().deviceID();
    // Both clips carry the same name and differ only in their id, so the id alone decides on
    // "(this device)".
    Clip other = mine;
    other.id = QStringLiteral("another");
    EXPECT_EQ(SyncDetailsContent::deviceTitle(mine, store.library().deviceID()),
              QStringLiteral("Desk (this device)"));
    EXPECT_EQ(SyncDetailsContent::deviceTitle(other, store.library().deviceID()), QStringLiteral("Desk"));
    // Only the start is compared, because what follows depends on the time.
    EXPECT_TRUE(SyncDetailsContent::deviceDetail(other).startsWith(QStringLiteral("Linux · Checked in ")));
}

TEST(SyncDetailsTest, TheQueueReadsInTheFormOfItsNumber)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore paired;
    const QList<std::pair<int, QString>> cases{{0, QStringLiteral("0 changes queued")},
                                               {1, QStringLiteral("1 change queued")},
                                               {2, QStringLiteral("2 changes queued")}};
    for (const auto& [queued, text] : cases) {
        // A reference into the store's snapshot, so the queue is filled in place and no sync has
        // to run.
        QList<Mutation>& pending = ClipboardStoreTestAccess::snapshot(paired.store.parts()).pending;
        pending.clear();
        for (int i = 0; i < queued; ++i) {
            pending.append(Mutation::make(newRecordId(), QString()));
        }
        // Makes sure that the library counts the edited list before the text is judged.
        ASSERT_EQ(paired.store.parts().library().pendingCount(), queued);
        EXPECT_EQ(SyncDetailsContent::queueText(paired.store.parts()), text);
    }
}

// "Retry sync" asks the store for a pass of its own: closing the details while it runs does not cut it short.
TEST(SyncDetailsTest, RetrySyncFinishesWhenTheDetailsCloseMidPass)
{
    // Declared outside the block, so that the store's parts outlive the content that uses them.
    HeldSyncPass held;
    {
        SyncDetailsContent content(held.parts());
        ASSERT_TRUE(content.syncButton()->isEnabled());
        content.syncButton()->click();
        // The pass has to be under way before the block ends, otherwise the details would close
        // before it began.
        held.waitForThePass();
    }
    held.release();
    EXPECT_TRUE(held.passFinished());
}

TEST(CredentialNoticeTest, TextsAndActionsDependOnWhereTheItemWent)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    // The two notices differ only in the last value, which decides the text and whether there are
    // buttons.
    const CredentialNotices::Notice sealed{QStringLiteral("id"), QStringLiteral("JWT"), true};
    const CredentialNotices::Notice kept{QStringLiteral("id"), QStringLiteral("JWT"), false};
    EXPECT_EQ(CredentialNotice::detail(sealed),
              QStringLiteral("Matched a JWT. Kept out of ordinary history."));
    EXPECT_EQ(CredentialNotice::headline(kept),
              QStringLiteral("Looks like a credential, but this device has no Vault."));

    // Finds buttons at any depth and keeps the order in which they are found, so the expected list
    // fixes that order as well.
    auto buttons = [](const QWidget& widget) {
        QStringList titles;
        for (const QPushButton* button : widget.findChildren<QPushButton*>()) {
            titles.append(button->text());
        }
        return titles;
    };
    EXPECT_EQ(buttons(CredentialNotice(sealed, vault.store.parts())),
              (QStringList{QStringLiteral("Move it out"), QStringLiteral("Open Vault")}));
    EXPECT_TRUE(buttons(CredentialNotice(kept, vault.store.parts())).isEmpty());
}

} // namespace
} // namespace quorvel
