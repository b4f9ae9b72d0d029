#pragma once

#include "account/LibraryOwner.h"
#include "records/Clip.h"
#include "records/ClipQuickAction.h"
#include "runtime/AssignField.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "search/SearchQuery.h"
#include "store/ClipboardStore.h"
#include "tray/CategoryDraft.h"
#include "tray/TrayFile.h"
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
    // A stored switch, or the default when it was never set (the store's preferences unless replaced).
    std::function<bool(const QString& key, bool fallback)> preference;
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

// The content of the clipboard panel as state: which view is chosen, the search text and filters, the
// selection, the open sheets and requests, and every operation its controls and keys perform. Widgets draw
// it and forward input; nothing here paints. Lives on the main thread; every task it starts is owned by it
// and ends with it.
class TrayView : public QObject, public CategoryDraft {
    Q_OBJECT

public:
    enum class Region { LockedVault, Empty, Strip };

    TrayView(ClipboardStore& store, TrayActions actions, TrayEnvironment environment = {},
             QObject* parent = nullptr);
    ~TrayView() override;

    ClipboardStore& store() const override { return m_store; }
    TraySearchModel& searchModel() { return m_searchModel; }
    const TraySearchModel& searchModel() const { return m_searchModel; }
    UserAccount* account() const { return m_account; }
    TrayFileCards* fileCards() const { return m_fileCards; }
    // The "Share collection" sheet over `panel`; null when the program offers none.
    QDialog* makeCollectionComposer(QWidget* panel) const;
    bool canShareCollection() const { return bool(m_environment.collectionComposer); }
    // The application's icon; null when it is unknown or the panel has no lookup.
    QIcon applicationIcon(const QString& applicationId) const;

    // --- View state -------------------------------------------------------------------------------------
    const QString& search() const { return m_search; }
    void setSearch(const QString& text);
    const QString& searchKind() const { return m_searchKind; }
    void setSearchKind(const QString& kind);
    int searchDays() const { return m_searchDays; }
    void setSearchDays(int days);
    bool searchVisible() const { return m_searchVisible; }
    bool vaultSelected() const { return m_vaultSelected; }
    bool pinnedOnly() const { return m_pinnedOnly; }
    const std::optional<QString>& categoryID() const { return m_categoryID; }
    const std::optional<QString>& selected() const { return m_selected; }
    const std::optional<QString>& keyboardScrollTarget() const { return m_keyboardScrollTarget; }
    bool syncDetails() const { return m_syncDetails; }
    void setSyncDetails(bool shown);
    bool settingsRequested() const { return m_settings; }
    bool collectionComposer() const { return m_collectionComposer; }
    bool categorySheet() const { return m_categorySheet; }
    const std::optional<Clip>& renaming() const { return m_renaming; }
    const std::optional<QList<ClipboardStore::CredentialFinding>>& scanFindings() const
    {
        return m_scanFindings;
    }
    const QSet<QString>& scanSelection() const { return m_scanSelection; }
    bool scanWorking() const { return m_scanWorking; }
    const QString& itemTitle() const { return m_itemTitle; }
    void setItemTitle(const QString& title);
    const QString& categoryName() const override { return m_categoryName; }
    void setCategoryName(const QString& name) override;
    bool categoryKeepsItems() const override { return m_categoryKeepsItems; }
    void setCategoryKeepsItems(bool keep) override;
    bool searching() const { return m_searching; }
    void setSearching(bool focused);
    bool trayFocused() const { return m_trayFocused; }
    void setTrayFocused(bool focused);
    bool searchActive() const { return m_searchActive; }
    bool sourceRefreshPending() const { return m_sourceRefreshPending; }

    // --- Derived values ---------------------------------------------------------------------------------
    SearchQuery searchQuery() const;
    QList<TrayHistoryEntry> historyRows() const;
    QList<Clip> items() const;
    QList<TrayFile> visibleFiles() const;
    Region region() const;
    TrayEmptyState emptyState() const;
    QList<TrayTab> tabs() const;
    // The category chip's menu titles: "Remove oldest when full" and "Keep indefinitely", one ticked.
    static QStringList retentionTitles(const Clip& category);
    QString accountLine() const;
    QString statusLine() const;
    QString pauseTitle() const;
    // The store's error while no sheet or request of the panel is up; the alert shows it.
    std::optional<QString> alertText() const;
    // The handled keys and the hidden copy shortcut answer only while no sheet or request is up.
    bool keysEnabled() const;
    bool copyShortcutEnabled() const;
    bool directPasteEnabled() const;
    bool quickActionsEnabled() const;
    QString showMoreTitle() const;
    static QString scanTitle(int findings);
    QString scanMoveTitle() const;

    // --- Presence on screen -----------------------------------------------------------------------------
    void show();
    void hide();
    void scheduleSourceRefresh();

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
    void lockVault();
    void setCategoryRetention(const Clip& category, bool keepForever);
    void deleteCategory(const Clip& category);

