#include "../TrayTestSupport.h"

#include "settings/VaultLockedView.h"
#include "tray/CategorySheet.h"
#include "tray/CredentialScanSheet.h"
#include "tray/ExpandedClipPreview.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayHeader.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

QStringList titles(const QMenu* menu)
{
    QStringList list;
    for (const QAction* action : menu->actions()) {
        list.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return list;
}

const QMenu* submenu(const QMenu* menu, const QString& title)
{
    for (const QAction* action : menu->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

class TrayWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }

    TrayWidget& open(const QList<Clip>& records, bool paired = true)
    {
        widget.reset();
        view.reset();
        vault = std::make_unique<VaultStore>(paired);
        plantAndReopen(*vault, records);
        view = std::make_unique<TrayView>(
            *vault->store, log.actions(),
            TrayEnvironment{.searchDelay = noPause,
                            .sleep = noPause,
                            .preference = [this](const QString& key, bool fallback) {
                                return preferences.value(key, fallback);
                            }});
        widget = std::make_unique<TrayWidget>(*view);
        widget->resize(1100, 330);
        widget->show();
        settle();
        return *widget;
    }

    void settle()
    {
        spinUntil([&] { return !view->sourceRefreshPending() && !view->searchModel().busy(); });
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QMenu> menuOf(const Clip& clip)
    {
        const int row = widget->strip()->rows().rowOf(clip.id);
        EXPECT_GE(row, 0);
        return std::unique_ptr<QMenu>(widget->strip()->cardMenu(row));
    }

    QHash<QString, bool> preferences;
    ActionLog log;
    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<TrayWidget> widget;
};

TEST_F(TrayWidgetTest, TheCardMenuOffersWhatTheItemsStateAllows)
{
    Clip text = Clip::make(QStringLiteral("hello"), QStringLiteral("Tests"));
    Clip link = Clip::make(QStringLiteral("https://example.test/?utm_source=x"), QStringLiteral("Tests"));
    link.pinned = true;
    link.created = text.created - 1;
    Clip image = Clip::make(QStringLiteral("Copied image"), QStringLiteral("Tests"));
    image.image = QStringLiteral("not base64!");
    image.created = text.created - 2;
    const Clip work = categoryRecord(QStringLiteral("Work & Play"));
    open({text, link, image, work});

    const QStringList plain{"Preview",        "Copy",          "Quick actions",    "Rename…",
                            "Move to Vault…", "Pin to Useful", "Move to category", "—",
                            "Delete"};
    EXPECT_EQ(titles(menuOf(text).get()), plain);
    const auto textMenu = menuOf(text);
    EXPECT_EQ(titles(submenu(textMenu.get(), "Quick actions")),
              (QStringList{"Copy as plain text", "Copy UPPERCASE", "Copy lowercase"}));
    EXPECT_EQ(titles(submenu(textMenu.get(), "Move to category")), (QStringList{"Useful", "Work && Play"}));

    preferences.insert(QStringLiteral("directPasteEnabled"), true);
    const auto linkMenu = menuOf(link);
    EXPECT_EQ(titles(linkMenu.get()),
              (QStringList{"Preview", "Paste into previous app", "Copy", "Quick actions", "Rename…",
                           "Move to Vault…", "Unpin", "Move to category", "—", "Delete"}));
    EXPECT_EQ(titles(submenu(linkMenu.get(), "Quick actions")),
              (QStringList{"Copy as plain text", "Copy clean link", "Copy UPPERCASE", "Copy lowercase"}));
    EXPECT_TRUE(titles(submenu(menuOf(image).get(), "Quick actions")).isEmpty());

    preferences.insert(QStringLiteral("pref.quickActions"), false);
    EXPECT_TRUE(titles(submenu(menuOf(text).get(), "Quick actions")).isEmpty());

    // Choosing an entry reaches the panel's actions.
    preferences.clear();
    const auto chosen = menuOf(link);
    submenu(chosen.get(), "Quick actions")->actions()[1]->trigger();
    ASSERT_EQ(log.quickCopied.size(), 1);
    EXPECT_EQ(log.quickCopied[0].second, QStringLiteral("Copy clean link"));
}

TEST_F(TrayWidgetTest, AVaultItemsMenuMovesItOutInsteadOfPinning)
{
    open(numberedItems(1));
    ASSERT_TRUE(vault->unlock());
    ASSERT_TRUE(runUntilDone(vault->store->moveToVault(vault->store->clips()[0])));
    view->selectVault();
    settle();
    ASSERT_EQ(view->items().size(), 1);
    EXPECT_EQ(
        titles(menuOf(view->items()[0]).get()),
        (QStringList{"Preview", "Copy", "Quick actions", "Rename…", "Move out of Vault", "—", "Delete"}));
}

TEST_F(TrayWidgetTest, TheMainRegionShowsTheEmptyStateThePlaceholderOrTheStrip)
{
    TrayWidget& panel = open({}, false);
    EXPECT_EQ(panel.currentRegion(), panel.emptyState());
    EXPECT_EQ(panel.emptyTitle()->text(), QStringLiteral("Copy something to start your history"));
    EXPECT_FALSE(panel.signInButton()->isHidden());

    open({}, true);
    EXPECT_TRUE(widget->signInButton()->isHidden());
    vault->gate->opened = false;
    view->selectVault();
    EXPECT_NE(qobject_cast<VaultLockedView*>(widget->currentRegion()), nullptr);

    open(numberedItems(130));
    EXPECT_EQ(widget->currentRegion()->findChild<TrayCardStrip*>(), widget->strip());
    EXPECT_EQ(widget->strip()->model()->rowCount(), 120);
    QPushButton* more = nullptr;
    for (QPushButton* button : widget->currentRegion()->findChildren<QPushButton*>()) {
        if (button->text().startsWith(QLatin1String("Show more"))) {
            more = button;
        }
    }
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("Show more (130 results)"));
    more->click();
    EXPECT_EQ(widget->strip()->model()->rowCount(), 130);
    EXPECT_TRUE(more->isHidden());
}

TEST_F(TrayWidgetTest, KeysReachThePanelAndTypingOpensTheSearchField)
{
    const QList<Clip> items = numberedItems(3);
    TrayWidget& panel = open(items);
    QTest::keyClick(&panel, Qt::Key_Right);
    EXPECT_EQ(view->selected(), items[1].id);
    QTest::keyClick(&panel, Qt::Key_Return);
    ASSERT_EQ(log.pasted.size(), 1);
    EXPECT_EQ(log.pasted[0].id, items[1].id);

    QTest::keyClick(&panel, Qt::Key_2);
    QLineEdit* field = panel.header()->searchField();
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    settle();
    EXPECT_EQ(view->historyRows().size(), 1);
}

TEST_F(TrayWidgetTest, SheetsOpenFromTheStateAndTheAlertWaitsForThem)
{
    TrayWidget& panel = open(numberedItems(1));
    view->openCategorySheet();
    auto* sheet = qobject_cast<CategorySheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(view->categorySheet());
    EXPECT_EQ(panel.alert(), nullptr);

    sheet->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->categorySheet());
    ASSERT_NE(panel.alert(), nullptr);
    EXPECT_EQ(panel.alert()->text(), QStringLiteral("Choose a category name between 1 and 64 characters."));
    EXPECT_EQ(panel.alert()->textFormat(), Qt::PlainText);
    panel.alert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(vault->store->error(), std::nullopt);
}

