#include "tray/TrayView.h"

#include "account/UserAccount.h"
#include "records/AppPreferences.h"
#include "records/CountedText.h"
#include "store/Library.h"
#include "store/VaultSession.h"
#include "widgets/SearchFilters.h"

namespace quorvel {

TrayView::TrayView(StoreParts& store, TrayActions actions, TrayEnvironment environment, QObject* parent)
    : LibraryBrowser(store, wiringOf(environment, true), parent), m_actions(std::move(actions)),
      m_environment(std::move(environment))
{
    QObject::connect(&m_searchModel, &TraySearchModel::rowsChanged, this, &TrayView::onRowsChanged);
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

void TrayView::setItemTitle(const QString& title)
{
    assignField(*this, m_itemTitle, title, &TrayView::sheetTextChanged);
}

void TrayView::setTrayFocused(bool focused)
{
    assignField(*this, m_trayFocused, focused, &TrayView::focusChanged);
}

// --- Derived values ---------------------------------------------------------------------------------------

QList<TrayHistoryEntry> TrayView::historyRows() const
{
    return lockedVaultShown() ? QList<TrayHistoryEntry>() : m_searchModel.rows();
}

QList<Clip> TrayView::items() const
{
    return clipRows();
}

QList<FileCardContent> TrayView::visibleFiles() const
{
    return fileRows();
}

TrayView::Region TrayView::region() const
{
    if (lockedVaultShown()) {
        return Region::LockedVault;
    }
    return items().isEmpty() && visibleFiles().isEmpty() ? Region::Empty : Region::Strip;
}

TrayEmptyState TrayView::emptyState() const
{
    TrayEmptyState state;
    state.symbol = m_pinnedOnly ? QStringLiteral("pin") : QStringLiteral("doc.on.clipboard");
    state.title = emptyTitle(QStringLiteral("Pin useful items to keep them close"),
                             QStringLiteral("Copy something to start your history"));
    state.offersSignIn = !m_store.library().pairing().has_value();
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
         m_store.vault().unlocked() ? QStringLiteral("lock.open.fill") : QStringLiteral("lock.fill"),
         m_vaultSelected,
         {}},
    };
    if (m_vaultSelected && m_store.vault().unlocked()) {
        tabs.append({Kind::Lock, QStringLiteral("Lock"), {}, false, {}});
    }
    for (const Clip& category : m_store.library().categories()) {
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

QString TrayView::activeFilters() const
{
    QStringList parts;
    if (SearchFilters::isFiltered(m_searchKind, 0)) {
        parts.append(m_searchKind);
    }
    if (m_searchDays != 0) {
        QString age = QStringLiteral("Last %1 days").arg(m_searchDays);
        for (const auto& [days, title] : SearchFilters::ages()) {
            if (days == m_searchDays) {
                age = title;
            }
        }
        parts.append(age);
    }
    if (!m_searchVisible && !m_search.isEmpty()) {
        parts.append(QStringLiteral("“%1”").arg(m_search));
    }
    return parts.join(QStringLiteral(" · "));
}

QString TrayView::pauseTitle() const
{
    return m_store.library().paused() ? QStringLiteral("Resume capture and sync")
                                      : QStringLiteral("Pause capture and sync");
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
    return preference(AppPreferences::directPasteEnabled);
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
    beginShowing();
    if (m_fileCards) {
        m_contentTasks.spawn(refreshFileCards(m_fileCards, m_sleep));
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
    endShowing();
    m_accountTask.cancelAll();
    m_searchModel.setLive(false);
}

bool TrayView::surfaceSheetOpen() const
{
    // The collection composer is not in the list: the alert shows over it.
    return m_renaming || m_scanFindings;
}

void TrayView::vaultWasLocked()
{
    const bool sheetClosed = assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged);
    setItemTitle(QString());
    assignField(*this, m_selected, std::optional<QString>(), &TrayView::selectionChanged);
    if (sheetClosed) {
        emit alertChanged();
    }
}

void TrayView::libraryAccountChanged()
{
    if (m_searchActive) {
        startAccountRefresh();
    }
}

void TrayView::categoryCreated()
{
    setCategoryName(QString());
    assignField(*this, m_selected, std::optional<QString>(), &TrayView::selectionChanged);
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

void TrayView::startAccountRefresh()
{
    m_accountTask.cancelAll();
    if (m_fileCards) {
        m_accountTask.spawn(refreshFileCards(m_fileCards, {}));
    }
}

} // namespace quorvel
