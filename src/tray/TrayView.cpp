#include "tray/TrayView.h"

#include "account/UserAccount.h"
#include "records/CountedText.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "tray/StoreTasks.h"
#include "tray/TrayFileCards.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorvel {

TrayView::TrayView(ClipboardStore& store, TrayActions actions, TrayEnvironment environment, QObject* parent)
    : QObject(parent), m_store(store), m_actions(std::move(actions)), m_environment(std::move(environment)),
      m_account(m_environment.account), m_fileCards(m_environment.fileCards),
      m_searchModel(m_environment.searchDelay)
{
    if (!m_environment.sleep) {
        m_environment.sleep = sleepFor;
    }
    if (!m_environment.preference) {
        // The store's own preferences: the panel reads the switches the program gave the library.
        m_environment.preference = [store = QPointer<ClipboardStore>(&m_store)](const QString& key,
                                                                                bool fallback) {
            return store ? store->preferenceEnabled(key, fallback) : fallback;
        };
    }
    m_observedQuery = searchQuery();
    m_owner = std::make_unique<LibraryOwner>(m_store, m_account);
    m_observedIdentity = identityId();
    m_observedPairingKey = pairingKey();

    for (auto signal : {&ClipboardStore::vaultClipsChanged, &ClipboardStore::categoriesChanged}) {
        QObject::connect(&m_store, signal, this, &TrayView::scheduleSourceRefresh);
    }
    QObject::connect(&m_store, &ClipboardStore::clipRowsChanged, this, &TrayView::onClipRowsChanged);
    QObject::connect(&m_store, &ClipboardStore::vaultUnlockedChanged, this,
                     &TrayView::onVaultUnlockedChanged);
    QObject::connect(m_owner.get(), &LibraryOwner::libraryKeyChanged, this, &TrayView::onPairingChanged);
    QObject::connect(m_owner.get(), &LibraryOwner::accountChanged, this, &TrayView::onIdentityChanged);
    QObject::connect(&m_store, &ClipboardStore::errorChanged, this, &TrayView::alertChanged);
    QObject::connect(&m_searchModel, &TraySearchModel::rowsChanged, this, &TrayView::onRowsChanged);
    if (m_fileCards) {
        QObject::connect(m_fileCards, &TrayFileCards::cardsChanged, this, &TrayView::scheduleSourceRefresh);
    }
    if (m_account) {
        // A verified link that waits for a password or the recovery code opens Settings whether or not the
        // panel is on screen: the link was opened from elsewhere and nothing else would answer it.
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
    // The model follows the library from now on, on screen or not, so that showing only runs the query;
    // off screen it runs none.
    m_searchModel.setLive(false);
    scheduleSourceRefresh();
}

TrayView::~TrayView() = default;

QIcon TrayView::applicationIcon(const QString& applicationId) const
{
    return m_environment.applicationIcon ? m_environment.applicationIcon(applicationId) : QIcon();
}

// --- Setters of the widgets -------------------------------------------------------------------------------

void TrayView::setSearch(const QString& text)
{
    assignField(*this, m_search, text, &TrayView::searchChanged);
    observe();
}

void TrayView::setSearchKind(const QString& kind)
{
    assignField(*this, m_searchKind, kind, &TrayView::filtersChanged);
    observe();
}

void TrayView::setSearchDays(int days)
{
    assignField(*this, m_searchDays, days, &TrayView::filtersChanged);
    observe();
}

void TrayView::setSyncDetails(bool shown)
{
    assignField(*this, m_syncDetails, shown, &TrayView::sheetsChanged);
    emit alertChanged();
}

void TrayView::setItemTitle(const QString& title)
{
    assignField(*this, m_itemTitle, title, &TrayView::sheetTextChanged);
}

void TrayView::setCategoryName(const QString& name)
{
    assignField(*this, m_categoryName, name, &TrayView::sheetTextChanged);
}

void TrayView::setCategoryKeepsItems(bool keep)
{
    assignField(*this, m_categoryKeepsItems, keep, &TrayView::sheetTextChanged);
}

void TrayView::setSearching(bool focused)
{
    assignField(*this, m_searching, focused, &TrayView::focusChanged);
}

void TrayView::setTrayFocused(bool focused)
{
    assignField(*this, m_trayFocused, focused, &TrayView::focusChanged);
}

// --- Derived values ---------------------------------------------------------------------------------------

SearchQuery TrayView::searchQuery() const
{
    return SearchQuery{.text = m_search,
                       .kind = m_searchKind,
                       .days = m_searchDays,
                       .pinnedOnly = m_pinnedOnly,
                       .categoryID = m_categoryID,
                       .includeOCR = true};
}

QList<TrayHistoryEntry> TrayView::historyRows() const
{
    if (m_vaultSelected && !m_store.vaultUnlocked()) {
        return {};
    }
    return m_searchModel.rows();
}

QList<Clip> TrayView::items() const
{
    QList<Clip> clips;
    for (const TrayHistoryEntry& row : historyRows()) {
        if (row.isClip()) {
            clips.append(row.clip());
        }
    }
    return clips;
}

QList<TrayFile> TrayView::visibleFiles() const
{
    QList<TrayFile> files;
    if (m_vaultSelected || m_pinnedOnly || m_categoryID) {
        return files;
    }
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isFile()) {
            files.append(row.file());
        }
    }
    return files;
}

