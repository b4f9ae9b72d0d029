// The program as main builds it, used on the X server as a user uses it: its library opened once the panel
// shown at start is drawn, a backup made in Settings through the program's own file dialog and restored
// into an empty library, and a "quorvel://" link opened with xdg-open in a session without a desktop
// environment. Keys and clicks come from xdotool.

#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "x11/X11TestSupport.h"

#include "account/UserAccount.h"
#include "app/AppDelegate.h"
#include "app/Application.h"
#include "app/ClipboardPanel.h"
#include "app/CompositionRoot.h"
#include "platform/MemorySecretStore.h"
#include "platform/SingleInstance.h"
#include "platform/linux/SystemServices.h"
#include "settings/BackupState.h"
#include "settings/BackupView.h"
#include "settings/SettingsView.h"
#include "store/ClipIntake.h"
#include "store/Library.h"
#include "store/SyncEngine.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QString backupPassword = QStringLiteral("correct horse battery");

// The system's services over a library folder and a secret store of the test's.
Services programServices(const QString& home, std::shared_ptr<SecretStore> secrets)
{
    Services services = makeSystemServices();
    services.secretStore = std::move(secrets);
    services.dataFolder = QDir(home).filePath(QStringLiteral("data"));
    services.preferences = Preferences::inFile(QDir(home).filePath(QStringLiteral("Quorvel.conf")));
    return services;
}

// One run of the program over a library folder and a secret store of its own: the system's services
// otherwise, and the desktop's.
class Program {
public:
    explicit Program(const QString& home)
        : m_root(programServices(home, std::make_shared<MemorySecretStore>())),
          m_application(m_root, makeDesktopServices())
    {
        m_application.start();
        spinUntil([this] { return m_root.store().library().ready(); });
    }
    ~Program()
    {
        spinUntil([this] { return !m_root.store().sync().busy(); });
    }

    StoreParts& store() { return m_root.store(); }
    UserAccount& account() { return m_root.account(); }
    Application& application() { return m_application; }

    // The Settings window's content once the window shows, opened as the tray icon's menu opens it.
    SettingsView& openSettings()
    {
        m_application.showSettings();
        SettingsView* view = nullptr;
        spinUntil([&view] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && (view = window->findChild<SettingsView*>())) {
                    return true;
                }
            }
            return false;
        });
        return *view;
    }

    QStringList texts()
    {
        QStringList texts;
        for (const Clip& item : store().library().clips()) {
            texts << item.text;
        }
        texts.sort();
        return texts;
    }

private:
    CompositionRoot m_root;
    Application m_application;
};

