#include "app/Application.h"

#include "account/UserAccount.h"
#include "app/AfterFirstFrame.h"
#include "app/AppDelegate.h"
#include "app/AppIcons.h"
#include "app/AppLog.h"
#include "app/ClipboardPanel.h"
#include "app/CompositionRoot.h"
#include "app/FileCardWiring.h"
#include "app/FilePreviewWindow.h"
#include "app/GlobalShortcut.h"
#include "app/PanelGeometry.h"
#include "app/SettingsWindow.h"
#include "app/ShortcutSettings.h"
#include "app/ShortcutSettingsState.h"
#include "app/SteppingAsideChooser.h"
#include "app/SyncLoop.h"
#include "app/TrayIcon.h"
#include "collections/CollectionComposerSheet.h"
#include "files/FileTransfersWindow.h"
#include "platform/FilePreviewSupport.h"
#include "platform/linux/DialogFileChooser.h"
#include "platform/linux/X11WindowHints.h"
#include "records/CountedText.h"
#include "runtime/Sleep.h"
#include "settings/SettingsView.h"
#include "store/ClipboardStore.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"
#include "tray/PanelFileCards.h"
#include "tray/TrayView.h"
#include "tray/TrayWidget.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QElapsedTimer>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <chrono>

namespace quorvel {

namespace {

// The available area (without panels and docks) of the screen under the pointer.
QRect areaUnderPointer()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> geometries;
    for (const QScreen* screen : screens) {
        geometries.append(screen->geometry());
    }
    const int primary = int(screens.indexOf(QGuiApplication::primaryScreen()));
    const int index = PanelGeometry::screenUnderPointer(geometries, QCursor::pos(), std::max(primary, 0));
    return screens.isEmpty() ? QRect(0, 0, 1280, 800) : screens[index]->availableGeometry();
}

Task<void> sleepSeconds(SyncLoop::Seconds delay)
{
    co_await sleepFor(delay);
}

// The Settings window's content, with the shortcut and pasting rows of this program in its preferences.
QWidget* settingsContent(const CompositionRoot& root, ClipCopier* copier,
                         ShortcutSettingsState& shortcutSettings, std::function<void()> close)
{
    SettingsView::Parts parts;
    parts.environment = root.settingsEnvironment(copier);
    parts.makeChooser = &DialogFileChooser::make;
    parts.shortcutSettings = new ShortcutSettings(shortcutSettings);
    parts.closeWindow = std::move(close);
    return new SettingsView(std::move(parts));
}

} // namespace

Application::Application(CompositionRoot& root, DesktopServices desktop, QObject* parent)
    : QObject(parent), m_root(root), m_store(root.store()), m_account(root.account()),
      m_services(root.services()), m_desktop(std::move(desktop))
{
}

Application::~Application() = default;

