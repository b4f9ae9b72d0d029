#include "library/LibraryView.h"

#include "account/UserAccount.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "tray/StoreTasks.h"
#include "tray/ThumbnailCache.h"

#include <QMetaObject>
#include <QUuid>

namespace quorvel {

namespace {

QString freshScope()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

LibraryView::LibraryView(ClipboardStore& store, LibraryEnvironment environment, QObject* parent)
    : QObject(parent), m_store(store), m_environment(std::move(environment)),
      m_account(m_environment.account), m_fileCards(m_environment.fileCards),
      m_ownThumbnails(m_environment.thumbnails
                          ? nullptr
                          : std::make_unique<ThumbnailCache>(ThumbnailCache::libraryLimits)),
      m_thumbnails(m_environment.thumbnails ? *m_environment.thumbnails : *m_ownThumbnails),
      m_searchModel(m_environment.searchDelay, postingLimit), m_thumbnailScope(freshScope())
{
    if (!m_environment.sleep) {
        m_environment.sleep = sleepFor;
    }
    if (!m_environment.preference) {
        m_environment.preference = [store = QPointer<ClipboardStore>(&m_store)](const QString& key,
                                                                                bool fallback) {
            return store ? store->preferenceEnabled(key, fallback) : fallback;
        };
    }
    m_observedQuery = searchQuery();
    m_owner = std::make_unique<LibraryOwner>(m_store, m_account);
    m_observedIdentity = identityId();
    m_observedPairingKey = pairingKey();
    for (const Clip& category : m_store.categories()) {
        m_observedCategoryIds.append(category.id);
    }

    QObject::connect(&m_store, &ClipboardStore::vaultClipsChanged, this, &LibraryView::scheduleSourceRefresh);
    QObject::connect(&m_store, &ClipboardStore::clipRowsChanged, this, &LibraryView::onClipRowsChanged);
    QObject::connect(&m_store, &ClipboardStore::categoriesChanged, this, &LibraryView::onCategoriesChanged);
    QObject::connect(&m_store, &ClipboardStore::vaultUnlockedChanged, this,
                     &LibraryView::onVaultUnlockedChanged);
    QObject::connect(m_owner.get(), &LibraryOwner::libraryKeyChanged, this, &LibraryView::onPairingChanged);
    QObject::connect(m_owner.get(), &LibraryOwner::accountChanged, this, &LibraryView::onIdentityChanged);
    QObject::connect(&m_store, &ClipboardStore::errorChanged, this, &LibraryView::alertChanged);
    QObject::connect(&m_thumbnails, &ThumbnailCache::decoded, this, &LibraryView::thumbnailChanged);
    QObject::connect(&m_store, &ClipboardStore::lastSyncedChanged, this, [this] {
        if (m_fileCards) {
            m_tasks.spawn(refreshLoop(m_fileCards, {}));
        }
    });
    QObject::connect(&m_searchModel, &TraySearchModel::rowsChanged, this, &LibraryView::rowsChanged);
    QObject::connect(&m_searchModel, &TraySearchModel::busyChanged, this, &LibraryView::rowsChanged);
    if (m_fileCards) {
        QObject::connect(m_fileCards, &TrayFileCards::cardsChanged, this,
                         &LibraryView::scheduleSourceRefresh);
    }
    if (m_account) {
        QObject::connect(m_account, &UserAccount::emailLinkNeedsVaultPasswordChanged, this, [this] {
            if (m_account->emailLinkNeedsVaultPassword()) {
                requestSettings();
            }
        });
        QObject::connect(m_account, &UserAccount::passwordResetNeedsRecoveryCodeChanged, this, [this] {
            if (m_account->passwordResetNeedsRecoveryCode()) {
                requestSettings();
            }
        });
    }
}

LibraryView::~LibraryView() = default;

// --- Setters of the widgets -------------------------------------------------------------------------------

void LibraryView::setSearch(const QString& text)
{
    assignField(*this, m_search, text, &LibraryView::searchChanged);
    observe();
}

void LibraryView::setSearchKind(const QString& kind)
{
    assignField(*this, m_searchKind, kind, &LibraryView::filtersChanged);
    observe();
}

void LibraryView::setSearchDays(int days)
{
    assignField(*this, m_searchDays, days, &LibraryView::filtersChanged);
    observe();
}

void LibraryView::setSearching(bool focused)
{
    assignField(*this, m_searching, focused, &LibraryView::focusChanged);
}

void LibraryView::setSyncDetails(bool shown)
{
    assignField(*this, m_syncDetails, shown, &LibraryView::sheetsChanged);
    emit alertChanged();
}

void LibraryView::setCategoryName(const QString& name)
{
    assignField(*this, m_categoryName, name, &LibraryView::sheetTextChanged);
}

void LibraryView::setCategoryKeepsItems(bool keep)
{
    assignField(*this, m_categoryKeepsItems, keep, &LibraryView::sheetTextChanged);
}

// --- Derived values ---------------------------------------------------------------------------------------

SearchQuery LibraryView::searchQuery() const
{
    return SearchQuery{.text = m_search,
                       .kind = m_searchKind,
                       .days = m_searchDays,
                       .pinnedOnly = m_pinnedOnly,
                       .categoryID = m_categoryID,
                       .includeOCR = true};
}

QList<Clip> LibraryView::filtered() const
{
    QList<Clip> clips;
    if (m_vaultSelected && !m_store.vaultUnlocked()) {
        return clips;
    }
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isClip()) {
            clips.append(row.clip());
        }
    }
    return clips;
}