void clickOn(const QWidget& widget)
{
    const QPoint centre = widget.mapToGlobal(widget.rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void typeKeys(const QString& text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
}

void pressKeys(const QString& keys)
{
    xdotool({QStringLiteral("key"), keys});
}

// The backup sheet of `settings`, opened with its button and holding the keyboard.
BackupView& openBackupSheet(SettingsView& settings)
{
    settings.backupButton()->click();
    BackupView* sheet = settings.backupSheet();
    spinUntil([sheet] { return sheet->isVisible() && sheet->isActiveWindow(); });
    clickOn(*sheet->passwordField());
    spinUntil([sheet] { return sheet->passwordField()->hasFocus(); });
    return *sheet;
}

// The program's file dialog over `sheet` once it holds the keyboard.
QFileDialog& awaitFileDialog(BackupView& sheet)
{
    QFileDialog* dialog = nullptr;
    spinUntil([&] {
        dialog = nullptr;
        for (QFileDialog* candidate : sheet.findChildren<QFileDialog*>()) {
            if (candidate->isVisible()) {
                dialog = candidate;
            }
        }
        return dialog && dialog->isActiveWindow();
    });
    return *dialog;
}

// Types `path` into the dialog's file name, which holds the keyboard, and confirms it with Return. The
// program lets the dialog go once it has its answer.
void chooseInDialog(QFileDialog& dialog, const QString& path)
{
    const QPointer<QFileDialog> answered(&dialog);
    pressKeys(QStringLiteral("ctrl+a"));
    typeKeys(path);
    pressKeys(QStringLiteral("Return"));
    spinUntil([&answered] { return !answered || !answered->isVisible(); });
}

// The framebuffer's picture of `window`: drawn, although it lies wholly over another window.
QImage drawnShot(const QWidget& window)
{
    QImage shot;
    spinUntil([&] {
        QCoreApplication::processEvents();
        shot = screenshotOf(window);
        return !shot.isNull() && shot.pixelColor(shot.rect().center()) != QColor(Qt::black);
    });
    return shot;
}

TEST(ProgramRoadsDesktopTest, ABackupMadeInSettingsIsRestoredIntoAnEmptyLibrary)
{
    QTemporaryDir folder;
    const QString backupPath = folder.filePath(QStringLiteral("library.quorvelbackup"));
    const QStringList texts{QStringLiteral("first item"), QStringLiteral("second item"),
                            QStringLiteral("third: Grüße")};
    {
        Program program(folder.filePath(QStringLiteral("before")));
        for (const QString& text : texts) {
            ASSERT_TRUE(runUntilDone(program.store().intake().add(
                text, std::nullopt, QStringLiteral("Editor"), std::nullopt, false, std::nullopt)));
        }
        BackupView& sheet = openBackupSheet(program.openSettings());
        typeKeys(backupPassword);
        pressKeys(QStringLiteral("Tab"));
        typeKeys(backupPassword);
        spinUntil([&sheet] { return sheet.exportButton()->isEnabled(); });
        clickOn(*sheet.exportButton());

        QFileDialog& dialog = awaitFileDialog(sheet);
        EXPECT_TRUE(sheet.passwordField()->text().isEmpty()) << "forgotten once the bytes were made";
        EXPECT_TRUE(drawnShot(dialog).save(artifactPath(QStringLiteral("backup-save-dialog.png"))));
        chooseInDialog(dialog, backupPath);
        spinUntil([&sheet] { return !sheet.state().busy(); });
        EXPECT_EQ(sheet.messageLabel()->text(), QStringLiteral("Encrypted backup saved."));
    }

    QFile file(backupPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QJsonObject envelope = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(envelope.value(QStringLiteral("format")).toString(), QStringLiteral("Quorvel-backup"));
    EXPECT_EQ(envelope.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_FALSE(bytes.contains("second item")) << "the items are sealed";
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    Program empty(folder.filePath(QStringLiteral("after")));
    ASSERT_TRUE(empty.store().library().clips().isEmpty());
    BackupView& sheet = openBackupSheet(empty.openSettings());
    typeKeys(backupPassword);
    spinUntil([&sheet] { return sheet.restoreButton()->isEnabled(); });
    clickOn(*sheet.restoreButton());
    chooseInDialog(awaitFileDialog(sheet), backupPath);
    spinUntil([&sheet] { return !sheet.state().busy() && !sheet.messageLabel()->text().isEmpty(); });
    EXPECT_EQ(sheet.messageLabel()->text(),
              QStringLiteral("Restored 3 items. Existing items were preserved."));
    EXPECT_EQ(empty.texts(), texts);
    EXPECT_TRUE(drawnShot(sheet).save(artifactPath(QStringLiteral("backup-restored.png"))));
}

// The panel shown at start is drawn before the library is opened: that frame waits on the X server several
// times, and the reading's threads would hold the processors it needs. Opening the library starts with
// making its folder.
TEST(ProgramRoadsDesktopTest, TheLibraryIsOpenedOnceThePanelShownAtStartIsDrawn)
{
    QTemporaryDir folder;
    CompositionRoot root(programServices(folder.path(), std::make_shared<MemorySecretStore>()));
    Application application(root, makeDesktopServices());
    const QString libraryFolder = QDir(folder.path()).filePath(QStringLiteral("data"));
    application.start();
    spinUntil([&] { return QFileInfo::exists(libraryFolder); });
    EXPECT_TRUE(application.panel().windowHandle()->isExposed()) << "the library was opened before the panel";
    spinUntil([&] { return root.store().library().ready(); });
    spinUntil([&] { return !root.store().sync().busy(); });
}

// The panel hidden and shown again at once while the window manager is slow to hand it the keyboard (the
// shortcut pressed twice on a busy desktop, a link arriving right after Escape): Qt reports the hiding's loss
// of the keyboard late, after the panel asked for it again. The panel stays and gets the keyboard.
TEST(ProgramRoadsDesktopTest, ThePanelShownAgainWhileTheWindowManagerIsBusyStaysAndGetsTheKeyboard)
{
    QTemporaryDir folder;
    Program program(folder.path());
    ClipboardPanel& panel = program.application().panel();
    spinUntil([&] { return hasTheKeyboard(panel); });
    {
        const StoppedWindowManager busy;
        program.application().delegate().dismiss();
        program.application().delegate().show();
        spinUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; });
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel.isShown()) << "the late report of the hiding hid the panel shown since";
    }
    spinUntil([&] { return hasTheKeyboard(panel); });

    // Once the keyboard came, another program taking it hides the panel as before.
    const PasteTarget other;
    spinUntil([&] { return !panel.isShown(); });
}

// The panel shown again beside Settings, which holds the keyboard: the window manager may refuse the
// panel's request for it (here it is stopped, so no answer comes either way). The keyboard then leaving
// the program for another one is a real loss, and the panel hides as it does whenever the program loses
// the keyboard.
TEST(ProgramRoadsDesktopTest, ThePanelWhoseRequestForTheKeyboardCameToNothingHidesWhenTheProgramLosesIt)
{
    QTemporaryDir folder;
    Program program(folder.path());
    ClipboardPanel& panel = program.application().panel();
    spinUntil([&] { return hasTheKeyboard(panel); });
    const PasteTarget other;
    spinUntil([&] { return !panel.isShown(); });
    QWidget* settings = program.openSettings().window();
    spinUntil([&] { return hasTheKeyboard(*settings); });
    program.application().delegate().show();
    spinUntil([&] { return hasTheKeyboard(panel); });
    settings->activateWindow();
    spinUntil([&] { return hasTheKeyboard(*settings); });
    ASSERT_TRUE(panel.isShown());

    const StoppedWindowManager refusing;
    program.application().delegate().show();
    ASSERT_TRUE(panel.awaitsKeyboard());
    // The other program takes the keyboard without the window manager, as a click on it would.
    xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(other.processId()),
             QStringLiteral("--name"), QStringLiteral("Paste target"), QStringLiteral("windowfocus"),
             QStringLiteral("--sync")});
    spinUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isShown()) << "the panel stayed after the program lost the keyboard";
    settings->close();
}

