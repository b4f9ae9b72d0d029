#pragma once

#include "filecards/FileCardContent.h"
#include "records/Clip.h"
#include "records/ClipQuickAction.h"
#include "runtime/AssignField.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "search/SearchQuery.h"
#include "store/CredentialNotices.h"
#include "tray/LibraryBrowser.h"
#include "tray/TrayFileCards.h"
#include "tray/TrayHistoryEntry.h"
#include "tray/TraySearchModel.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace quorvel {

class UserAccount;

// The four things the application does for the panel: hide it, and put an item back.
struct TrayActions {
    std::function<void()> dismiss;
    std::function<void(const Clip&)> paste;
    std::function<void(const Clip&)> copy;
    std::function<void(const Clip&, ClipQuickAction)> quickCopy;
};

// What else the panel reaches outside itself. Every member may be left empty.
struct TrayEnvironment {
    UserAccount* account = nullptr;
    TrayFileCards* fileCards = nullptr;
    std::function<void()> showSettings;
    // Opens the Files window (the program's single one).
    std::function<void()> showFiles;
    std::function<void()> quit;
    // Makes the "Share collection" sheet over `panel` (the program's composer; the panel does not know it).
    // Absent: the control is disabled.
    std::function<QDialog*(QWidget* panel)> collectionComposer;
    // The typing pause of the search model (a QTimer sleep unless replaced).
    TraySearchModel::Delay searchDelay;
    // The pause of the file-card refresh loop (a QTimer sleep unless replaced).
    std::function<Task<void>(std::chrono::milliseconds)> sleep;
    // The preferences the switches are read from; empty: the store's (the program's).
    std::shared_ptr<const Preferences> preferences;
    // The icon of an installed application by its id (the workspace's lookup). Absent: cards show the
    // item's kind instead.
    std::function<QIcon(const QString& applicationId)> applicationIcon;
};

// One control of the row of view tabs and category chips.
struct TrayTab {
    enum class Kind { Clipboard, Useful, Vault, Lock, Category };
    Kind kind;
    QString title;
    QString symbol; // empty for the Lock button
    bool active = false;
    QString categoryID; // for a category chip
    bool operator==(const TrayTab&) const = default;
};

// What the main region shows when there are no cards.
struct TrayEmptyState {
    QString symbol;
    QString title;
    bool offersSignIn = false;
    bool operator==(const TrayEmptyState&) const = default;
};

// The content of the clipboard panel as state: the browsing it holds (search, section and rows, as the
// library screen holds its own), the keyboard selection, the panel's own sheets, and every operation its
// controls and keys perform. Widgets draw it and forward input; nothing here paints. Lives on the main
// thread; every task it starts is owned by it and ends with it.
class TrayView : public QObject {
    Q_OBJECT

public:
    enum class Region { LockedVault, Empty, Strip };

    TrayView(StoreParts& store, TrayActions actions, TrayEnvironment environment = {},
             QObject* parent = nullptr);
    ~TrayView() override;

    // The browsing it holds: search, section, rows, the "New category" draft, the shared sheets and the
    // store operations of a card. Its widgets read and drive it there, and follow its signals.
    LibraryBrowser& browser() { return m_browser; }
    const LibraryBrowser& browser() const { return m_browser; }
    StoreParts& store() const { return m_store; }

    // Whether a drag of `urls` onto the panel may drop: local files, and file cards that take them.
    bool acceptsDroppedFiles(const QList<QUrl>& urls) const;
    // Files dropped onto the panel become file cards.
    void dropFiles(const QList<QUrl>& urls);
    // The "Share collection" sheet over `panel`; null when the program offers none.
    QDialog* makeCollectionComposer(QWidget* panel) const;
    bool canShareCollection() const { return bool(m_environment.collectionComposer); }
    // The application's icon; null when it is unknown or the panel has no lookup.
    QIcon applicationIcon(const QString& applicationId) const;

    // --- View state -------------------------------------------------------------------------------------
    const std::optional<QString>& selected() const { return m_selected; }
    const std::optional<QString>& keyboardScrollTarget() const { return m_keyboardScrollTarget; }
    bool collectionComposer() const { return m_collectionComposer; }
    const std::optional<Clip>& renaming() const { return m_renaming; }
    const std::optional<QList<CredentialNotices::Finding>>& scanFindings() const { return m_scanFindings; }
    const QSet<QString>& scanSelection() const { return m_scanSelection; }
    bool scanWorking() const { return m_scanWorking; }
    const QString& itemTitle() const { return m_itemTitle; }
    void setItemTitle(const QString& title);
    bool trayFocused() const { return m_trayFocused; }
    void setTrayFocused(bool focused);
    // The store's error while no sheet or request of the panel is up; the alert shows it.
    std::optional<QString> alertText() const;

