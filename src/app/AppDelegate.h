#pragma once

#include "app/PasteboardCapture.h"
#include "platform/Workspace.h"
#include "records/Clip.h"
#include "records/ClipQuickAction.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "store/ClipCopier.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class StoreParts;
class Pasteboard;
class Paster;
class PanelWindow;
class UserAccount;

// The program's delegate on the desktop: it toggles the clipboard panel, gives the keyboard back to the
// window that was in front, copies and pastes the items the panel picks, clears copied Vault items again,
// shows the credential shield in the tray icon and locks the Vault when the program or the session loses
// the screen. It lives on the main thread for the life of the program.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;

    struct Environment {
        StoreParts* store = nullptr;
        Pasteboard* pasteboard = nullptr;
        Workspace* workspace = nullptr;
        Paster* paster = nullptr;
        PanelWindow* panel = nullptr;
        // The available area of the screen under the pointer.
        std::function<QRect()> panelArea;
        // Waits; throws CancellationError when the waiting task is cancelled. Defaults to sleepFor.
        Sleep sleep;
        // Refreshes the file cards when the panel opens; none while the program has no file cards.
        std::function<Task<void>()> refreshFiles;
    };

    // How long the tray icon shows the Vault shield after a credential was saved to the Vault.
    static constexpr std::chrono::milliseconds credentialIconDuration{20000};
    // How long the focus hook waits for the program to come back after an authentication.
    static constexpr std::chrono::milliseconds focusPollInterval{100};
    static constexpr int focusAttempts = 20;

    explicit AppDelegate(Environment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    PasteboardCapture& capture() { return m_capture; }
    // The program's one writer of clipboard copies; every window copies through it.
    ClipCopier& copier() { return m_copier; }
    const std::optional<RunningApplication>& previousApp() const { return m_previousApp; }

    // --- Panel ------------------------------------------------------------------------------------------
    // The toggle of the tray icon and the shortcut: hides the panel when it has the keyboard, else shows it
    // under the pointer.
    void show();
    // Locks the Vault, hides the panel and gives the keyboard back to the window that was in front.
    void dismiss();
    // Locks the Vault and hides the panel for another window of the program, which takes the keyboard.
    void stepAside();
    // The hook of the Vault's unlock: brings the shown panel back to the front after the authentication
    // dialog and answers whether the program became active again (within about two seconds).
    Task<bool> regainPanelFocus();
    // The program lost the keyboard to another program: lock the Vault and hide the panel, unless the
    // Vault's authentication dialog is what took it.
    void applicationDidResignActive();
    // The session was locked or handed to another user, or the machine goes to sleep.
    void sessionResigned();
    // Links opened through the program's URL scheme, each handed to the account in its own task.
    static void openUrls(const QStringList& urls, UserAccount& account);

    // --- Copy and paste ---------------------------------------------------------------------------------
    void copyItem(const Clip& item);
    void quickCopyItem(const Clip& item, ClipQuickAction action);
    void pasteItem(const Clip& item);
    // Empties the clipboard when it still holds a copied Vault item (at quit).
    void clearConcealedCopies();

    // --- Tray icon --------------------------------------------------------------------------------------
    // Whether the tray icon shows the Vault shield instead of the paperclip.
    bool credentialIconShown() const { return m_credentialIconShown; }
    // Shows the shield for a while when the store holds a notice of a credential sealed into the Vault.
    void announceCredentialNotice();

signals:
    void credentialIconShownChanged();

private:
    void writeClipboard(const Clip& item);
    void hidePanel(bool reactivatePrevious);
    void setCredentialIconShown(bool shown);
    // Waits; a cancelled wait counts as a finished one (the caller checks what it needs afterwards).
    static Task<void> waitOut(Sleep sleep, std::chrono::milliseconds duration);

    static Task<void> runPasteWhenReady(QPointer<AppDelegate> self, RunningApplication target,
                                        quint64 changeCount);
    static Task<void> runCredentialIconReset(QPointer<AppDelegate> self);
    static Task<bool> runRegainPanelFocus(QPointer<AppDelegate> self);

    Environment m_env;
    StoreParts& m_store;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    Paster& m_paster;
    PanelWindow& m_panel;
    PasteboardCapture m_capture;
    std::optional<RunningApplication> m_previousApp;
    // Writes the copies and clears copied Vault items again.
    ClipCopier m_copier;
    bool m_credentialIconShown = false;
    std::optional<TaskHandle> m_credentialIconReset;
    // Last: its tasks (Vault clears, pastes, the icon reset) end before the rest of the delegate goes.
    TaskScope m_tasks;
};

} // namespace quorvel
