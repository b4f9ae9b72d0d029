/*
 * Works out what the tray panel displays and keeps its keyboard selection in step with the rows.
 * The browser member holds search, section and rows, and the store supplies vault, pairing and
 * categories, so titles, tabs, region and filters are computed on request rather than cached here.
 * Changes arrive through the browser's signals, which the constructor connects to handlers that
 * adjust the selection and pass news on to the widgets. Showing the panel starts the refresh tasks
 * and selects the first row; hiding it cancels those tasks.
 */
#include "tray/TrayView.h"

#include "account/UserAccount.h"
#include "records/AppPreferences.h"
#include "records/CountedText.h"
#include "store/Library.h"
#include "store/VaultSession.h"
#include "widgets/SearchFilters.h"

namespace quorvel {

// The browser is wired from m_environment, not from the parameter, which has been moved from by
// then. This depends on m_environment being declared before m_browser in the class, because
// members are initialised in declaration order.
TrayView::TrayView(StoreParts& store, TrayActions actions, TrayEnvironment environment, QObject* parent)
    : QObject(parent), m_store(store), m_actions(std::move(actions)), m_environment(std::move(environment)),
      m_browser(store, LibraryBrowser::wiringOf(m_environment, true))
{
    QObject::connect(&m_browser, &LibraryBrowser::vaultLocked, this, &TrayView::onVaultLocked);
    QObject::connect(&m_browser, &LibraryBrowser::categoryCreated, this, &TrayView::onCategoryCreated);
    // An account change restarts the refresh only while the browser's search is active; show()
    // starts one in any case.
    QObject::connect(&m_browser, &LibraryBrowser::accountChanged, this, [this] {
        if (m_browser.searchActive()) {
            startAccountRefresh();
        }
    });
    QObject::connect(&m_browser.searchModel(), &TraySearchModel::rowsChanged, this, &TrayView::onRowsChanged);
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
    // Rows are withheld while the locked Vault is shown. Selection and the copy shortcut go
    // through this method, so they find nothing to act on behind the lock.
    return m_browser.lockedVaultShown() ? QList<TrayHistoryEntry>() : m_browser.searchModel().rows();
}

QList<Clip> TrayView::items() const
{
    return m_browser.clipRows();
}

QList<FileCardContent> TrayView::visibleFiles() const
{
    return m_browser.fileRows();
}

TrayView::Region TrayView::region() const
{
    // The lock is tested first, so it wins even when clips or file cards exist. After that, a
    // single clip or a single file card is enough for the strip.
    if (m_browser.lockedVaultShown()) {
        return Region::LockedVault;
    }
    return items().isEmpty() && visibleFiles().isEmpty() ? Region::Empty : Region::Strip;
}

TrayEmptyState TrayView::emptyState() const
{
    TrayEmptyState state;
    state.symbol = m_browser.pinnedOnly() ? QStringLiteral("pin") : QStringLiteral("doc.on.clipboard");
    state.title = m_browser.emptyTitle(QStringLiteral("Pin useful items to keep them close"),
                                       QStringLiteral("Copy something to start your history"));
    state.offersSignIn = !m_store.library().pairing().has_value();
    return state;
}

QList<TrayTab> TrayView::tabs() const
{
    using Kind = TrayTab::Kind;
    // The Vault overrides the other sections, so each other tab also tests !vault. With pinnedOnly
    // true, category "c1" chosen and the Vault not selected, Clipboard and Useful are both
    // inactive and only the chip of "c1" is active.
    const bool vault = m_browser.vaultSelected();
    const bool pinned = m_browser.pinnedOnly();
    QList<TrayTab> tabs{
        {Kind::Clipboard,
         QStringLiteral("Clipboard"),
         QStringLiteral("clock.arrow.circlepath"),
         !pinned && !vault,
         {}},
        {Kind::Useful,
         QStringLiteral("Useful"),
         QStringLiteral("pin.fill"),
         pinned && !m_browser.categoryID() && !vault,
         {}},
        {Kind::Vault,
         QStringLiteral("Vault"),
         m_store.vault().unlocked() ? QStringLiteral("lock.open.fill") : QStringLiteral("lock.fill"),
         vault,
         {}},
    };
    // The Lock button exists only while the Vault is both selected and open, and it goes in before
    // the category chips.
    if (vault && m_store.vault().unlocked()) {
        tabs.append({Kind::Lock, QStringLiteral("Lock"), {}, false, {}});
    }
    for (const Clip& category : m_store.library().categories()) {
        tabs.append({Kind::Category, category.text, QStringLiteral("folder"),
                     m_browser.categoryID() == category.id && !vault, category.id});
    }
    return tabs;
}

QStringList TrayView::retentionTitles(const Clip& category)
{
    // A category with no stored choice counts as keeping its items, so the second title gets the
    // tick. Exactly one of the two titles carries it.
    const bool keeps = category.keepForever.value_or(true);
    const QString tick = QStringLiteral("✓ ");
    return {(keeps ? QString() : tick) + QStringLiteral("Remove oldest when full"),
            (keeps ? tick : QString()) + QStringLiteral("Keep indefinitely")};
}

QString TrayView::accountLine() const
{
    if (const UserAccount* account = m_browser.account(); account && account->identity()) {
        return account->identity()->email;
    }
    return QStringLiteral("Local clipboard");
}

QString TrayView::activeFilters() const
{
    QStringList parts;
    // Zero is passed for the age so that this test concerns the kind alone; the age gets its own
    // part below.
    if (SearchFilters::isFiltered(m_browser.searchKind(), 0)) {
        parts.append(m_browser.searchKind());
    }
    if (m_browser.searchDays() != 0) {
        // This wording stands unless ages() lists the same number of days. If 45 is not listed,
        // the part reads "Last 45 days"; with a hidden search for to:me, the whole line becomes:
        // Last 45 days · “to:me”.
        QString age = QStringLiteral("Last %1 days").arg(m_browser.searchDays());
        for (const auto& [days, title] : SearchFilters::ages()) {
            if (days == m_browser.searchDays()) {
                age = title;
            }
        }
        parts.append(age);
    }
    // A visible search field already displays its text, so the text is repeated here only when the
    // field is hidden.
    if (!m_browser.searchVisible() && !m_browser.search().isEmpty()) {
        parts.append(QStringLiteral("“%1”").arg(m_browser.search()));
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
    return !m_browser.settingsRequested() && !m_browser.syncDetails() && !m_browser.categorySheet() &&
           !m_renaming && !m_collectionComposer;
}

bool TrayView::copyShortcutEnabled() const
{
    // A selected id is not enough: the loop below also requires it to be among the current rows,
    // since the selection can name a row that has since gone.
    if (m_browser.searchModel().busy() || m_browser.searching() || !keysEnabled() || !m_selected) {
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
    return m_browser.preference(AppPreferences::directPasteEnabled);
}

QString TrayView::scanTitle(int findings)
{
    return countedText(findings, QStringLiteral("%1 item looks like a credential"),
                       QStringLiteral("%1 items look like credentials"));
}

QString TrayView::scanMoveTitle() const
{
    // The number is that of the ticked findings, so it follows setFindingTicked(): three ticks
    // give "Move 3 to Vault".
    return m_scanWorking ? QStringLiteral("Moving…")
                         : QStringLiteral("Move %1 to Vault").arg(m_scanSelection.size());
}

// --- Presence on screen and the source refresh -------------------------------------------------------------

void TrayView::show()
{
    m_browser.beginShowing();
    // File cards are optional, so a panel without them starts no loop. This task has its own
    // scope, which lets startAccountRefresh() cancel and replace the account's task without
    // stopping this one.
    if (m_browser.fileCards()) {
        m_refreshLoop.spawn(m_browser.refreshFileCards(true));
    }
    startAccountRefresh();
    // Clearing this lets onRowsChanged() move the selection to the new first row when rows arrive
    // after the panel has appeared.
    m_selectionChosen = false;
    const QList<TrayHistoryEntry> rows = historyRows();
    assignField(*this, m_selected,
                rows.isEmpty() ? std::nullopt : std::optional<QString>(rows.first().itemId()),
                &TrayView::selectionChanged);
    setTrayFocused(true);
}

void TrayView::hide()
{
    // Only the two refresh scopes are cancelled. Work in m_tasks, such as a rename or a move to
    // the Vault, carries on while the panel is hidden.
    m_browser.endShowing();
    m_refreshLoop.cancelAll();
    m_accountTask.cancelAll();
}

std::optional<QString> TrayView::alertText() const
{
    // The collection composer is not among the sheets: the alert shows over it.
    if (m_renaming || m_scanFindings) {
        return std::nullopt;
    }
    return m_browser.alertText();
}

void TrayView::onVaultLocked()
{
    // The result tells whether a rename sheet was really open. Only then can alertText() have
    // changed through this handler, so alertChanged is emitted only in that case.
    const bool sheetClosed = assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged);
    setItemTitle(QString());
    assignField(*this, m_selected, std::optional<QString>(), &TrayView::selectionChanged);
    if (sheetClosed) {
        emit alertChanged();
    }
}

void TrayView::onCategoryCreated()
{
    m_browser.setCategoryName(QString());
    // With nothing selected, the next change in the row ids selects the first row, even if the
    // user had chosen another one before.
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
    // Emitted before the comparison because a row's content can change while its id stays the
    // same. The selection is reconsidered only when the ids or their order differ.
    emit rowsChanged();
    if (ids == m_rowIds) {
        return;
    }
    m_rowIds = ids;
    // A selection the user made survives as long as its row does. When rows a, b become c, a, b
    // with a selected, a stays if the user chose it; otherwise the selection moves to c.
    if (m_selectionChosen && m_selected && ids.contains(*m_selected)) {
        return;
    }
    assignField(*this, m_selected, ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()),
                &TrayView::selectionChanged);
}

void TrayView::startAccountRefresh()
{
    // Cancelling first keeps repeated account changes from piling up refreshes: at most the latest
    // one goes on.
    m_accountTask.cancelAll();
    if (m_browser.fileCards()) {
        m_accountTask.spawn(m_browser.refreshFileCards(false));
    }
}

} // namespace quorvel
