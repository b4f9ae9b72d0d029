#pragma once

#include "platform/DesktopServices.h"
#include "platform/Services.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace quorvel {

class AppDelegate;
class CompositionRoot;
class ClipboardPanel;
class TrayView;
class StoreParts;
class FileCards;
class FileTransfersWindow;
class PanelFileCards;
class GlobalShortcut;
class SettingsWindow;
class ShortcutSettingsState;
class TrayIcon;
class UserAccount;

// The program on the desktop: the windows over the composition root (which holds everything below them),
// started in order. It lives as long as the process.
class Application : public QObject {
    Q_OBJECT

public:
    Application(CompositionRoot& root, DesktopServices desktop, QObject* parent = nullptr);
    ~Application() override;

    // The start-up sequence: the tray icon, the panel with its content, the Vault's focus hook, the global
    // shortcut, the session observers, then the panel is shown once. The library and the account open once
    // the panel is drawn (they await the secret store); the clipboard poll and the sync loop start once they
    // have.
    void start();
    // Links handed over by the desktop (at start, or by a later start of the program).
    void openUrls(const QStringList& arguments);

    AppDelegate& delegate() { return *m_delegate; }
    ClipboardPanel& panel() { return *m_panel; }
    // Locks the Vault and brings the Files window forward (made anew when it was closed).
    void showFiles();
    // Locks the Vault and brings the Settings window forward, as the tray icon's menu does.
    void showSettings();
    DesktopServices& desktop() { return m_desktop; }
    TrayView& trayView() { return *m_trayView; }

    // Ends the program: the tray menu's Quit, and the signals that end a process from outside. The event
    // loop returns and main tears the program down, which folds the library's journal.
    void quit();
    // A link the account could not use, told where the user is.
    void showRefusedLink(const QString& sentence);

signals:
    // The clipboard poll has started: the library is open and copies become items from now on.
    void captureStarted();

private:
    // Once the panel shown at start has its first frame.
    void openLibraryOnceThePanelIsDrawn();
    static Task<void> openLibraryAndAccount(QPointer<Application> self);
    void startCaptureAndSync();
    void prepareIconsOnceSearchIsIn();
    static void prepareIcons();

    CompositionRoot& m_root;
    StoreParts& m_store;
    UserAccount& m_account;
    const Services& m_services;
    DesktopServices m_desktop;
    // Outlives the panel and its view, which draw it.
    std::unique_ptr<PanelFileCards> m_panelFileCards;
    std::unique_ptr<TrayView> m_trayView;
    std::unique_ptr<ClipboardPanel> m_panel;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<GlobalShortcut> m_shortcut;
    std::unique_ptr<ShortcutSettingsState> m_shortcutSettings;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<FileTransfersWindow> m_files;
    std::unique_ptr<TrayIcon> m_trayIcon;
    // The start-up and the sync loop; last, so they go before the windows and parts they use.
    TaskScope m_tasks;
};

} // namespace quorvel
