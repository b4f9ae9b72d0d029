#pragma once

#include "account/LibraryOwner.h"
#include "platform/Preferences.h"
#include "records/Clip.h"
#include "runtime/AssignField.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "search/SearchQuery.h"
#include "store/StoreParts.h"
#include "tray/CategoryDraft.h"
#include "tray/TrayFileCards.h"
#include "tray/TraySearchModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

class UserAccount;

// The browsing state the panel and the library screen each hold one of: the search text and filters, the
// section (Clipboard, Useful, a category or the Vault), whose library is shown, the rows of the search
// model fed from the store (the whole source, or only the rows the store says changed), the "New category"
// draft, the sync details and settings requests, and the store operations of a card. A surface reads it
// through the getters, changes it through the operations below (each one sets the search in motion for
// what it changed) and follows it through the signals; what only one surface has (the panel's keyboard
// selection and sheets, the screen's multi-selection, thumbnails and bulk actions) stays with that surface.
// Lives on the main thread; every task it starts ends with it.
class LibraryBrowser : public QObject, public CategoryDraft {
    Q_OBJECT

public:
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;

    // How a surface connects the browser; every member may be left empty.
    struct Wiring {
        UserAccount* account = nullptr;
        TrayFileCards* fileCards = nullptr;
        std::function<void()> showSettings;
        std::function<void()> showFiles;
        TraySearchModel::Delay searchDelay;
        // The pause of the file-card refresh loop (a timer sleep unless given).
        Sleep sleep;
        // The preferences the switches are read from; empty: the store's.
        std::shared_ptr<const Preferences> preferences;
        int64_t postingLimit = TraySearchModel::defaultPostingLimit;
        // The search model keeps following the library while the surface is off screen (so that showing
        // only runs the query), instead of starting from scratch each time it is shown.
        bool followsWhileHidden = false;
    };

    // The browser's part of a surface's environment (the members both environments name alike).
    template <typename Environment>
    static Wiring wiringOf(const Environment& environment, bool followsWhileHidden,
                           int64_t postingLimit = TraySearchModel::defaultPostingLimit)
    {
        return Wiring{.account = environment.account,
                      .fileCards = environment.fileCards,
                      .showSettings = environment.showSettings,
                      .showFiles = environment.showFiles,
                      .searchDelay = environment.searchDelay,
                      .sleep = environment.sleep,
                      .preferences = environment.preferences,
                      .postingLimit = postingLimit,
                      .followsWhileHidden = followsWhileHidden};
    }

    static constexpr std::chrono::seconds fileCardRefreshInterval{15};

    LibraryBrowser(StoreParts& store, Wiring wiring, QObject* parent = nullptr);
    ~LibraryBrowser() override;

    StoreParts& store() const { return m_store; }
    const Library& library() const override { return m_store.library(); }
    TraySearchModel& searchModel() { return m_searchModel; }
    const TraySearchModel& searchModel() const { return m_searchModel; }
    UserAccount* account() const { return m_account; }
    TrayFileCards* fileCards() const { return m_fileCards; }
    bool preference(const Preference<bool>& preference) const;
    // A switch of the settings, on unless the user turned it off.
    bool enabled(const Preference<bool>& preference) const;

    // --- Search and section -------------------------------------------------------------------------------
    const QString& search() const { return m_search; }
    void setSearch(const QString& text);
    const QString& searchKind() const { return m_searchKind; }
    void setSearchKind(const QString& kind);
    int searchDays() const { return m_searchDays; }
    void setSearchDays(int days);
    // Sets the kind and age filters back to any, and empties a search text the hidden field holds.
    void clearFilters();
    bool searchVisible() const { return m_searchVisible; }
    // Shows the search field; it takes the focus once it exists.
    void openSearchField();
    // Hides the search field and empties it.
    void closeSearchField();
    bool searching() const { return m_searching; }
    void setSearching(bool focused);
    bool vaultSelected() const { return m_vaultSelected; }
    bool pinnedOnly() const { return m_pinnedOnly; }
    const std::optional<QString>& categoryID() const { return m_categoryID; }
    void setSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID);
    // Another section, searched from an empty text.
    void chooseSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID);
    // The chosen category is forgotten (it is gone); the section stays Useful.
    void forgetCategory();
    // Inbox: the files sent to this device, in the Clipboard section.
    void showInbox();
    // File cards leave the source for a reason of the surface's own as well (the screen's selection mode);
    // a change of it is observed like a change of section.
    void setFileCardsHidden(bool hidden);
    SearchQuery searchQuery() const;
    QString showMoreTitle() const;
    // Why there are no rows: the search is still being prepared, nothing matches the text, or the section
    // is empty (`usefulTitle` for Useful and the categories, `historyTitle` for the history).
    QString emptyTitle(const QString& usefulTitle, const QString& historyTitle) const;

    // --- Rows ---------------------------------------------------------------------------------------------
    // Whether the source holds the file cards: not in the Vault, Useful or a category, nor while hidden.
    bool filesShown() const;
    // The Vault is chosen and locked: its prompt shows instead of rows.
    bool lockedVaultShown() const;
    // The history items among the rows (none while the Vault is chosen and locked).
    QList<Clip> clipRows() const;
    // The file cards among the rows, while the source holds them.
    QList<FileCardContent> fileRows() const;

    // --- Presence on screen and the source refresh -------------------------------------------------------
    // Changes from now on are reacted to, not the values the surface is shown with.
    void beginShowing();
    void endShowing();
    bool searchActive() const { return m_searchActive; }
    bool sourceRefreshPending() const { return m_sourceRefreshPending; }
    // Feeds the whole source again on the next turn of the event loop.
    void scheduleSourceRefresh();
    // Empties the search model (searchReset tells of it).
    void resetSearch();
    // Refreshes the file cards once, or every fileCardRefreshInterval while `repeat`, until cancelled.
    Task<void> refreshFileCards(bool repeat) const;

    // --- Sheets, status and alert -------------------------------------------------------------------------
    bool syncDetails() const { return m_syncDetails; }
    void setSyncDetails(bool shown);
    bool settingsRequested() const { return m_settings; }
    bool categorySheet() const { return m_categorySheet; }
    // Leaves the Vault (locked) for the history section it was chosen over, empties the search text and
    // opens the "New category" draft, clean.
    void openCategorySheet();
    const QString& categoryName() const override { return m_categoryName; }
    void setCategoryName(const QString& name) override;
    bool categoryKeepsItems() const override { return m_categoryKeepsItems; }
    void setCategoryKeepsItems(bool keep) override;
    void addCategory() override;
    void cancelCategorySheet() override;
    QString statusLine() const;
    bool quickActionsEnabled() const;
    // The store's error while no sheet or request of the browser is up; the alert shows it.
    std::optional<QString> alertText() const;
    void acknowledgeAlert();
    void openSyncDetails();
    void openSettings();
    // Locks the Vault, then brings up the Files window.
    void openFiles();
    void syncNow();

    // --- Cards and categories -----------------------------------------------------------------------------
    void pin(const Clip& clip);
    void remove(const Clip& clip);
    void assign(const Clip& clip, const std::optional<QString>& categoryID);
    // The Vault is open only for the move.
    void moveToVault(const Clip& clip);
    void unlockVault();
    void lockVault();
    void setCategoryRetention(const Clip& category, bool keepForever);
    void deleteCategory(const Clip& category);