TrayView::Region TrayView::region() const
{
    if (m_vaultSelected && !m_store.vaultUnlocked()) {
        return Region::LockedVault;
    }
    return items().isEmpty() && visibleFiles().isEmpty() ? Region::Empty : Region::Strip;
}

TrayEmptyState TrayView::emptyState() const
{
    TrayEmptyState state;
    state.symbol = m_pinnedOnly ? QStringLiteral("pin") : QStringLiteral("doc.on.clipboard");
    if (m_searchModel.busy()) {
        state.title = QStringLiteral("Preparing search…");
    } else if (!m_search.isEmpty()) {
        state.title = QStringLiteral("No matching items");
    } else if (m_pinnedOnly) {
        state.title = QStringLiteral("Pin useful items to keep them close");
    } else {
        state.title = QStringLiteral("Copy something to start your history");
    }
    state.offersSignIn = !m_store.pairing().has_value();
    return state;
}

QList<TrayTab> TrayView::tabs() const
{
    using Kind = TrayTab::Kind;
    QList<TrayTab> tabs{
        {Kind::Clipboard,
         QStringLiteral("Clipboard"),
         QStringLiteral("clock.arrow.circlepath"),
         !m_pinnedOnly && !m_vaultSelected,
         {}},
        {Kind::Useful,
         QStringLiteral("Useful"),
         QStringLiteral("pin.fill"),
         m_pinnedOnly && !m_categoryID && !m_vaultSelected,
         {}},
        {Kind::Vault,
         QStringLiteral("Vault"),
         m_store.vaultUnlocked() ? QStringLiteral("lock.open.fill") : QStringLiteral("lock.fill"),
         m_vaultSelected,
         {}},
    };
    if (m_vaultSelected && m_store.vaultUnlocked()) {
        tabs.append({Kind::Lock, QStringLiteral("Lock"), {}, false, {}});
    }
    for (const Clip& category : m_store.categories()) {
        tabs.append({Kind::Category, category.text, QStringLiteral("folder"),
                     m_categoryID == category.id && !m_vaultSelected, category.id});
    }
    return tabs;
}

QStringList TrayView::retentionTitles(const Clip& category)
{
    const bool keeps = category.keepForever.value_or(true);
    const QString tick = QStringLiteral("✓ ");
    return {(keeps ? QString() : tick) + QStringLiteral("Remove oldest when full"),
            (keeps ? tick : QString()) + QStringLiteral("Keep indefinitely")};
}

