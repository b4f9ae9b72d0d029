#pragma once

#include "account/LibraryOwner.h"
#include "filecards/FileCard.h"
#include "filecards/FileTrayCardContent.h"
#include "records/Clip.h"
#include "records/ClipQuickAction.h"
#include "runtime/AssignField.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "search/SearchQuery.h"
#include "store/ClipboardStore.h"
#include "tray/CategoryDraft.h"
#include "tray/TrayFile.h"
#include "tray/TrayFileCards.h"
#include "tray/TrayHistoryEntry.h"
#include "tray/TraySearchModel.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class ClipCopier;
class FileCards;
class ThumbnailCache;
class UserAccount;

// What else the library screen reaches outside itself. Every member may be left empty.
struct LibraryEnvironment {
    UserAccount* account = nullptr;
    // The file cards (the panel's view of them); without them the screen shows no file rows.
    TrayFileCards* fileCards = nullptr;
    // The file-card store behind them, for the cards' own actions; without it file cards offer none.
    FileCards* fileCardStore = nullptr;
    // Writes the copies; without it the copy actions only move the "Copied" mark.
    ClipCopier* copier = nullptr;
    // The thumbnail cache the host keeps (several screens may share one); none: the screen keeps its own.
    ThumbnailCache* thumbnails = nullptr;
    // Opens the program's settings (the screen's "settings" sheet).
    std::function<void()> showSettings;
    // Opens the file-transfer window (the screen's "fileTransfers" sheet); without it "Files" is disabled.
    std::function<void()> showFiles;
    // Opens the "Share collection" sheet over the screen; without it the menu entry is disabled.
    std::function<void()> showCollectionComposer;
    // The typing pause of the search model (a timer sleep unless replaced).
    TraySearchModel::Delay searchDelay;
    // The pause of the file-card refresh loop (a timer sleep unless replaced).
    std::function<Task<void>(std::chrono::milliseconds)> sleep;
    // A stored switch, or the default when it was never set (the store's preferences unless replaced).
    std::function<bool(const QString& key, bool fallback)> preference;
};

// What the content area shows when there are no cards.
struct LibraryEmptyState {
    QString symbol;
    QString title;
    QString caption; // may be empty
    bool offersSignIn = false;
    bool operator==(const LibraryEmptyState&) const = default;
};

// One entry of the section menu of the bottom bar.
struct LibrarySection {
    enum class Kind { Files, Clipboard, Useful, Vault, LockVault, Category };
    Kind kind;
    QString title;
    QString symbol;     // empty when the entry has none
    QString categoryID; // for a category
    bool enabled = true;
    bool operator==(const LibrarySection&) const = default;
};

// One entry of the header's toolbar menu.
struct LibraryMenuEntry {
    enum class Kind {
        ShareCollection,
        Inbox,
        Files,
        Settings,
        SyncNow,
        RemoveOldest,
        KeepIndefinitely,
        DeleteCategory
    };
    Kind kind;
    QString title;
    QString symbol;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const LibraryMenuEntry&) const = default;
};

// The full-window library screen as state: the section (Clipboard, Useful, a category or the Vault), the
// search text and filters, the paged rows of its own search, multi-selection and the bulk actions, the
// sheets it opens and every operation of its header, cards and bottom bar. Widgets draw it and forward
// input; nothing here paints. Lives on the main thread; every task it starts ends with it.
class LibraryView : public QObject, public CategoryDraft {
    Q_OBJECT

public:
    enum class Content { LockedVault, Empty, Grid };

    // The index of this screen holds at most this many postings; the rest is scanned directly.
    static constexpr int64_t postingLimit = 250'000;
    static constexpr std::chrono::seconds refreshInterval{15};
    static inline const QString stackMarker = QStringLiteral("stack");

    explicit LibraryView(ClipboardStore& store, LibraryEnvironment environment = {},
                         QObject* parent = nullptr);
    ~LibraryView() override;

    ClipboardStore& store() const override { return m_store; }
    TraySearchModel& searchModel() { return m_searchModel; }
    const TraySearchModel& searchModel() const { return m_searchModel; }
    TrayFileCards* fileCards() const { return m_fileCards; }

