#include "../RecordingFileCards.h"
#include "../TrayTestSupport.h"

#include "tray/TrayCardDelegate.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayDevicePicker.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayWidget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

class TrayFileCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        // The idle card stays first: later tests take it as cards.files[0].
        cards.files = {fileCard(QStringLiteral("idle"), false), fileCard(QStringLiteral("busy"), true)};
        vault = std::make_unique<VaultStore>(true);
        plantAndReopen(*vault, {});
        // The refresh loop waits at its first pause for the whole test.
        view = std::make_unique<TrayView>(
            vault->store.parts(), log.actions(),
            TrayEnvironment{.fileCards = &cards, .searchDelay = noPause, .sleep = refreshPause.function()});
        widget = std::make_unique<TrayWidget>(*view);
        widget->resize(1100, 330);
        widget->show();
        // The library is planted empty, so the two rows awaited here are the two file cards.
        spinUntil([&] { return widget->strip()->rows().rowCount() == 2; });
    }
    void TearDown() override
    {
        // The panel is built over the view, and the view over the store and the cards, so they are
        // taken down in the reverse of that order.
        widget.reset();
        view.reset();
    }

    // Where the card with this id lies, in viewport coordinates, worked out anew at each call.
    // Only the corner comes from the list item; the size is the delegate's card width and the
    // strip's card height, the rectangle from which the delegate places its buttons. An id without
    // a row records a failure but does not end the test.
    QRect card(const QString& id) const
    {
        const int row = widget->strip()->rows().rowOf(id);
        EXPECT_GE(row, 0);
        const QRect item = widget->strip()->visualRect(widget->strip()->rows().index(row));
        return QRect(item.topLeft(), QSize(TrayCardDelegate::cardWidth, widget->strip()->cardHeight()));
    }
    // The viewport is the widget that takes an item view's mouse events, and card() gives its
    // points in viewport coordinates.
    void click(const QPoint& at) { QTest::mouseClick(widget->strip()->viewport(), Qt::LeftButton, {}, at); }

    RecordingFileCards cards;
    ManualDelay refreshPause;
    ActionLog log;
    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<TrayWidget> widget;
};

TEST_F(TrayFileCardTest, TheButtonsOfIdleAndBusyCards)
{
    // Idle: the primary button runs its action; a click elsewhere selects the card.
    click(TrayCardDelegate::primaryButton(card(QStringLiteral("idle"))).center());
    ASSERT_EQ(cards.performed.size(), 1);
    EXPECT_EQ(cards.performed[0], qMakePair(QStringLiteral("idle"), FileCardAction::Copy));
    click(card(QStringLiteral("idle")).center());
    EXPECT_EQ(view->selected(), std::optional<QString>(QStringLiteral("idle")));

    // Busy: the primary button and the menu wait; the pause button stops the card's task.
    click(TrayCardDelegate::primaryButton(card(QStringLiteral("busy"))).center());
    // Still the single Copy of the idle card: the click on the busy card added nothing.
    EXPECT_EQ(cards.performed.size(), 1);
    EXPECT_EQ(widget->strip()->cardMenu(widget->strip()->rows().rowOf(QStringLiteral("busy"))), nullptr);
    click(TrayCardDelegate::pauseButton(card(QStringLiteral("busy"))).center());
    EXPECT_EQ(cards.cancelled, QStringList{"busy"});

    // A double click copies, busy or not (the model ignores a copy while the card's task runs).
    QTest::mouseDClick(widget->strip()->viewport(), Qt::LeftButton, {},
                       card(QStringLiteral("busy")).center());
    EXPECT_EQ(cards.copied, QStringList{"busy"});
}