// A link the sign-in service sent with a form-encoded error, opened with xdg-open as a browser or mail
// program opens it: the desktop entry that scripts/register-link-handler writes starts the program, which
// hands the link to the running one; its refusal shows in the panel's alert while Settings is closed and in
// Settings' account section while Settings is open.
TEST(ProgramRoadsDesktopTest, ALinkOpenedWithXdgOpenReachesTheRunningProgram)
{
    QTemporaryDir folder;
    Program program(folder.path());
    SingleInstance running;
    ASSERT_EQ(running.claim({}), SingleInstance::Role::Primary);
    QObject::connect(&running, &SingleInstance::argumentsReceived, &program.application(),
                     &Application::openUrls);
    runTool({QStringLiteral(QUORVEL_REGISTER_LINK_HANDLER), QStringLiteral(QUORVEL_PROGRAM)});
    program.application().delegate().dismiss();
    spinUntil([&] { return !program.application().panel().isShown(); });

    const QString refused =
        QStringLiteral("That email link could not be used. The sign-in service said: Email "
                       "link is invalid or has expired");
    QProcess open;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
        environment.remove(QString::fromLatin1(desktop)); // the generic mode of a plain window manager
    }
    open.setProcessEnvironment(environment);
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start(QStringLiteral("xdg-open"),
               {QStringLiteral("quorvel://auth/callback#error=access_denied&error_code=otp_expired"
                               "&error_description=Email+link+is+invalid+or+has+expired")});
    spinUntil([&] { return open.state() == QProcess::NotRunning; });
    EXPECT_EQ(open.exitCode(), 0);
    spinUntil([&] {
        return program.store().library().error() == refused && program.application().panel().isShown();
    });

    program.store().library().setError(std::nullopt);
    SettingsView& settings = program.openSettings();
    program.application().openUrls({QStringLiteral("quorvel://auth/callback#error_description=Gone+away")});
    spinUntil([&] { return program.account().message() != refused; });
    EXPECT_EQ(program.account().message(),
              QStringLiteral("That email link could not be used. The sign-in service said: Gone away"));
    EXPECT_EQ(program.store().library().error(), std::nullopt) << "Settings, open, shows it itself";
    settings.window()->close();
}

} // namespace
} // namespace quorvel