TEST_F(TrayWidgetTest, TheScanSheetListsFindingsWithoutTheirText)
{
    const QString token = QStringLiteral("ghp_") + QString(36, QLatin1Char('d'));
    TrayWidget& panel = open(numberedItems(3, token));
    view->scanForCredentials();
    auto* sheet = qobject_cast<CredentialScanSheet*>(panel.openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->checkBoxes().size(), 3);
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Move 3 to Vault"));
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(token));
    }
    for (QCheckBox* box : sheet->checkBoxes()) {
        box->click();
    }
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    EXPECT_EQ(CredentialScanSheet::capitalizedWords(QStringLiteral("github TOKEN")),
              QStringLiteral("Github Token"));
}

TEST(ExpandedClipPreviewTest, LongTextIsShownAStepAtATime)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    struct Case {
        int length;
        bool button;
    };
    for (const Case& c : {Case{16384, false}, Case{16385, true}}) {
        ExpandedClipPreview preview(Clip::make(QString(c.length, QLatin1Char('a')), QStringLiteral("Tests")),
                                    *vault.store);
        EXPECT_EQ(!preview.moreButton()->isHidden(), c.button) << c.length;
        if (c.button) {
            preview.showMoreText();
            EXPECT_TRUE(preview.moreButton()->isHidden());
        }
    }
    ExpandedClipPreview huge(Clip::make(QString(300000, QLatin1Char('b')), QStringLiteral("Tests")),
                             *vault.store);
    for (int press = 0; press < 15; ++press) {
        huge.showMoreText();
    }
    EXPECT_EQ(huge.limit(), ExpandedClipPreview::ceiling);
    EXPECT_FALSE(huge.moreButton()->isEnabled());

    // A combining accent counts with its letter.
    const QString accented = QString(3, QLatin1Char('e')).replace(1, 1, QStringLiteral("e\u0301"));
    EXPECT_EQ(ExpandedClipPreview::prefix(accented + QStringLiteral("xyz"), 3).first.size(), 4);
}