// The status line is text the user can select and copy; it follows the card and leaves the keys with the
// panel, and a press on it selects its card.
TEST_F(TrayFileCardTest, TheStatusLineCanBeSelectedAndCopied)
{
    // Finds a card's status label by its object name and its "fileId" property. It gives null
    // until the strip has made the label, which is why the test spins before it uses one.
    const auto statusOf = [&](const QString& id) -> QLabel* {
        for (QLabel* label :
             widget->strip()->viewport()->findChildren<QLabel*>(QStringLiteral("fileCardStatus"))) {
            if (label->property("fileId").toString() == id) {
                return label;
            }
        }
        return nullptr;
    };
    spinUntil([&] { return statusOf(QStringLiteral("idle")) && statusOf(QStringLiteral("busy")); });
    for (const FileCardContent& file : std::as_const(cards.files)) {
        SCOPED_TRACE(file.id.toStdString());
        QLabel* status = statusOf(file.id);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), file.status);
        EXPECT_TRUE(status->isVisible());
        EXPECT_TRUE(card(file.id).contains(status->geometry()));
        EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(status->focusPolicy(), Qt::NoFocus) << "the keys stay with the panel";
        status->setSelection(0, int(file.status.size()));
        EXPECT_EQ(status->selectedText(), file.status);
    }

    QLabel* busy = statusOf(QStringLiteral("busy"));
    // Its own menu copies what is selected of it (the whole line when nothing is).
    busy->setSelection(0, 9);
    // Emitting the signal stands for the right click that would ask for the menu. The menu is then
    // found as a child of the label.
    emit busy->customContextMenuRequested(QPoint(2, 2));
    auto* menu = busy->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy"));
    menu->actions()[0]->trigger();
    // Nine characters from position 0 were selected, and "Uploading" is nine letters long.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Uploading"));
    menu->close();
    QTest::mouseClick(busy, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(view->selected(), std::optional<QString>(QStringLiteral("busy")));

    // The signal carries no data, so the card has to be changed before it is sent: the panel reads
    // the new status from the model.
    cards.files[0].status = QStringLiteral("Saved to report.pdf");
    emit cards.cardsChanged();
    spinUntil(
        [&] { return statusOf(QStringLiteral("idle"))->text() == QStringLiteral("Saved to report.pdf"); });
}

TEST_F(TrayFileCardTest, DeletingAsksFirst)
{
    // Refusing has to come first: the check inside the loop that nothing has been removed yet
    // would fail after a confirmed round.
    for (const bool confirmed : {false, true}) {
        QDialog* sheet = nullptr;
        auto connection = QObject::connect(widget->strip(), &TrayCardStrip::sheetOpened,
                                           [&](QDialog* opened) { sheet = opened; });
        widget->strip()->runFileAction(cards.files[0], FileCardAction::Delete);
        // The connected lambda writes to a variable of this round, so it must not outlive the
        // round.
        QObject::disconnect(connection);
        auto* confirm = qobject_cast<QMessageBox*>(sheet);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->text(), QStringLiteral("Delete this file card?"));
        EXPECT_TRUE(cards.removed.isEmpty());
        for (QAbstractButton* button : confirm->buttons()) {
            // Picks the button by whether its label agrees with the round: when confirmed is true
            // only "Delete" matches, and when it is false the first button with another label
            // does.
            if ((button->text() == QStringLiteral("Delete")) == confirmed &&
                confirm->buttonRole(button) != QMessageBox::InvalidRole) {
                button->click();
                break;
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(cards.removed, confirmed ? QStringList{"idle"} : QStringList{}) << confirmed;
    }
}

TEST_F(TrayFileCardTest, SendingChoosesADeviceFromThePicker)
{
    cards.devices = {{QStringLiteral("d-1"), QStringLiteral("Laptop"), QStringLiteral("Linux"), 1.7e12}};
    QDialog* sheet = nullptr;
    QObject::connect(widget->strip(), &TrayCardStrip::sheetOpened, [&](QDialog* opened) { sheet = opened; });
    const auto menu = std::unique_ptr<QMenu>(
        widget->strip()->cardMenu(widget->strip()->rows().rowOf(QStringLiteral("idle"))));
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        titles.append(action->text());
    }
    EXPECT_EQ(titles, (QStringList{"Copy file", "Send to device…", "Delete"}));
    // Entry 1 is "Send to device…", as the titles just compared show.
    menu->actions()[1]->trigger();
    auto* picker = qobject_cast<TransferDevicePicker*>(sheet);
    ASSERT_NE(picker, nullptr);
    // The picker's list may fill after the sheet has opened, so the device is waited for.
    spinUntil([&] { return picker->list().count() == 1; });
    EXPECT_TRUE(cards.performed.isEmpty());
    emit picker->list().itemActivated(picker->list().item(0));
    // Sending is not among the performed actions. It arrives as a pair of card id and device id,
    // and only once a device has been chosen.
    EXPECT_EQ(cards.sent, (QList<QPair<QString, QString>>{{"idle", "d-1"}}));
}

} // namespace
} // namespace quorvel