QString TrayView::accountLine() const
{
    if (m_account && m_account->identity()) {
        return m_account->identity()->email;
    }
    return QStringLiteral("Local clipboard");
}

QString TrayView::statusLine() const
{
    return m_store.paused() ? QStringLiteral("Paused") : m_store.status();
}

QString TrayView::pauseTitle() const
{
    return m_store.paused() ? QStringLiteral("Resume capture and sync")
                            : QStringLiteral("Pause capture and sync");
}

std::optional<QString> TrayView::alertText() const
{
    // The collection composer is not in the list: the alert shows over it.
    if (m_settings || m_syncDetails || m_categorySheet || m_renaming || m_scanFindings) {
        return std::nullopt;
    }
    return m_store.error();
}

bool TrayView::keysEnabled() const
{
    return !m_settings && !m_syncDetails && !m_categorySheet && !m_renaming && !m_collectionComposer;
}

bool TrayView::copyShortcutEnabled() const
{
    if (m_searchModel.busy() || m_searching || !keysEnabled() || !m_selected) {
        return false;
    }
    for (const TrayHistoryEntry& row : historyRows()) {
        if (row.itemId() == *m_selected) {
            return true;
        }
    }
    return false;
}

bool TrayView::directPasteEnabled() const
{
    return m_environment.preference(QStringLiteral("directPasteEnabled"), false);
}

bool TrayView::quickActionsEnabled() const
{
    return m_environment.preference(QStringLiteral("pref.quickActions"), true);
}

QString TrayView::showMoreTitle() const
{
    return QStringLiteral("Show more (%1 results)").arg(m_searchModel.total());
}

QString TrayView::scanTitle(int findings)
{
    return countedText(findings, QStringLiteral("%1 item looks like a credential"),
                       QStringLiteral("%1 items look like credentials"));
}

QString TrayView::scanMoveTitle() const
{
    return m_scanWorking ? QStringLiteral("Moving…")
                         : QStringLiteral("Move %1 to Vault").arg(m_scanSelection.size());
}

// --- Presence on screen and the source refresh -------------------------------------------------------------

void TrayView::show()
{
    m_searchActive = true;
    // The hooks react to changes made while the content is shown, not to the values it is shown with.
    m_observedQuery = searchQuery();
    m_observedVault = m_vaultSelected;
    m_observedIdentity = identityId();
    m_observedPairingKey = pairingKey();

    m_contentTasks.spawn(store_tasks::indexImages(QPointer<ClipboardStore>(&m_store)));
    if (m_fileCards) {
        m_contentTasks.spawn(refreshLoop(m_fileCards, m_environment.sleep));
    }
    startAccountRefresh();

    // The model kept following the source while hidden: the kept rows show at once, and only the query
    // runs again (a pending refresh that changes the source supersedes it with its own).
    m_searchModel.setLive(true);
    m_searchModel.search(searchQuery(), false);
    m_selectionChosen = false;
    const QList<TrayHistoryEntry> rows = historyRows();
    assignField(*this, m_selected,
                rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.first().itemId()),
                &TrayView::selectionChanged);
    setTrayFocused(true);
}

void TrayView::hide()
{
    m_searchActive = false;
    m_contentTasks.cancelAll();
    m_accountTask.cancelAll();
    m_searchModel.setLive(false);
}

void TrayView::scheduleSourceRefresh()
{
    m_pendingRows.all = true;
    queueRefresh();
}

void TrayView::queueRefresh()
{
    if (m_sourceRefreshPending) {
        return;
    }
    m_sourceRefreshPending = true;
    QMetaObject::invokeMethod(this, &TrayView::refreshSource, Qt::QueuedConnection);
}

void TrayView::onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                                 const QStringList& changed)
{
    m_pendingRows.add(inserted, removed, changed);
    queueRefresh();
}