void Application::start()
{
    QElapsedTimer clock;
    clock.start();
    if (m_services.preferences) {
        qCInfo(appLog).noquote() << "Starting; preferences in" << m_services.preferences->fileName();
    }
    // The panel, its window hints, and the delegate that drives it.
    // See-through with rounded corners only where a compositor draws translucent windows.
    const bool translucentPanel = x11::compositorRunning();
    m_panel = std::make_unique<ClipboardPanel>(translucentPanel);
    m_panel->setWindowIcon(AppIcons::application());
    AppDelegate::Environment environment;
    environment.store = &m_store;
    environment.pasteboard = m_desktop.pasteboard.get();
    environment.workspace = m_desktop.workspace.get();
    environment.paster = m_desktop.paster.get();
    environment.panel = m_panel.get();
    environment.panelArea = areaUnderPointer;
    m_delegate = std::make_unique<AppDelegate>(std::move(environment));
    connect(m_panel.get(), &ClipboardPanel::dismissRequested, m_delegate.get(), &AppDelegate::dismiss);

    // The shortcut and its Settings section, the Settings window, the tray icon.
    m_shortcut = std::make_unique<GlobalShortcut>(*m_desktop.hotKey, m_store.library());
    m_shortcutSettings = std::make_unique<ShortcutSettingsState>(
        *m_shortcut, *m_desktop.loginItem, *m_desktop.paster, m_services.preferences, [this] { quit(); });
    m_settings = std::make_unique<SettingsWindow>([this](std::function<void()> close) {
        return settingsContent(m_root, &m_delegate->copier(), *m_shortcutSettings, std::move(close));
    });
    FileTransfersWindow::Services files;
    files.view.pasteboard = m_desktop.pasteboard.get();
    files.view.copier = &m_delegate->copier();
    files.view.openPreview = [](const QString& path) -> QWidget* { return FilePreviewWindow::open(path); };
    files.previewSupport = &FilePreviewSupport::allows;
    files.makeChooser = &DialogFileChooser::make;
    files.makeClient = m_root.transferClients();
    m_files = std::make_unique<FileTransfersWindow>(m_account, m_root.owner(), std::move(files));
    m_trayIcon = std::make_unique<TrayIcon>(
        *m_delegate, [this] { showFiles(); }, [this] { showSettings(); }, [this] { quit(); });
    m_trayIcon->icon().show();
    connect(&m_account, &UserAccount::emailLinkRefused, this, &Application::showRefusedLink);

    // The Vault's unlock brings the panel back once the owner has been checked.
    QPointer<AppDelegate> delegate(m_delegate.get());
    m_store.vault().setPresentAuthenticated([delegate]() -> Task<bool> {
        if (!delegate) {
            co_return false;
        }
        co_return co_await delegate->regainPanelFocus();
    });

    // The panel's content: the history view over the store, calling back into the delegate.
    TrayActions actions;
    actions.dismiss = [delegate] {
        if (delegate) {
            delegate->dismiss();
        }
    };
    actions.paste = [delegate](const Clip& item) {
        if (delegate) {
            delegate->pasteItem(item);
        }
    };
    actions.copy = [delegate](const Clip& item) {
        if (delegate) {
            delegate->copyItem(item);
        }
    };
    actions.quickCopy = [delegate](const Clip& item, ClipQuickAction action) {
        if (delegate) {
            delegate->quickCopyItem(item, action);
        }
    };
    // The file cards the panel draws; their previews open in a window of their own.
    FileCards& fileCards = m_root.fileCards();
    FileCardWiring::copyThrough(fileCards, m_delegate->copier());
    fileCards.setChooser(std::make_unique<SteppingAsideChooser>(
        [delegate] {
            if (delegate) {
                delegate->stepAside();
            }
        },
        DialogFileChooser::make(m_panel.get())));
    m_panelFileCards = std::make_unique<PanelFileCards>(fileCards);
    connect(&fileCards, &FileCards::previewingChanged, this, [this, &fileCards] {
        const std::optional<QString> path = fileCards.previewing();
        if (!path) {
            return;
        }
        fileCards.setPreviewing(std::nullopt);
        m_delegate->stepAside();        // the preview comes up on its own, not under the panel
        FilePreviewWindow::open(*path); // deletes itself when closed
    });
    TrayEnvironment trayEnvironment;
    trayEnvironment.account = &m_account;
    trayEnvironment.fileCards = m_panelFileCards.get();
    trayEnvironment.collectionComposer = [this](QWidget* panel) -> QDialog* {
        CollectionComposer::Environment composer;
        composer.library = &m_store.library();
        composer.account = &m_account;
        composer.copier = &m_delegate->copier();
        composer.makeClient = m_root.transferClients();
        return new CollectionComposerSheet(composer, panel);
    };
    // Windows opened from the panel come up on their own: the panel, which stays above the others, steps
    // aside first.
    trayEnvironment.showSettings = [this] {
        m_delegate->stepAside();
        m_settings->show();
    };
    trayEnvironment.showFiles = [this] {
        m_delegate->stepAside();
        m_files->show(m_store.library());
    };
    trayEnvironment.applicationIcon = [workspace = m_desktop.workspace.get()](const QString& id) {
        return workspace->applicationIcon(id);
    };
    trayEnvironment.quit = [this] { quit(); };
    m_trayView = std::make_unique<TrayView>(m_store, std::move(actions), std::move(trayEnvironment));
    m_panel->setContent(new TrayWidget(*m_trayView, translucentPanel));

    // The global shortcut.
    m_shortcut->setAction([delegate] {
        if (delegate) {
            delegate->show();
        }
    });
    m_shortcut->registerSaved();

    // The file cards: copied files become cards, and every sync pass reconciles them with the listing.
    m_delegate->capture().setFileIntake([this](const QList<QUrl>& urls) {
        QStringList paths;
        for (const QUrl& url : urls) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
        if (!paths.isEmpty()) {
            m_root.fileCards().capture(paths, m_root.fileCardBinding(), m_store.library().paused());
        }
    });

    qCInfo(appLog) << "Windows ready in" << clock.elapsed() << "ms";

    // The program losing the keyboard, the session resigning, sleep.
    connect(m_services.applicationState.get(), &ApplicationState::activeChanged, m_delegate.get(),
            [this](bool active) {
                if (!active) {
                    m_delegate->applicationDidResignActive();
                }
            });
    connect(m_desktop.sessionMonitor.get(), &SessionMonitor::sessionResigned, m_delegate.get(),
            &AppDelegate::sessionResigned);
    connect(m_desktop.sessionMonitor.get(), &SessionMonitor::aboutToSleep, m_delegate.get(),
            &AppDelegate::sessionResigned);
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate.get(), &AppDelegate::clearConcealedCopies);

    m_delegate->show();
    openLibraryOnceThePanelIsDrawn();
}