QList<TrayFile> LibraryView::fileItems() const
{
    QList<TrayFile> files;
    if (m_vaultSelected || m_pinnedOnly || m_selecting || m_categoryID) {
        return files;
    }
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isFile()) {
            files.append(row.file());
        }
    }
    return files;
}

QList<TrayHistoryEntry> LibraryView::gridRows() const
{
    QList<TrayHistoryEntry> rows;
    const bool clips = !(m_vaultSelected && !m_store.vaultUnlocked());
    const bool files = !(m_vaultSelected || m_pinnedOnly || m_selecting || m_categoryID);
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isClip() ? clips : files) {
            rows.append(row);
        }
    }
    return rows;
}

LibraryView::Content LibraryView::content() const
{
    if (m_vaultSelected && !m_store.vaultUnlocked()) {
        return Content::LockedVault;
    }
    return gridRows().isEmpty() ? Content::Empty : Content::Grid;
}

LibraryEmptyState LibraryView::emptyState() const
{
    LibraryEmptyState state;
    state.symbol = m_pinnedOnly ? QStringLiteral("folder") : QStringLiteral("doc.on.clipboard");
    if (m_searchModel.busy()) {
        state.title = QStringLiteral("Preparing search…");
    } else if (!m_search.isEmpty()) {
        state.title = QStringLiteral("No matching items");
    } else if (m_pinnedOnly) {
        state.title = QStringLiteral("Save useful items here");
    } else {
        state.title = QStringLiteral("Your clipboard, everywhere");
    }
    // The other caption pointed at a paste control this window does not have.
    if (m_pinnedOnly) {
        state.caption = QStringLiteral("Pin an item or move it into this category.");
    }
    state.offersSignIn = !m_store.pairing().has_value();
    return state;
}

bool LibraryView::hasMore() const
{
    return m_searchModel.rows().size() < m_searchModel.total();
}

QString LibraryView::showMoreTitle() const
{
    return QStringLiteral("Show more (%1 results)").arg(m_searchModel.total());
}

QString LibraryView::cardStatus(const Clip& clip) const
{
    return m_copied == clip.id ? QStringLiteral("Copied") : m_store.syncState(clip);
}

bool LibraryView::quickActionsEnabled() const
{
    return preference(AppPreferences::quickActions);
}

std::optional<QString> LibraryView::alertText() const
{
    if (m_settings || m_syncDetails || m_categorySheet) {
        return std::nullopt;
    }
    return m_store.error();
}

bool LibraryView::preference(const QString& key) const
{
    return m_environment.preference(key, true);
}

std::optional<QString> LibraryView::identityId() const
{
    return m_owner->currentAccountID();
}

std::optional<QString> LibraryView::pairingKey() const
{
    return m_owner->currentLibraryKey();
}

// --- Thumbnails --------------------------------------------------------------------------------------------

std::optional<QImage> LibraryView::thumbnail(const Clip& clip)
{
    if (!clip.image || m_thumbnails.state(clip, m_thumbnailScope) != ThumbnailCache::State::Ready) {
        return std::nullopt;
    }
    return m_thumbnails.image(clip, m_thumbnailScope);
}

// --- Presence on screen and the source refresh -------------------------------------------------------------

void LibraryView::show()
{
    if (m_searchActive) {
        return;
    }
    m_searchActive = true;
    // The hooks react to changes made while the screen is shown, not to the values it is shown with.
    m_observedQuery = searchQuery();
    m_observedVault = m_vaultSelected;
    m_observedSelecting = m_selecting;
    m_observedIdentity = identityId();
    m_observedPairingKey = pairingKey();
    m_contentTasks.spawn(store_tasks::indexImages(QPointer<ClipboardStore>(&m_store)));
    startRefreshLoop();
    scheduleSourceRefresh();
}

void LibraryView::hide()
{
    m_searchActive = false;
    m_contentTasks.cancelAll();
    m_refreshLoop.cancelAll();
    resetSearch();
}

void LibraryView::scheduleSourceRefresh()
{
    m_pendingRows.all = true;
    queueRefresh();
}

void LibraryView::queueRefresh()
{
    if (!m_searchActive || m_sourceRefreshPending) {
        return;
    }
    m_sourceRefreshPending = true;
    QMetaObject::invokeMethod(this, &LibraryView::refreshSource, Qt::QueuedConnection);
}

void LibraryView::onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                                    const QStringList& changed)
{
    if (!m_searchActive) {
        return; // the next show() feeds the whole source
    }
    m_pendingRows.add(inserted, removed, changed);
    queueRefresh();
}