void TrayView::refreshSource()
{
    m_sourceRefreshPending = false;
    const PendingClipRows pending = std::exchange(m_pendingRows, PendingClipRows{.all = false});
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
    if (!m_vaultSelected && !m_pinnedOnly && !m_categoryID && m_fileCards) {
        files = m_fileCards->cards();
    }
    m_searchModel.setSource(clips, files, m_store.categories(), searchQuery());
}

// What the search observer does after every change of the view state: a new query searches after the typing
// pause (and feeds the source again when the pinned or category filter changed, which decides whether file
// cards are in it); another Vault choice empties the model first.
void TrayView::observe()
{
    const SearchQuery query = searchQuery();
    if (!(query == m_observedQuery)) {
        const SearchQuery old = std::exchange(m_observedQuery, query);
        if (m_searchActive) {
            m_searchModel.search(query, true);
        }
        if (old.pinnedOnly != query.pinnedOnly || old.categoryID != query.categoryID) {
            scheduleSourceRefresh();
        }
    }
    if (m_vaultSelected != m_observedVault) {
        m_observedVault = m_vaultSelected;
        m_searchModel.reset();
        scheduleSourceRefresh();
    }
}

void TrayView::onIdentityChanged()
{
    const auto id = identityId();
    if (id == m_observedIdentity) {
        return;
    }
    m_observedIdentity = id;
    m_searchModel.reset();
    scheduleSourceRefresh();
    if (m_searchActive) {
        startAccountRefresh();
    }
}

void TrayView::onPairingChanged()
{
    const auto key = pairingKey();
    if (key == m_observedPairingKey) {
        return;
    }
    m_observedPairingKey = key;
    m_searchModel.reset();
    scheduleSourceRefresh();
}

void TrayView::onVaultUnlockedChanged()
{
    if (!m_store.vaultUnlocked()) {
        m_searchModel.reset();
        const bool sheetClosed =
            assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged);
        setItemTitle(QString());
        assignField(*this, m_search, QString(), &TrayView::searchChanged);
        assignField(*this, m_selected, std::optional<QString>(), &TrayView::selectionChanged);
        if (sheetClosed) {
            emit alertChanged();
        }
        // The cleared search text is the query from now on, without a further search of its own: the
        // refresh below feeds an emptied model, which searches anyway.
        m_observedQuery = searchQuery();
    }
    emit viewChanged();
    scheduleSourceRefresh();
}

void TrayView::onRowsChanged()
{
    QStringList ids;
    const QList<TrayHistoryEntry> rows = historyRows();
    ids.reserve(rows.size());
    for (const TrayHistoryEntry& row : rows) {
        ids.append(row.itemId());
    }
    emit rowsChanged();
    if (ids == m_rowIds) {
        return;
    }
    m_rowIds = ids;
    if (m_selectionChosen && m_selected && ids.contains(*m_selected)) {
        return;
    }
    assignField(*this, m_selected, ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()),
                &TrayView::selectionChanged);
}

std::optional<QString> TrayView::identityId() const
{
    return m_owner->currentAccountID();
}

std::optional<QString> TrayView::pairingKey() const
{
    return m_owner->currentLibraryKey();
}

void TrayView::startAccountRefresh()
{
    m_accountTask.cancelAll();
    if (m_fileCards) {
        m_accountTask.spawn(refreshOnce(m_fileCards));
    }
}

Task<void> TrayView::refreshOnce(QPointer<TrayFileCards> cards)
{
    if (cards && !isCancelled()) {
        co_await cards->refresh();
    }
}

Task<void> TrayView::refreshLoop(QPointer<TrayFileCards> cards,
                                 std::function<Task<void>(std::chrono::milliseconds)> sleep)
{
    while (cards && !isCancelled()) {
        co_await cards->refresh();
        co_await sleep(std::chrono::seconds(15));
    }
}

void TrayView::requestSettings()
{
    assignField(*this, m_settings, true, &TrayView::sheetsChanged);
    if (m_environment.showSettings) {
        m_environment.showSettings();
    }
    assignField(*this, m_settings, false, &TrayView::sheetsChanged);
}

} // namespace quorvel
