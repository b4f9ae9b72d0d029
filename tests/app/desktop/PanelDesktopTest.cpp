// The clipboard panel as a person uses it on a real desktop (Xvfb, openbox, a tray host): opened with the
// real hot key, clicked with xdotool, driven by the keyboard, placed by the window manager inside the work
// area, and hidden with whatever it had open. Screenshots of the panel go to the test artifacts.

#include "app/AppTestSupport.h"
#include "support/Screenshots.h"
#include "x11/X11TestSupport.h"

#include "app/ClipboardPanel.h"
#include "app/GlobalShortcut.h"
#include "app/PanelGeometry.h"
#include "platform/linux/ClipboardPasteboard.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11HotKey.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestPaster.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "tray/CategorySheet.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayHeader.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>

namespace quorvel {
namespace {

const QString hotKey = QStringLiteral("super+shift+v");

// The usable area of the desktop as the window manager publishes it (_NET_WORKAREA of the first desktop).
QRect workArea()
{
    const QString line =
        QString::fromUtf8(runTool({QStringLiteral("xprop"), QStringLiteral("-root"),
                                   QStringLiteral("-notype"), QStringLiteral("_NET_WORKAREA")},
                                  {}, true));
    const QStringList values = line.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    if (values.size() < 4) {
        throw std::runtime_error("no _NET_WORKAREA: " + line.toStdString());
    }
    return QRect(values[0].trimmed().toInt(), values[1].trimmed().toInt(), values[2].trimmed().toInt(),
                 values[3].trimmed().toInt());
}

// A window's frame on the screen as the window manager placed it.
QRect managedGeometry(WId window)
{
    const QString shell =
        QString::fromUtf8(runTool({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"),
                                   QStringLiteral("--shell"), QString::number(window)},
                                  {}, true));
    QHash<QString, int> values;
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

// The visible (mapped) windows of this process, as the X server lists them.
QStringList mappedWindowsOfThisProcess()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(QCoreApplication::applicationPid()),
                  QStringLiteral("--name"), QStringLiteral(".*")});
    spinUntil([&] { return search.state() == QProcess::NotRunning; });
    return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Clicks the middle of `widget` with the pointer, as a person would: once the widget is where it is drawn
// (a header that was just rebuilt is laid out on a later turn of the event loop, and a click aimed at a
// control's place before that lands on its neighbour).
void clickWithPointer(QWidget& widget)
{
    const QPointer<QWidget> target(&widget);
    QPoint at;
    spinUntil([&] {
        if (!target) {
            throw std::runtime_error("the widget to click went away");
        }
        at = target->mapToGlobal(target->rect().center());
        return target->isVisible() && QApplication::widgetAt(at) == target;
    });
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

class PanelDesktopTest : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        open(makePairing());
        AppDelegate::Environment environment;
        environment.store = &store.parts();
        environment.pasteboard = &pasteboard;
        environment.workspace = &workspace;
        environment.paster = &paster;
        environment.panel = &panel;
        environment.panelArea = [] {
            const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
            return (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry();
        };
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        QObject::connect(&panel, &ClipboardPanel::dismissRequested, delegate.get(), &AppDelegate::dismiss);

        TrayActions actions;
        actions.dismiss = [this] { delegate->dismiss(); };
        actions.paste = [this](const Clip& item) { delegate->pasteItem(item); };
        actions.copy = [this](const Clip& item) { delegate->copyItem(item); };
        TrayEnvironment trayEnvironment;
        trayEnvironment.showFiles = [this] { ++filesShown; };
        trayEnvironment.applicationIcon = [this](const QString& id) { return workspace.applicationIcon(id); };
        view = std::make_unique<TrayView>(store.parts(), std::move(actions), std::move(trayEnvironment));
        content = new TrayWidget(*view);
        panel.setContent(content);

        shortcut = std::make_unique<GlobalShortcut>(keys, store.parts().library());
        shortcut->setAction([this] { delegate->show(); });
        shortcut->registerSaved();
        ASSERT_FALSE(store.parts().library().error());
    }
    void TearDown() override
    {
        shortcut.reset();
        panel.orderOut();
        panel.setContent(makePanelPlaceholder());
        view.reset();
        delegate.reset();
        IntakeStore::TearDown();
    }

    bool panelHasTheKeyboard() const { return hasTheKeyboard(panel); }
    void pressHotKeyUntilShown()
    {
        xdotool({QStringLiteral("key"), hotKey});
        spinUntil([this] { return panelHasTheKeyboard(); });
        settle();
    }
    void pressHotKeyUntilHidden()
    {
        xdotool({QStringLiteral("key"), hotKey});
        spinUntil([this] { return !panel.isVisible(); });
    }
    void settle()
    {
        spinUntil([this] {
            return !view->browser().sourceRefreshPending() && !view->browser().searchModel().busy();
        });
        QCoreApplication::processEvents();
    }

    QAbstractButton* headerButton(const QString& title) const
    {
        for (QAbstractButton* button : content->header()->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && (button->text() == title || button->accessibleName() == title)) {
                return button;
            }
        }
        return nullptr;
    }