    // --- Derived values ---------------------------------------------------------------------------------
    QList<TrayHistoryEntry> historyRows() const;
    QList<Clip> items() const;
    QList<FileCardContent> visibleFiles() const;
    Region region() const;
    TrayEmptyState emptyState() const;
    QList<TrayTab> tabs() const;
    // The category chip's menu titles: "Remove oldest when full" and "Keep indefinitely", one ticked.
    static QStringList retentionTitles(const Clip& category);
    QString accountLine() const;
    // What narrows the rows besides the section, for the header to show plainly: the kind and age filters
    // and a search text the hidden field holds (Inbox's "to:me"), joined by " · "; empty when none is set.
    QString activeFilters() const;
    QString pauseTitle() const;
    // The handled keys and the hidden copy shortcut answer only while no sheet or request is up.
    bool keysEnabled() const;
    bool copyShortcutEnabled() const;
    bool directPasteEnabled() const;
    static QString scanTitle(int findings);
    QString scanMoveTitle() const;

    // --- Presence on screen -----------------------------------------------------------------------------
    void show();
    void hide();

    // --- Keys and selection -----------------------------------------------------------------------------
    // A key press the content received; true when handled, false to leave it to the rest of the window.
    bool handleKey(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    void copySelected();
    void move(int step);
    void escape();
    // Hides the panel (the close button).
    void dismiss();
    void select(const QString& itemId);
    void showMore();
    void copyShortcut();

    // --- Header, tabs and chips -------------------------------------------------------------------------
    void showSearchField();
    void submitSearch();
    void inbox();
    void selectClipboard();
    void selectUseful();
    void selectCategory(const QString& id);
    void selectVault();
    // Sets the kind and age filters back to any, and empties a search text the hidden field holds.
    void clearFilters();

    // --- Status line and options menu -------------------------------------------------------------------
    void togglePaused();
    void scanForCredentials();
    void quit();

    // --- Main region, banner and scan sheet -------------------------------------------------------------
    void openVaultFromNotice();
    void setFindingTicked(const QString& id, bool ticked);
    void moveTickedToVault();
    void closeScan();

    // --- Cards --------------------------------------------------------------------------------------------
    void copy(const Clip& clip);
    void paste(const Clip& clip);
    void quickCopy(const Clip& clip, ClipQuickAction action);

    // --- Sheets -------------------------------------------------------------------------------------------
    // "Share collection": locks the Vault, then asks for the composer sheet; closing the sheet ends it.
    void shareCollection();
    void closeCollectionComposer();
    void openCategorySheet();
    void startRename(const Clip& clip);
    void saveRename();
    void cancelRename();

signals:
    // The panel's own (the browsing's changes are the browser's signals): its focus, its sheets (renaming,
    // the scan and the collection composer) and what they do to the alert.
    void focusChanged();
    void sheetsChanged();
    void alertChanged();
    void selectionChanged();
    void sheetTextChanged();
    void rowsChanged();
    void keyboardScrollTargetChanged();
    void scanChanged();

private:
    void onRowsChanged();
    void onVaultLocked();
    void onCategoryCreated();
    void switchView(bool pinnedOnly, std::optional<QString> categoryID);
    // The Vault view, without filters, search text or selection.
    void chooseVault();
    void startAccountRefresh();
    void endScanMove(quint64 session, int moved);

    static Task<void> moveFindings(QPointer<TrayView> view, quint64 session, Task<int> moving);
    static Task<void> finishRename(QPointer<TrayView> view, Task<bool> renaming);

    StoreParts& m_store;
    TrayActions m_actions;
    TrayEnvironment m_environment;
    LibraryBrowser m_browser;

    std::optional<QString> m_selected;
    std::optional<QString> m_keyboardScrollTarget;
    bool m_collectionComposer = false;
    std::optional<Clip> m_renaming;
    std::optional<QList<CredentialNotices::Finding>> m_scanFindings;
    QSet<QString> m_scanSelection;
    bool m_scanWorking = false;
    quint64 m_scanSession = 0;
    QString m_itemTitle;
    bool m_trayFocused = false;
    // The user moved or clicked the selection since the panel was shown; until then it stays on the first
    // row, however the rows arrive.
    bool m_selectionChosen = false;
    QStringList m_rowIds;

    // The file-card refresh loop and that of the account shown (both ended when the panel leaves the screen),
    // and every other task.
    TaskScope m_refreshLoop;
    TaskScope m_accountTask;
    TaskScope m_tasks;
};

} // namespace quorvel