    // --- Status line and options menu -------------------------------------------------------------------
    void openSyncDetails();
    void openSettings();
    // Locks the Vault, then brings up the Files window.
    void openFiles();
    void togglePaused();
    void syncNow();
    void scanForCredentials();
    void quit();

    // --- Main region, banner and scan sheet -------------------------------------------------------------
    void unlockVault();
    void openVaultFromNotice();
    void setFindingTicked(const QString& id, bool ticked);
    void moveTickedToVault();
    void closeScan();
    void acknowledgeAlert();

    // --- Cards --------------------------------------------------------------------------------------------
    void pin(const Clip& clip);
    void copy(const Clip& clip);
    void paste(const Clip& clip);
    void quickCopy(const Clip& clip, ClipQuickAction action);
    void remove(const Clip& clip);
    void assign(const Clip& clip, const std::optional<QString>& categoryID);
    void moveToVault(const Clip& clip);

    // --- Sheets -------------------------------------------------------------------------------------------
    // "Share collection": locks the Vault, then asks for the composer sheet; closing the sheet ends it.
    void shareCollection();
    void closeCollectionComposer();
    void openCategorySheet();
    void addCategory() override;
    void cancelCategorySheet() override;
    void startRename(const Clip& clip);
    void saveRename();
    void cancelRename();

signals:
    void searchChanged();
    void filtersChanged();
    void searchVisibleChanged();
    void viewChanged();
    void selectionChanged();
    void keyboardScrollTargetChanged();
    void sheetsChanged();
    void scanChanged();
    void sheetTextChanged();
    void focusChanged();
    void rowsChanged();
    void alertChanged();

private:
    void requestSettings();
    void refreshSource();
    void queueRefresh();
    // The store changed only these items: the next refresh rebuilds their documents alone.
    void onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                           const QStringList& changed);
    void observe();
    void onVaultUnlockedChanged();
    void onRowsChanged();
    void onIdentityChanged();
    void onPairingChanged();
    void switchView(bool pinnedOnly, std::optional<QString> categoryID);
    // The Vault view, without filters, search text or selection.
    void chooseVault();
    void startAccountRefresh();
    std::optional<QString> identityId() const;
    std::optional<QString> pairingKey() const;
    void endScanMove(quint64 session, int moved);

    static Task<void> refreshLoop(QPointer<TrayFileCards> cards,
                                  std::function<Task<void>(std::chrono::milliseconds)> sleep);
    static Task<void> refreshOnce(QPointer<TrayFileCards> cards);
    static Task<void> unlockThenMove(QPointer<TrayView> view, Clip clip);
    static Task<void> moveFindings(QPointer<TrayView> view, quint64 session, QStringList ids);
    static Task<void> createCategory(QPointer<TrayView> view, Task<std::optional<Clip>> creating);
    void endCategorySheet(const Clip& category);
    static Task<void> finishRename(QPointer<TrayView> view, Task<bool> renaming);

    ClipboardStore& m_store;
    TrayActions m_actions;
    TrayEnvironment m_environment;
    UserAccount* m_account;
    QPointer<TrayFileCards> m_fileCards;
    TraySearchModel m_searchModel;

    QString m_search;
    QString m_searchKind = QStringLiteral("All");
    int m_searchDays = 0;
    bool m_syncDetails = false;
    bool m_vaultSelected = false;
    bool m_pinnedOnly = false;
    std::optional<QString> m_categoryID;
    bool m_searchVisible = false;
    std::optional<QString> m_selected;
    std::optional<QString> m_keyboardScrollTarget;
    bool m_settings = false;
    bool m_categorySheet = false;
    bool m_collectionComposer = false;
    std::optional<Clip> m_renaming;
    std::optional<QList<ClipboardStore::CredentialFinding>> m_scanFindings;
    QSet<QString> m_scanSelection;
    bool m_scanWorking = false;
    quint64 m_scanSession = 0;
    QString m_itemTitle;
    QString m_categoryName;
    bool m_categoryKeepsItems = true;
    bool m_searching = false;
    bool m_trayFocused = false;
    bool m_sourceRefreshPending = false;
    bool m_searchActive = false;
    // The user moved or clicked the selection since the panel was shown; until then it stays on the first
    // row, however the rows arrive.
    bool m_selectionChosen = false;
    // What the pending refresh must bring in: the items of clipRowsChanged, or everything.
    PendingClipRows m_pendingRows;

    // What the change hooks last saw.
    SearchQuery m_observedQuery;
    bool m_observedVault = false;
    std::unique_ptr<LibraryOwner> m_owner; // whose library: the account and the pairing
    std::optional<QString> m_observedIdentity;
    std::optional<QString> m_observedPairingKey;
    QStringList m_rowIds;

    // Tasks of the content on screen (ended when it leaves the screen) and every other task of the panel
    // (ended with it).
    TaskScope m_contentTasks;
    TaskScope m_accountTask;
    TaskScope m_tasks;
};

} // namespace quorvel