    // The panel's frame lies at the bottom of the work area, inside it, and the cards' footers inside the
    // panel; then the screen shows the panel as `name`.
    void expectPlacedAndSaved(const QString& name)
    {
        const QRect area = workArea();
        QRect frame;
        spinUntil([&] {
            frame = managedGeometry(panel.winId());
            return frame.height() == PanelGeometry::height;
        });
        EXPECT_TRUE(area.contains(frame)) << name.toStdString();
        EXPECT_EQ(frame.bottom(), area.bottom() - PanelGeometry::bottomInset) << name.toStdString();
        EXPECT_EQ(frame.left(), area.left() + PanelGeometry::sideInset) << name.toStdString();
        EXPECT_EQ(frame.width(), area.width() - 2 * PanelGeometry::sideInset) << name.toStdString();
        const QString desktop =
            QString::fromUtf8(runTool({QStringLiteral("xprop"), QStringLiteral("-id"),
                                       QString::number(panel.winId()), QStringLiteral("_NET_WM_DESKTOP")},
                                      {}, true));
        EXPECT_TRUE(desktop.contains(QStringLiteral("4294967295"))) << desktop.toStdString();

        TrayCardStrip* strip = content->strip();
        ASSERT_GT(strip->rows().entryCount(), 0);
        const QRect card = strip->visualRect(strip->rows().index(0));
        EXPECT_LE(strip->viewport()->mapTo(&panel, card.bottomLeft()).y(), frame.height() - 12)
            << name.toStdString();
        QImage shot;
        spinUntil([&] {
            QCoreApplication::processEvents();
            shot = screenArea(frame);
            return !shot.isNull() && shot.pixelColor(shot.width() / 2, 4) != QColor(Qt::black);
        });
        shot.save(artifactPath(name));
    }

    ClipboardPasteboard pasteboard;
    X11Workspace workspace{DesktopEntries(QStringList{})};
    XTestPaster paster;
    X11HotKey keys;
    ClipboardPanel panel;
    TrayWidget* content = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<TrayView> view;
    std::unique_ptr<GlobalShortcut> shortcut;
    int filesShown = 0;
};

TEST_F(PanelDesktopTest, AfterClicksOnTheHeaderTheArrowsAndReturnPasteIntoTheWindowInFront)
{
    setPreference(AppPreferences::directPasteEnabled, true);
    for (const char* text : {"first", "second", "third"}) {
        ASSERT_TRUE(addText(QString::fromLatin1(text)));
    }
    ASSERT_TRUE(runUntilDone(store.parts().edits().createCategory(QStringLiteral("Work"), true)));
    PasteTarget target;
    spinUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processId == target.processId();
    });

    pressHotKeyUntilShown();
    EXPECT_EQ(view->selected(), store.parts().library().clips().first().id) << "the first row";
    for (const QString& title : {QStringLiteral("Useful"), QStringLiteral("Work"),
                                 QStringLiteral("Clipboard"), QStringLiteral("Files")}) {
        SCOPED_TRACE(title.toStdString());
        QAbstractButton* button = headerButton(title);
        ASSERT_NE(button, nullptr);
        clickWithPointer(*button);
        spinUntil([&] { return QApplication::focusWidget() == content; });
    }
    EXPECT_EQ(filesShown, 1);
    settle();
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    spinUntil([&] { return view->selected() == store.parts().library().clips()[1].id; });
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    target.awaitLine(QStringLiteral("text:second"));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(store.parts().library().error());
}

TEST_F(PanelDesktopTest, ThePanelLiesInsideTheWorkAreaWithAndWithoutTheCredentialBanner)
{
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(addText(QStringLiteral("line %1\nsecond line\nthird line").arg(i)));
    }
    pressHotKeyUntilShown();
    expectPlacedAndSaved(QStringLiteral("panel-without-banner.png"));
    pressHotKeyUntilHidden();

    ASSERT_TRUE(addText(privateKeyText));
    ASSERT_TRUE(store.parts().notices().notice());
    // Moved by the pointer first: the panel follows it on every showing and never opens at the corner.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("600"),
             QStringLiteral("400")});
    pressHotKeyUntilShown();
    expectPlacedAndSaved(QStringLiteral("panel-with-banner.png"));
}

// Shown again before the window system has told the program that the hidden panel lost the focus (a quick
// second press of the shortcut, or the shortcut right after a capture while the desktop is busy): the panel
// still takes the keyboard, so the arrows work and the shortcut hides it again.
TEST_F(PanelDesktopTest, ThePanelShownAgainRightAfterItHidHasTheKeyboard)
{
    for (const char* text : {"first", "second"}) {
        ASSERT_TRUE(addText(QString::fromLatin1(text)));
    }
    pressHotKeyUntilShown();
    delegate->dismiss();
    delegate->show();
    spinUntil([this] { return panelHasTheKeyboard(); });
    settle();
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    spinUntil([&] { return view->selected() == store.parts().library().clips()[1].id; });
    pressHotKeyUntilHidden();
}

