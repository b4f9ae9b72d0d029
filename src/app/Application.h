#pragma once

#include "platform/DesktopServices.h"
#include "platform/Services.h"

#include <QObject>
#include <QStringList>
#include <memory>

namespace quorvel {

class AppDelegate;
class ClipboardPanel;
class TrayView;
class ClipboardStore;
class FileCards;
class FileTransfersWindow;
class GlobalShortcut;
class SettingsWindow;
class ShortcutSettingsState;
class TrayIcon;
class UserAccount;

// The program on the desktop: builds its services once, in one place, and starts everything in order. It
// lives as long as the process.
class Application : public QObject {
    Q_OBJECT

public:
    Application(ClipboardStore& store, UserAccount& account, Services services, DesktopServices desktop,
                QObject* parent = nullptr);
    ~Application() override;

    // The start-up sequence: the tray icon, the panel with its content, the Vault's focus hook, the global
    // shortcut, the clipboard poll, the sync loop, the session observers, then the panel is shown once.
    void start();
    // Links handed over by the desktop (at start, or by a later start of the program).
    void openUrls(const QStringList& arguments);

    AppDelegate& delegate() { return *m_delegate; }
    ClipboardPanel& panel() { return *m_panel; }
    TrayIcon& trayIcon() { return *m_trayIcon; }
    SettingsWindow& settingsWindow() { return *m_settings; }
    FileTransfersWindow& filesWindow() { return *m_files; }
    // Locks the Vault and brings the Files window forward (made anew when it was closed).
    void showFiles();
    DesktopServices& desktop() { return m_desktop; }

private:
    void quit();

    ClipboardStore& m_store;
    UserAccount& m_account;
    Services m_services;
    DesktopServices m_desktop;
    // Outlive the panel and its view, which draw them.
    std::unique_ptr<FileCards> m_fileCards;
    std::unique_ptr<TrayView> m_trayView;
    std::unique_ptr<ClipboardPanel> m_panel;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<GlobalShortcut> m_shortcut;
    std::unique_ptr<ShortcutSettingsState> m_shortcutSettings;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<FileTransfersWindow> m_files;
    std::unique_ptr<TrayIcon> m_trayIcon;
};

} // namespace quorvel