void Application::openLibraryOnceThePanelIsDrawn()
{
    // The panel's first frame is a turn of the main thread that waits several times for the X server, the
    // window manager and Qt's X reader thread; reading the library ahead keeps three processors busy, and
    // begun before it, those waits for a processor made that turn run past a frame about one start in
    // three. Begun once the panel is drawn, the library opened 0-16 ms later (medians of launches taken in
    // turn with the earlier order, on a busy machine).
    // Only a window manager that never maps the panel meets the limit; a busy desktop's first frame comes
    // well before it.
    constexpr std::chrono::milliseconds drawingLimit{2000};
    // The library and the signed-in account come from the secret store, which may first ask the user to
    // unlock the keyring: the panel and the tray answer meanwhile, and capture and sync wait for the library.
    AfterFirstFrame::run(m_panel->windowHandle(), this, drawingLimit,
                         [this] { m_tasks.spawn(openLibraryAndAccount(this)); });
}

namespace {

void logLibraryOpened(const Library& library, qint64 milliseconds)
{
    // The store has logged why when it could not open; this line says how long it tried.
    if (!library.ready()) {
        qCWarning(appLog).noquote() << "The library did not open; gave up after" << milliseconds << "ms";
        return;
    }
    qCInfo(appLog).noquote() << QStringLiteral("Library opened in %1 ms: %2 with %3, %4 to send, %5")
                                    .arg(QString::number(milliseconds), library.file(),
                                         countedNoun(library.clips().size(), QStringLiteral("item")),
                                         countedNoun(library.pendingCount(), QStringLiteral("change")),
                                         library.pairing() ? QStringLiteral("paired")
                                                           : QStringLiteral("not paired"));
}

} // namespace

Task<void> Application::openLibraryAndAccount(QPointer<Application> self)
{
    QElapsedTimer clock;
    clock.start();
    co_await self->m_store.start();
    if (!self) {
        co_return;
    }
    logLibraryOpened(self->m_store.library(), clock.restart());
    co_await self->m_account.restoreIdentity();
    if (!self) {
        co_return;
    }
    qCInfo(appLog) << "Account read in" << clock.elapsed()
                   << "ms:" << (self->m_account.identity() ? "signed in" : "signed out");
    self->startCaptureAndSync();
}