// "+", a name typed and Return, as a person makes a category: one category, its tab, and no alert.
TEST_F(PanelDesktopTest, ANameTypedAndReturnMakeOneCategoryWithoutAnAlert)
{
    ASSERT_TRUE(addText(QStringLiteral("first")));
    pressHotKeyUntilShown();
    QAbstractButton* add = headerButton(QStringLiteral("Add a category"));
    ASSERT_NE(add, nullptr);
    clickWithPointer(*add);
    spinUntil([&] { return content->openSheet() && content->openSheet()->isActiveWindow(); });
    xdotool({QStringLiteral("type"), QStringLiteral("Work")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    spinUntil([&] { return !view->browser().categorySheet(); });
    spinUntil([&] { return !store.parts().sync().busy(); });
    settle();
    EXPECT_EQ(store.parts().library().error(), std::nullopt);
    EXPECT_EQ(content->alert(), nullptr);
    ASSERT_EQ(store.parts().library().categories().size(), 1);
    EXPECT_EQ(store.parts().library().categories().first().text, QStringLiteral("Work"));
    EXPECT_NE(headerButton(QStringLiteral("Work")), nullptr);
}

TEST_F(PanelDesktopTest, HidingThePanelWithASheetOpenLeavesNoWindowMappedAndTheKeysWorkAgain)
{
    for (const char* text : {"first", "second"}) {
        ASSERT_TRUE(addText(QString::fromLatin1(text)));
    }
    pressHotKeyUntilShown();
    QAbstractButton* add = headerButton(QStringLiteral("Add a category"));
    ASSERT_NE(add, nullptr);
    clickWithPointer(*add);
    spinUntil([&] { return content->openSheet() && content->openSheet()->isActiveWindow(); });

    pressHotKeyUntilHidden();
    spinUntil([&] { return mappedWindowsOfThisProcess().isEmpty(); });
    EXPECT_FALSE(view->browser().categorySheet());

    pressHotKeyUntilShown();
    EXPECT_EQ(content->openSheet(), nullptr);
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    spinUntil([&] { return view->selected() == store.parts().library().clips()[1].id; });
}

TEST_F(PanelDesktopTest, AnOversizedCopyWhilstHiddenOpensNoWindowAndIsThePanelsAlertNextTime)
{
    // Copied in another program's window, which stays on screen beside the panel and its alert.
    PasteTarget target;
    spinUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processId == target.processId();
    });
    delegate->capture().start();
    const QString sentence = QStringLiteral("An item can contain up to 25 MB of text and image data.");
    for (const qint64 size : {ClipboardLimits::itemBytes + 1, qint64(50) * 1024 * 1024}) {
        SCOPED_TRACE(size);
        store.parts().library().setError(std::nullopt);
        copyWithXclip(QStringLiteral("text/plain"), QByteArray(size, 'x'));
        spinUntil([&] { return store.parts().library().error().has_value(); });
        EXPECT_EQ(store.parts().library().error(), sentence);
        QCoreApplication::processEvents();
        EXPECT_TRUE(mappedWindowsOfThisProcess().isEmpty());
        EXPECT_TRUE(store.parts().library().clips().isEmpty());
    }

    // The alert opens once the panel has the keyboard, and takes it; a click on the panel leaves it there.
    xdotool({QStringLiteral("key"), hotKey});
    spinUntil([&] { return panel.isVisible() && content->alert() && hasTheKeyboard(*content->alert()); });
    EXPECT_EQ(content->alert()->text(), sentence);
    // Placed like the panel's sheets: just above the panel, not over it nor far from it.
    spinUntil([&] {
        const int gap = panel.frameGeometry().top() - content->alert()->frameGeometry().bottom();
        return gap > 0 && gap < 40;
    });
    const QPoint panelMiddle = panel.mapToGlobal(QPoint(panel.width() / 2, panel.height() - 20));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(panelMiddle.x()),
             QString::number(panelMiddle.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    settle();
    spinUntil([&] { return content->alert() && hasTheKeyboard(*content->alert()); });
    // Wholly inside the work area as the window manager framed it, its title bar included.
    QRect alertFrame;
    spinUntil([&] {
        alertFrame = content->alert()->frameGeometry();
        return alertFrame.top() < content->alert()->geometry().top();
    });
    EXPECT_TRUE(workArea().contains(alertFrame)) << alertFrame.x() << "," << alertFrame.y();
    // Return answers it, and the keys go back to the panel.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    spinUntil([&] { return !content->alert() && panelHasTheKeyboard(); });
    EXPECT_FALSE(store.parts().library().error());
}

} // namespace
} // namespace quorvel