signals:
    void searchChanged();
    void filtersChanged();
    void searchVisibleChanged();
    void focusChanged();
    void viewChanged();
    void sheetsChanged();
    void sheetTextChanged();
    void alertChanged();
    // After every change of the query, the section or the file cards' presence, once the search has been
    // told of it.
    void browsingChanged();
    // The search model was emptied.
    void searchReset();
    // The Vault was locked; the search text is already cleared.
    void vaultLocked();
    // Another account's library is shown.
    void accountChanged();
    // Another library key (pairing) is in use.
    void libraryKeyChanged();
    // The "New category" draft closed on the category it created, which is now the section.
    void categoryCreated();

private:
    // Follows the source while shown (or always, see Wiring::followsWhileHidden).
    bool following() const { return m_followsWhileHidden || m_searchActive; }
    // The search observer after every change of the state: a new query searches after the typing pause (and
    // feeds the source again when the pinned or category filter changed, which decides whether file cards are
    // in it); another Vault choice starts the model from scratch.
    void observe();
    // Without observe(): for the operations that observe once at their end.
    void assignSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID);
    bool clearSearchText();
    void requestSettings();
    void queueRefresh();
    // The store changed only these items: the next refresh hands the index theirs alone.
    void onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                           const QStringList& changed);
    void refreshSource();
    void onVaultUnlockedChanged();
    void onOwnerChanged();
    void endCategorySheet(const Clip& category);
    static Task<void> createCategory(QPointer<LibraryBrowser> browser, Task<std::optional<Clip>> creating);
    static Task<void> refreshFileCardsEvery(QPointer<TrayFileCards> cards, Sleep sleep);

    StoreParts& m_store;
    UserAccount* m_account;
    QPointer<TrayFileCards> m_fileCards;
    std::function<void()> m_showSettings;
    std::function<void()> m_showFiles;
    Sleep m_sleep;
    std::shared_ptr<const Preferences> m_preferences;
    bool m_followsWhileHidden;
    TraySearchModel m_searchModel;

    QString m_search;
    QString m_searchKind = QStringLiteral("All");
    int m_searchDays = 0;
    bool m_searchVisible = false;
    bool m_searching = false;
    bool m_vaultSelected = false;
    bool m_pinnedOnly = false;
    std::optional<QString> m_categoryID;
    bool m_fileCardsHidden = false;
    bool m_syncDetails = false;
    bool m_settings = false;
    bool m_categorySheet = false;
    QString m_categoryName;
    bool m_categoryKeepsItems = true;
    bool m_searchActive = false;

    // A new category is being written: the sheet stays up until then, and a second submission meanwhile (a
    // double click) would only be refused for the name the first one takes.
    bool m_addingCategory = false;
    bool m_sourceRefreshPending = false;
    // What the pending refresh must bring in: the items of clipRowsChanged, or everything.
    PendingClipRows m_pendingRows;

    // What the observer last saw.
    SearchQuery m_observedQuery;
    bool m_observedVault = false;
    bool m_observedHidesFiles = false;
    std::unique_ptr<LibraryOwner> m_owner; // whose library: the account and the pairing
    std::optional<QString> m_observedIdentity;
    std::optional<QString> m_observedPairingKey;

    // Tasks of the content on screen (ended when it leaves the screen) and every other task (ended with the
    // browser).
    TaskScope m_contentTasks;
    TaskScope m_tasks;
};

} // namespace quorvel