TEST(ExpandedClipPreviewTest, ABrokenImageSaysSoAndAVaultItemClosesWhenTheVaultLocks)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    Clip broken = Clip::make(QString(), QStringLiteral("Tests"));
    broken.image = QStringLiteral("not base64");
    ExpandedClipPreview preview(broken, *vault.store);
    EXPECT_EQ(preview.imageLabel()->text(), QStringLiteral("Preparing image…"));
    spinUntil([&] { return preview.imageLabel()->text() != QStringLiteral("Preparing image…"); });
    EXPECT_EQ(preview.imageLabel()->text(), QStringLiteral("Image preview unavailable"));
    EXPECT_EQ(preview.moreButton(), nullptr); // an image without text has no text block

    ASSERT_TRUE(vault.unlock());
    Clip sealed = vaultItem(QStringLiteral("secret"), vault.pairing.key);
    auto* vaultPreview = new ExpandedClipPreview(sealed, *vault.store);
    auto* ordinary =
        new ExpandedClipPreview(Clip::make(QStringLiteral("x"), QStringLiteral("Tests")), *vault.store);
    vaultPreview->show();
    ordinary->show();
    vault.store->lockVault();
    EXPECT_FALSE(vaultPreview->isVisible());
    EXPECT_TRUE(ordinary->isVisible());
    delete vaultPreview;
    delete ordinary;
}

TEST_F(TrayWidgetTest, ShareCollectionOpensTheProgramsSheetAndClosingItReleasesThePanel)
{
    const auto shareButton = [this]() -> QPushButton* {
        for (QPushButton* button : widget->header()->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Share collection")) {
                return button;
            }
        }
        return nullptr;
    };
    open(numberedItems(2));
    ASSERT_NE(shareButton(), nullptr);
    EXPECT_FALSE(shareButton()->isEnabled()); // the program gave no composer

    QPointer<QDialog> made;
    QWidget* parent = nullptr;
    widget.reset();
    view = std::make_unique<TrayView>(*vault->store, log.actions(),
                                      TrayEnvironment{.collectionComposer = [&](QWidget* panel) -> QDialog* {
                                                          parent = panel;
                                                          made = new QDialog(panel);
                                                          return made;
                                                      },
                                                      .searchDelay = noPause,
                                                      .sleep = noPause});
    widget = std::make_unique<TrayWidget>(*view);
    widget->show();
    ASSERT_TRUE(shareButton()->isEnabled());
    shareButton()->click();
    ASSERT_TRUE(made);
    EXPECT_EQ(parent, widget.get());
    EXPECT_EQ(widget->openSheet(), made.data());
    EXPECT_TRUE(made->isVisible());
    EXPECT_FALSE(view->keysEnabled());
    made->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->collectionComposer());
    EXPECT_TRUE(view->keysEnabled());
}

} // namespace
} // namespace quorvel
