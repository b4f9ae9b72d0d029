/*
 * Holds the state of the library screen and ties the browser, the store and the thumbnail cache
 * together through signals. The browser supplies rows, which are filtered here by section and
 * Vault lock before the grid sees them. Showing the screen starts the browsing and the file-card
 * loop; hiding it ends both and resets the search. Refreshes run as coroutines that may outlast a
 * suspension, so they reach the view through guarded pointers afterwards.
 */
#include "library/LibraryView.h"

#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "store/Library.h"
#include "store/SyncEngine.h"
#include "store/SyncState.h"
#include "store/VaultSession.h"
#include "tray/ThumbnailCache.h"

#include <QUuid>

namespace quorvel {

namespace {

QString freshScope()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Members are built in declaration order, which matters here: the browser's wiring reads
// `m_environment`, and `m_thumbnails` may refer to the cache that `m_ownThumbnails` has just
// created. A cache handed in by the host must outlive this view.
LibraryView::LibraryView(StoreParts& store, LibraryEnvironment environment, QObject* parent)
    : QObject(parent), m_store(store), m_environment(std::move(environment)),
      m_browser(store, LibraryBrowser::wiringOf(m_environment, false, postingLimit)),
      m_ownThumbnails(m_environment.thumbnails
                          ? nullptr
                          : std::make_unique<ThumbnailCache>(ThumbnailCache::libraryLimits)),
      m_thumbnails(m_environment.thumbnails ? *m_environment.thumbnails : *m_ownThumbnails),
      m_thumbnailScope(freshScope())
{
    // Records the starting ids, so that the first `categoriesChanged` is compared with what the
    // store held at construction.
    for (const Clip& category : m_store.library().categories()) {
        m_observedCategoryIds.append(category.id);
    }
    QObject::connect(&m_browser, &LibraryBrowser::searchReset, this, &LibraryView::onSearchReset);
    // The grid depends on selection mode and the section as well as on the rows.
    QObject::connect(&m_browser, &LibraryBrowser::browsingChanged, this, &LibraryView::rowsChanged);
    QObject::connect(&m_browser, &LibraryBrowser::vaultLocked, this, &LibraryView::onVaultLocked);
    QObject::connect(&m_browser, &LibraryBrowser::accountChanged, this, &LibraryView::startRefreshLoop);
    QObject::connect(&m_browser, &LibraryBrowser::libraryKeyChanged, this, &LibraryView::viewChanged);
    QObject::connect(&m_store.library(), &Library::categoriesChanged, this,
                     &LibraryView::onCategoriesChanged);
    // After the browser's own reaction: the grid depends on the lock as well as on the rows.
    QObject::connect(&m_store.vault(), &VaultSession::unlockedChanged, this, &LibraryView::rowsChanged);
    QObject::connect(&m_thumbnails, &ThumbnailCache::decoded, this, &LibraryView::thumbnailChanged);
    // A finished sync may bring other file cards, so they are fetched once more, apart from the
    // refresh loop and without restarting it.
    QObject::connect(&m_store.library(), &Library::lastSyncedChanged, this, [this] {
        if (m_browser.fileCards()) {
            m_tasks.spawn(m_browser.refreshFileCards(false));
        }
    });
    QObject::connect(&m_browser.searchModel(), &TraySearchModel::rowsChanged, this,
                     &LibraryView::rowsChanged);
    QObject::connect(&m_browser.searchModel(), &TraySearchModel::busyChanged, this,
                     &LibraryView::rowsChanged);
}

// Defined here because the header only forward-declares `ThumbnailCache`, and destroying the
// `unique_ptr` needs the complete type.
LibraryView::~LibraryView() = default;

// --- Derived values ---------------------------------------------------------------------------------------

QList<Clip> LibraryView::filtered() const
{
    return m_browser.clipRows();
}

QList<FileCardContent> LibraryView::fileItems() const
{
    return m_browser.fileRows();
}

QList<TrayHistoryEntry> LibraryView::gridRows() const
{
    QList<TrayHistoryEntry> rows;
    const bool clips = !m_browser.lockedVaultShown();
    const bool files = m_browser.filesShown();
    for (const TrayHistoryEntry& row : m_browser.searchModel().rows()) {
        // Each kind of row has its own condition: a locked Vault hides the history items, while
        // file cards follow `filesShown`. Skipping rows keeps the order of the search.
        if (row.isClip() ? clips : files) {
            rows.append(row);
        }
    }
    return rows;
}

LibraryView::Content LibraryView::content() const
{
    // The lock is tested first, so a locked Vault is reported as such and not as an empty section.
    if (m_browser.lockedVaultShown()) {
        return Content::LockedVault;
    }
    return gridRows().isEmpty() ? Content::Empty : Content::Grid;
}

LibraryEmptyState LibraryView::emptyState() const
{
    LibraryEmptyState state;
    state.symbol = m_browser.pinnedOnly() ? QStringLiteral("folder") : QStringLiteral("doc.on.clipboard");
    state.title = m_browser.emptyTitle(QStringLiteral("Save useful items here"),
                                       QStringLiteral("Your clipboard, everywhere"));
    // The other caption pointed at a paste control this window does not have.
    if (m_browser.pinnedOnly()) {
        state.caption = QStringLiteral("Pin an item or move it into this category.");
    }
    // Signing in is offered only while the library has no pairing.
    state.offersSignIn = !m_store.library().pairing().has_value();
    return state;
}

bool LibraryView::hasMore() const
{
    // Counts the search model's rows before filtering, since `gridRows` may hide some that are
    // already loaded. With 50 rows of a total of 120 there is more; with 120 of 120 there is not.
    return m_browser.searchModel().rows().size() < m_browser.searchModel().total();
}

QString LibraryView::cardStatus(const Clip& clip) const
{
    return m_copied == clip.id ? QStringLiteral("Copied") : syncState(m_store.library(), clip);
}

// --- Thumbnails --------------------------------------------------------------------------------------------

std::optional<QImage> LibraryView::thumbnail(const Clip& clip)
{
    // Anything but Ready gives nothing, so the caller has to ask again after `thumbnailChanged`.
    if (!clip.image() || m_thumbnails.state(clip, m_thumbnailScope) != ThumbnailCache::State::Ready) {
        return std::nullopt;
    }
    return m_thumbnails.image(clip, m_thumbnailScope);
}

// --- Presence on screen and the source refresh -------------------------------------------------------------

void LibraryView::show()
{
    // A repeated call while the search is active changes nothing, so the running refresh loop is
    // not restarted.
    if (m_browser.searchActive()) {
        return;
    }
    // Has to come before `startRefreshLoop`, which starts nothing unless the search is active.
    m_browser.beginShowing();
    startRefreshLoop();
    m_browser.scheduleSourceRefresh();
}

void LibraryView::hide()
{
    m_browser.endShowing();
    // Only the loop is cancelled; a pull-to-refresh started from `refresh` belongs to `m_tasks`
    // and keeps running.
    m_refreshLoop.cancelAll();
    resetSearch();
}

void LibraryView::resetSearch()
{
    m_browser.resetSearch();
}

// The shown thumbnails belong to the rows that were dropped.
void LibraryView::onSearchReset()
{
    // A new scope changes the key of every thumbnail, so a picture requested under the old one no
    // longer matches.
    m_thumbnailScope = freshScope();
    m_thumbnails.clear();
}

void LibraryView::onVaultLocked()
{
    // Neither the selection nor the "Copied" mark may go on pointing at items of a Vault that is
    // now locked.
    endSelection();
    assignField(*this, m_copied, std::optional<QString>(), &LibraryView::copiedChanged);
}

// A chosen category that disappears (deleted here or on another device) is forgotten; nothing else changes.
void LibraryView::onCategoriesChanged()
{
    QStringList ids;
    for (const Clip& category : m_store.library().categories()) {
        ids.append(category.id);
    }
    // Compares ids in order, so a reordering counts as a change but a new title does not. If the
    // ids go from a, b to a while b is chosen, b is forgotten.
    if (ids != m_observedCategoryIds) {
        m_observedCategoryIds = ids;
        if (m_browser.categoryID() && !ids.contains(*m_browser.categoryID())) {
            m_browser.forgetCategory();
        }
    }
    // Sent even when the ids are the same, because a category's other details may have changed.
    emit viewChanged();
}

// --- File cards and pull-to-refresh
// --------------------------------------------------------------------------

void LibraryView::startRefreshLoop()
{
    // Cancelling first keeps a restart, from `show` or an account change, from adding a second
    // loop. With no file cards or an inactive search, the old loop just ends.
    m_refreshLoop.cancelAll();
    if (m_browser.fileCards() && m_browser.searchActive()) {
        m_refreshLoop.spawn(m_browser.refreshFileCards(true));
    }
}

void LibraryView::refresh()
{
    // A request made while a refresh is running is dropped, not queued.
    if (m_refreshing) {
        return;
    }
    m_tasks.spawn(runRefresh(QPointer<LibraryView>(this)));
}

// Static and given a guarded pointer, because the view may be destroyed while the refresh is
// suspended. The pointer is therefore tested at the start and again after the wait.
Task<void> LibraryView::runRefresh(QPointer<LibraryView> view)
{
    if (!view) {
        co_return;
    }
    view->m_refreshing = true;
    emit view->refreshingChanged();
    try {
        co_await view->refreshNow();
    } catch (const CancellationError&) {
        // The screen went away; nothing is left to show.
    }
    // Reached after a cancellation too, so the busy flag is cleared and the next `refresh` is let
    // through.
    if (view) {
        view->m_refreshing = false;
        emit view->refreshingChanged();
    }
}

Task<void> LibraryView::refreshNow()
{
    // With the preference off, neither the sync nor the file-card refresh takes place.
    if (!m_browser.enabled(AppPreferences::pullToSync)) {
        co_return;
    }
    // Lives in the coroutine's own frame, so it can still tell after the sync whether the view
    // exists; members must not be touched before that test.
    QPointer<LibraryView> self(this);
    // The pass is the store's own, so leaving the screen mid-pass does not cut it short.
    co_await m_store.owned(m_store.sync().sync(false));
    if (self && self->browser().fileCards()) {
        QPointer<TrayFileCards> cards = self->browser().fileCards();
        co_await cards->refresh();
    }
}

} // namespace quorvel
