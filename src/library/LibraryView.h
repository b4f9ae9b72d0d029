#pragma once

#include "filecards/FileCard.h"
#include "filecards/FileCardContent.h"
#include "records/Clip.h"
#include "records/ClipQuickAction.h"
#include "runtime/AssignField.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "search/SearchQuery.h"
#include "store/StoreParts.h"
#include "tray/LibraryBrowser.h"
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
    // The preferences the switches are read from; empty: the store's (the program's).
    std::shared_ptr<const Preferences> preferences;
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

// The full-window library screen as state: the browsing it holds (section, search text and filters, the rows
// of its own search, as the panel holds its own), the pages of rows, multi-selection and the bulk actions,
// the thumbnails, the sheets it opens and every operation of its header, cards and bottom bar. Widgets draw
// it and forward input; nothing here paints. Lives on the main thread; every task it starts ends with it.
class LibraryView : public QObject {
    Q_OBJECT

public:
    // The index of this screen holds at most this many postings; the rest is scanned directly.
    static constexpr int64_t postingLimit = 250'000;
    static constexpr std::chrono::seconds refreshInterval = LibraryBrowser::fileCardRefreshInterval;
    static inline const QString stackMarker = QStringLiteral("stack");

    enum class Content { LockedVault, Empty, Grid };

    explicit LibraryView(StoreParts& store, LibraryEnvironment environment = {}, QObject* parent = nullptr);
    ~LibraryView() override;

    // The browsing it holds: search, section, rows, the "New category" draft, the shared sheets and the
    // store operations of a card. Its widgets read and drive it there, and follow its signals.
    LibraryBrowser& browser() { return m_browser; }
    const LibraryBrowser& browser() const { return m_browser; }
    StoreParts& store() const { return m_store; }

    // --- View state -------------------------------------------------------------------------------------
    const std::optional<QString>& copied() const { return m_copied; }
    bool selecting() const { return m_selecting; }
    const QSet<QString>& selection() const { return m_selection; }
    const QString& thumbnailScope() const { return m_thumbnailScope; }
    bool refreshing() const { return m_refreshing; }

    // --- Derived values ---------------------------------------------------------------------------------
    // The history items among the rows (none while the Vault is chosen and locked).
    QList<Clip> filtered() const;
    // The file cards among the rows; none in the Vault, Useful or a category, or while selecting.
    QList<FileCardContent> fileItems() const;
    // The rows the grid shows, in order: the rows of the search without what `filtered` and `fileItems` hide.
    QList<TrayHistoryEntry> gridRows() const;
    Content content() const;
    LibraryEmptyState emptyState() const;
    bool hasMore() const;
    QString sectionTitle() const;
    QList<LibrarySection> sections() const;
    QString selectionTitle() const;
    bool copyStackShown() const;
    QString pinSelectedTitle() const;
    bool statusShown() const;
    QString selectButtonTitle() const;
    // The chosen category while it still exists.
    std::optional<Clip> selectedCategory() const;
    QList<LibraryMenuEntry> menuEntries() const;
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
    void openVaultFromNotice();
    void dismissFileNotice();
    // A file card's primary button or menu entry (sending and deleting ask first, in the window).
    void fileCardAction(const QString& id, FileCardAction action);
    void cancelFileCard(const QString& id);

    // --- Sections, selection and bulk actions --------------------------------------------------------------
    void selectClipboard();
    void selectUseful();
    void selectCategory(const QString& id);
    void selectVault();
    void closeVault();
    void toggleSelecting();
    void toggleSelected(const QString& id);
    void copyStack();
    void pinSelected();
    void deleteSelected();
    void openCategorySheet();

    // --- Header and toolbar menu
    // ----------------------------------------------------------------------------
    bool filesAvailable() const { return bool(m_environment.showFiles); }
    // Locks the Vault first: the composer must never offer what the Vault holds.
    void shareCollection();
    bool canShareCollection() const { return bool(m_environment.showCollectionComposer); }
    void inbox();

signals:
    // The screen's own (the browsing's changes are the browser's signals): the categories or the library
    // key changed what the sections and the content show.
    void viewChanged();
    void selectionChanged();
    void rowsChanged();
    void copiedChanged();
    void refreshingChanged();
    void thumbnailChanged(const QString& clipId);

private:
    void onSearchReset();
    void onVaultLocked();
    void onCategoriesChanged();
    void startRefreshLoop();
    void chooseHistory(bool pinnedOnly, std::optional<QString> categoryID);
    void endSelection();
    void markCopied(const QString& id);
    // The selected items among the shown rows, in row order.
    QList<Clip> selectedItems() const;

    static Task<void> runRefresh(QPointer<LibraryView> view);

    StoreParts& m_store;
    LibraryEnvironment m_environment;
    LibraryBrowser m_browser;
    std::unique_ptr<ThumbnailCache> m_ownThumbnails; // when the host hands no cache
    ThumbnailCache& m_thumbnails;

    std::optional<QString> m_copied;
    bool m_selecting = false;
    QSet<QString> m_selection;
    QString m_thumbnailScope;
    bool m_refreshing = false;

    // What the change hooks last saw.
    QStringList m_observedCategoryIds;

    // The file-card refresh loop (restarted for another account), and every other task.
    TaskScope m_refreshLoop;
    TaskScope m_tasks;
};

} // namespace quorvel