    // --- View state -------------------------------------------------------------------------------------
    const QString& search() const { return m_search; }
    void setSearch(const QString& text);
    const QString& searchKind() const { return m_searchKind; }
    void setSearchKind(const QString& kind);
    int searchDays() const { return m_searchDays; }
    void setSearchDays(int days);
    bool searchVisible() const { return m_searchVisible; }
    bool searching() const { return m_searching; }
    void setSearching(bool focused);
    bool vaultSelected() const { return m_vaultSelected; }
    bool pinnedOnly() const { return m_pinnedOnly; }
    const std::optional<QString>& categoryID() const { return m_categoryID; }
    const std::optional<QString>& copied() const { return m_copied; }
    bool selecting() const { return m_selecting; }
    const QSet<QString>& selection() const { return m_selection; }
    bool syncDetails() const { return m_syncDetails; }
    void setSyncDetails(bool shown);
    bool settingsShown() const { return m_settings; }
    bool categorySheet() const { return m_categorySheet; }
    const QString& categoryName() const override { return m_categoryName; }
    void setCategoryName(const QString& name) override;
    bool categoryKeepsItems() const override { return m_categoryKeepsItems; }
    void setCategoryKeepsItems(bool keep) override;
    bool searchActive() const { return m_searchActive; }
    bool sourceRefreshPending() const { return m_sourceRefreshPending; }
    const QString& thumbnailScope() const { return m_thumbnailScope; }
    bool refreshing() const { return m_refreshing; }

    // --- Derived values ---------------------------------------------------------------------------------
    SearchQuery searchQuery() const;
    // The history items among the rows (none while the Vault is chosen and locked).
    QList<Clip> filtered() const;
    // The file cards among the rows; none in the Vault, Useful or a category, or while selecting.
    QList<TrayFile> fileItems() const;
    // The rows the grid shows, in order: the rows of the search without what `filtered` and `fileItems` hide.
    QList<TrayHistoryEntry> gridRows() const;
    Content content() const;
    LibraryEmptyState emptyState() const;
    bool hasMore() const;
    QString showMoreTitle() const;
    QString sectionTitle() const;
    QList<LibrarySection> sections() const;
    QString selectionTitle() const;
    bool copyStackShown() const;
    QString pinSelectedTitle() const;
    bool statusShown() const;
    QString statusLine() const;
    QString selectButtonTitle() const;
    // The chosen category while it still exists.
    std::optional<Clip> selectedCategory() const;
    QList<LibraryMenuEntry> menuEntries() const;
    bool quickActionsEnabled() const;
    // The store's error while no sheet of the screen is up; the alert shows it.
    std::optional<QString> alertText() const;
    // The card's status line: "Copied" for the last item copied from here, else its sync state.
    QString cardStatus(const Clip& clip) const;
    // The file card behind a file row, while the file-card store lists it.
    std::optional<FileCard> fileCard(const QString& id) const;
    FileCards* fileCardStore() const { return m_environment.fileCardStore; }
    // The thumbnail of an image item once loaded; asks the cache on first request.
    std::optional<QImage> thumbnail(const Clip& clip);

    // --- Presence on screen and the source refresh -------------------------------------------------------
    void show();
    void hide();
    void scheduleSourceRefresh();
    void resetSearch();
    // Pull-to-refresh (the Refresh action and F5): a sync and a file-card refresh.
    void refresh();
    Task<void> refreshNow();

    // --- Search row, grid and cards -----------------------------------------------------------------------
    void showSearch();
    void closeSearch();
    void showMore();
    void tap(const Clip& clip);
    void quickCopy(const Clip& clip, ClipQuickAction action);
    void pin(const Clip& clip);
    void remove(const Clip& clip);
    void assign(const Clip& clip, const std::optional<QString>& categoryID);
    void moveToVault(const Clip& clip);
    void unlockVault();
    void openVaultFromNotice();
    void dismissFileNotice();
    // A file card's primary button or menu entry (sending and deleting ask first, in the window).
    void fileCardAction(const QString& id, FileCardAction action);
    void cancelFileCard(const QString& id);
    void acknowledgeAlert();