void LibraryView::refreshSource()
{
    m_sourceRefreshPending = false;
    const PendingClipRows pending = std::exchange(m_pendingRows, PendingClipRows{.all = false});
    if (!m_searchActive) {
        return;
    }
    if (!pending.all && !m_vaultSelected &&
        m_searchModel.updateClips(m_store.clips(), pending.changed, pending.removed, searchQuery())) {
        return;
    }
    QList<Clip> clips;
    if (!m_vaultSelected) {
        clips = m_store.clips();
    } else if (m_store.vaultUnlocked()) {
        clips = m_store.vaultClips();
    }
    QList<TrayFile> files;
    if (!m_vaultSelected && !m_pinnedOnly && !m_selecting && !m_categoryID && m_fileCards) {
        files = m_fileCards->cards();
    }
    m_searchModel.setSource(clips, files, m_store.categories(), searchQuery());
}

void LibraryView::resetSearch()
{
    m_searchModel.reset();
    m_thumbnailScope = freshScope();
    m_thumbnails.clear();
}

// What the search observer does after every change of the screen's state: a new query searches after the
// typing pause (and feeds the source again when the pinned or category filter changed, which decides whether
// file cards are in it); selection mode feeds the source again; another Vault choice starts from scratch.
void LibraryView::observe()
{
    const SearchQuery query = searchQuery();
    bool changed = false;
    if (!(query == m_observedQuery)) {
        const SearchQuery old = std::exchange(m_observedQuery, query);
        if (m_searchActive) {
            m_searchModel.search(query, true);
        }
        changed = old.pinnedOnly != query.pinnedOnly || old.categoryID != query.categoryID;
    }
    if (m_selecting != m_observedSelecting) {
        m_observedSelecting = m_selecting;
        changed = true;
    }
    if (m_vaultSelected != m_observedVault) {
        m_observedVault = m_vaultSelected;
        if (m_searchActive) {
            resetSearch();
        }
        changed = true;
    }
    if (changed) {
        scheduleSourceRefresh();
    }
    emit rowsChanged();
}

void LibraryView::onIdentityChanged()
{
    const auto id = identityId();
    if (id == m_observedIdentity) {
        return;
    }
    m_observedIdentity = id;
    if (m_searchActive) {
        resetSearch();
        scheduleSourceRefresh();
        startRefreshLoop();
    }
}

void LibraryView::onPairingChanged()
{
    const auto key = pairingKey();
    if (key == m_observedPairingKey) {
        return;
    }
    m_observedPairingKey = key;
    emit viewChanged();
    if (m_searchActive) {
        resetSearch();
        scheduleSourceRefresh();
    }
}

void LibraryView::onVaultUnlockedChanged()
{
    if (!m_store.vaultUnlocked()) {
        resetSearch();
        assignField(*this, m_search, QString(), &LibraryView::searchChanged);
        endSelection();
        assignField(*this, m_copied, std::optional<QString>(), &LibraryView::copiedChanged);
        // The cleared text is the query from now on, without a search of its own: the refresh below feeds
        // an emptied model, which searches anyway.
        m_observedQuery = searchQuery();
        m_observedSelecting = m_selecting;
    }
    emit viewChanged();
    emit rowsChanged();
    scheduleSourceRefresh();
}

// A chosen category that disappears (deleted here or on another device) is forgotten; nothing else changes.
void LibraryView::onCategoriesChanged()
{
    QStringList ids;
    for (const Clip& category : m_store.categories()) {
        ids.append(category.id);
    }
    if (ids != m_observedCategoryIds) {
        m_observedCategoryIds = ids;
        if (m_categoryID && !ids.contains(*m_categoryID)) {
            assignField(*this, m_categoryID, std::optional<QString>(), &LibraryView::viewChanged);
            observe();
        }
    }
    emit viewChanged();
    scheduleSourceRefresh();
}

// --- File cards and pull-to-refresh
// --------------------------------------------------------------------------

void LibraryView::startRefreshLoop()
{
    m_refreshLoop.cancelAll();
    if (m_fileCards && m_searchActive) {
        m_refreshLoop.spawn(refreshLoop(m_fileCards, m_environment.sleep));
    }
}

// Refreshes the file cards once, or every interval while `sleep` is given, until cancelled.
Task<void> LibraryView::refreshLoop(QPointer<TrayFileCards> cards,
                                    std::function<Task<void>(std::chrono::milliseconds)> sleep)
{
    while (cards && !isCancelled()) {
        co_await cards->refresh();
        if (!sleep) {
            co_return;
        }
        co_await sleep(refreshInterval);
    }
}

void LibraryView::refresh()
{
    if (m_refreshing) {
        return;
    }
    m_tasks.spawn(runRefresh(QPointer<LibraryView>(this)));
}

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
    if (view) {
        view->m_refreshing = false;
        emit view->refreshingChanged();
    }
}

Task<void> LibraryView::refreshNow()
{
    if (!preference(AppPreferences::pullToSync)) {
        co_return;
    }
    QPointer<LibraryView> self(this);
    co_await m_store.sync(false);
    if (self && self->m_fileCards) {
        QPointer<TrayFileCards> cards = self->m_fileCards;
        co_await cards->refresh();
    }
}

} // namespace quorvel