void Application::startCaptureAndSync()
{
    // The clipboard poll.
    m_delegate->capture().start();
    emit captureStarted();
    prepareIconsOnceSearchIsIn();
    // The sync loop.
    SyncLoop::Steps steps;
    StoreParts* store = &m_store;
    ClipboardStore* facade = &m_root.facade();
    steps.prune = [facade] { facade->prune(); };
    // Each pass is the store's own (StoreParts::owned): the loop only waits for its outcome, so the pass
    // cannot outlive the store.
    steps.sync = [store](bool wait) { return store->owned(store->sync().sync(wait)); };
    steps.refreshFiles = [this]() -> Task<void> {
        return m_root.fileCards().refresh(m_root.fileCardBinding());
    };
    steps.pairing = [store] { return store->library().pairing(); };
    steps.sleep = sleepSeconds;
    m_tasks.spawn(SyncLoop::run(std::move(steps)));
}

void Application::prepareIconsOnceSearchIsIn()
{
    constexpr std::chrono::milliseconds iconPreparationDelay{20};
    // Reading the theme's index is a main-thread turn of about 8 ms, and of two or three times that while
    // the panel's first feed keeps every processor busy: it waits until the panel's index has taken in what
    // it was handed and answered the search that followed.
    const TraySearchModel& search = m_trayView->browser().searchModel();
    const auto settled = [&search] { return search.pendingUpdates() == 0 && !search.busy(); };
    if (settled()) {
        prepareIcons();
        return;
    }
    // A panel off screen runs no search: then the last change coming back settles it.
    auto waiting = std::make_shared<std::array<QMetaObject::Connection, 2>>();
    // A frame later, in a turn of its own: a call queued at once would run in the same pass of the event
    // loop as the drawing of the answer, 20 ms for the two; much later, and the first copy would read the
    // index in its own turn.
    const auto prepareOnceSettled = [this, settled, waiting] {
        if (settled()) {
            QObject::disconnect((*waiting)[0]);
            QObject::disconnect((*waiting)[1]);
            QTimer::singleShot(iconPreparationDelay, this, [] { prepareIcons(); });
        }
    };
    (*waiting)[0] = connect(&search, &TraySearchModel::busyChanged, this, prepareOnceSettled);
    (*waiting)[1] = connect(&search, &TraySearchModel::pendingUpdatesChanged, this, prepareOnceSettled);
}

void Application::prepareIcons()
{
    // The first card of another program's copy shows that program's icon from the icon theme, and an icon
    // file needs the image plugins: both are made ready once capture runs rather than before the event
    // loop, so that the first copy does not hold the panel for them. The theme's index is read here, on
    // the main thread (icon lookups are not thread-safe), in a turn of a few milliseconds; the plugins load
    // on a worker (an image reader that has to guess a format asks every plugin).
    QIcon::hasThemeIcon(QStringLiteral("edit-clear"));
    QThreadPool::globalInstance()->start([] {
        QBuffer nothing;
        nothing.open(QIODevice::ReadOnly);
        QImageReader(&nothing).canRead();
    });
}

void Application::showFiles()
{
    m_store.vault().lock();
    m_files->show(m_store.library());
}

void Application::showSettings()
{
    m_store.vault().lock();
    m_settings->show();
}

void Application::openUrls(const QStringList& arguments)
{
    QStringList urls;
    for (const QString& argument : arguments) {
        // Only links of the program's own scheme; the account checks the rest of the link itself.
        if (argument.startsWith(QLatin1String("quorvel:"), Qt::CaseInsensitive)) {
            urls.append(argument);
        }
    }
    AppDelegate::openUrls(urls, m_account);
}

void Application::showRefusedLink(const QString& sentence)
{
    // Open Settings shows the sentence in its account section; otherwise the user is told where they are,
    // in the panel's alert.
    if (const QWidget* settings = m_settings->window(); settings && settings->isVisible()) {
        return;
    }
    m_store.library().setError(sentence);
    if (!m_panel->isShown()) {
        m_delegate->show();
    }
}

void Application::quit()
{
    QCoreApplication::quit();
}

} // namespace quorvel