    // --- Sections, selection and bulk actions --------------------------------------------------------------
    void selectClipboard();
    void selectUseful();
    void selectCategory(const QString& id);
    void selectVault();
    void lockVault();
    void closeVault();
    void toggleSelecting();
    void toggleSelected(const QString& id);
    void copyStack();
    void pinSelected();
    void deleteSelected();
    void openCategorySheet();
    void addCategory() override;
    void cancelCategorySheet() override;

    // --- Header and toolbar menu
    // ----------------------------------------------------------------------------
    void openSyncDetails();
    void openSettings();
    void openFiles();
    bool filesAvailable() const { return bool(m_environment.showFiles); }
    // Locks the Vault first: the composer must never offer what the Vault holds.
    void shareCollection();
    bool canShareCollection() const { return bool(m_environment.showCollectionComposer); }
    void inbox();
    void syncNow();
    void setCategoryRetention(const Clip& category, bool keepForever);
    void deleteCategory(const Clip& category);

signals:
    void searchChanged();
    void filtersChanged();
    void searchVisibleChanged();
    void focusChanged();
    void viewChanged();
    void selectionChanged();
    void copiedChanged();
    void sheetsChanged();
    void sheetTextChanged();
    void rowsChanged();
    void alertChanged();
    void refreshingChanged();
    void thumbnailChanged(const QString& clipId);

private:
    void refreshSource();
    void queueRefresh();
    // The store changed only these items: the next refresh hands the index theirs alone.
    void onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                           const QStringList& changed);
    void observe();
    void onVaultUnlockedChanged();
    void onIdentityChanged();
    void onPairingChanged();
    void onCategoriesChanged();
    void startRefreshLoop();
    void switchSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID);
    void endSelection();
    void markCopied(const QString& id);
    void requestSettings();
    // The selected items among the shown rows, in row order.
    QList<Clip> selectedItems() const;
    std::optional<QString> identityId() const;
    std::optional<QString> pairingKey() const;
    bool preference(const QString& key) const;

    static Task<void> refreshLoop(QPointer<TrayFileCards> cards,
                                  std::function<Task<void>(std::chrono::milliseconds)> sleep);
    static Task<void> unlockThenMove(QPointer<ClipboardStore> store, Clip clip);
    static Task<void> createCategory(QPointer<LibraryView> view, Task<std::optional<Clip>> creating);
    void endCategorySheet(const Clip& category);
    static Task<void> runRefresh(QPointer<LibraryView> view);

    ClipboardStore& m_store;
    LibraryEnvironment m_environment;
    UserAccount* m_account;
    QPointer<TrayFileCards> m_fileCards;
    std::unique_ptr<ThumbnailCache> m_ownThumbnails; // when the host hands no cache
    ThumbnailCache& m_thumbnails;
    TraySearchModel m_searchModel;

    QString m_search;
    QString m_searchKind = QStringLiteral("All");
    int m_searchDays = 0;
    bool m_syncDetails = false;
    bool m_searchVisible = false;
    bool m_vaultSelected = false;
    bool m_pinnedOnly = false;
    std::optional<QString> m_categoryID;
    bool m_settings = false;
    std::optional<QString> m_copied;
    bool m_categorySheet = false;
    QString m_categoryName;
    bool m_categoryKeepsItems = true;
    bool m_selecting = false;
    QSet<QString> m_selection;
    bool m_searching = false;
    bool m_sourceRefreshPending = false;
    PendingClipRows m_pendingRows;
    bool m_searchActive = false;
    QString m_thumbnailScope;
    bool m_refreshing = false;

    // What the change hooks last saw.
    SearchQuery m_observedQuery;
    bool m_observedVault = false;
    bool m_observedSelecting = false;
    std::unique_ptr<LibraryOwner> m_owner; // whose library: the account and the pairing
    std::optional<QString> m_observedIdentity;
    std::optional<QString> m_observedPairingKey;
    QStringList m_observedCategoryIds;

    // The file-card refresh loop (restarted for another account), the tasks of the screen on screen, and
    // every other task.
    TaskScope m_refreshLoop;
    TaskScope m_contentTasks;
    TaskScope m_tasks;
};

} // namespace quorvel
