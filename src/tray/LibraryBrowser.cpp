/*
 * Keeps the browsing state and turns its changes into work for the search model. A setter writes
 * its field and calls observe(), which compares the query, the hiding of file cards and the Vault
 * choice with what it last saw, then searches, empties the model or asks for a source refresh.
 * Store signals join the same path: however many arrive in one turn of the event loop, a single
 * queued refreshSource() feeds the model. Operations that change several fields write them all
 * first and observe once at the end.
 */
#include "tray/LibraryBrowser.h"

#include "account/UserAccount.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "runtime/Spawn.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/StoreTasks.h"
#include "store/VaultSession.h"

#include <QMetaObject>
#include <QScopeGuard>

namespace quorvel {

// m_sleep always ends up callable, with the timer sleep as fallback. That leaves an empty Sleep
// free to mean "refresh once" in refreshFileCards().
LibraryBrowser::LibraryBrowser(StoreParts& store, Wiring wiring, QObject* parent)
    : QObject(parent), m_store(store), m_account(wiring.account), m_fileCards(wiring.fileCards),
      m_showSettings(std::move(wiring.showSettings)), m_showFiles(std::move(wiring.showFiles)),
      m_sleep(wiring.sleep ? std::move(wiring.sleep) : Sleep(sleepFor)),
      m_preferences(wiring.preferences ? std::move(wiring.preferences)
                                       : store.library().services().preferences),
      m_followsWhileHidden(wiring.followsWhileHidden),
      m_searchModel(std::move(wiring.searchDelay), wiring.postingLimit)
{
    // The starting values for observe() and onOwnerChanged(). Without them the first comparison
    // would be against default-constructed fields and could report a change that never happened.
    m_observedQuery = searchQuery();
    m_owner = std::make_unique<LibraryOwner>(m_store.library(), m_account);
    m_observedIdentity = m_owner->currentAccountID();
    m_observedPairingKey = m_owner->currentLibraryKey();
    if (m_followsWhileHidden) {
        // The model follows the library from now on, on screen or not, so that showing only runs the
        // query; off screen it runs none.
        m_searchModel.setLive(false);
        // The refresh is queued, so the first feed runs from the event loop, after the constructor
        // has returned.
        scheduleSourceRefresh();
    }

    Library& library = m_store.library();
    VaultSession& vault = m_store.vault();
    // Only the library's clipRowsChanged names the rows it touched. Changes of Vault items,
    // categories or file cards name none to the browser and feed the whole source.
    QObject::connect(&vault, &VaultSession::clipsChanged, this, &LibraryBrowser::scheduleSourceRefresh);
    QObject::connect(&library, &Library::categoriesChanged, this, &LibraryBrowser::scheduleSourceRefresh);
    QObject::connect(&library, &Library::clipRowsChanged, this, &LibraryBrowser::onClipRowsChanged);
    QObject::connect(&vault, &VaultSession::unlockedChanged, this, &LibraryBrowser::onVaultUnlockedChanged);
    // Both signals share one slot that compares account and key together, so a second signal that
    // brings nothing further returns early.
    for (auto signal : {&LibraryOwner::accountChanged, &LibraryOwner::libraryKeyChanged}) {
        QObject::connect(m_owner.get(), signal, this, &LibraryBrowser::onOwnerChanged);
    }
    QObject::connect(&library, &Library::errorChanged, this, &LibraryBrowser::alertChanged);
    if (m_fileCards) {
        QObject::connect(m_fileCards, &TrayFileCards::cardsChanged, this,
                         &LibraryBrowser::scheduleSourceRefresh);
    }
    if (m_account) {
        // A verified link that waits for a password or the recovery code opens Settings whether or not the
        // surface is on screen: the link was opened from elsewhere and nothing else would answer it.
        QObject::connect(m_account, &UserAccount::emailLinkNeedsVaultPasswordChanged, this, [this] {
            // The flag is read again because only its being set opens Settings, not its being
            // cleared. Unlike openSettings(), requestSettings() leaves the Vault as it is.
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

LibraryBrowser::~LibraryBrowser() = default;

// --- Setters of the widgets -------------------------------------------------------------------------------

void LibraryBrowser::setSearch(const QString& text)
{
    // observe() runs even for an unchanged text: it finds no new query then, but still emits
    // browsingChanged.
    assignField(*this, m_search, text, &LibraryBrowser::searchChanged);
    observe();
}

void LibraryBrowser::setSearchKind(const QString& kind)
{
    assignField(*this, m_searchKind, kind, &LibraryBrowser::filtersChanged);
    observe();
}

void LibraryBrowser::setSearchDays(int days)
{
    assignField(*this, m_searchDays, days, &LibraryBrowser::filtersChanged);
    observe();
}

void LibraryBrowser::clearFilters()
{
    assignField(*this, m_searchKind, QStringLiteral("All"), &LibraryBrowser::filtersChanged);
    assignField(*this, m_searchDays, 0, &LibraryBrowser::filtersChanged);
    // A visible field keeps its text. A hidden one can hold text too, such as the "to:me" of
    // showInbox(), and would go on filtering the rows unseen.
    if (!m_searchVisible) {
        clearSearchText();
    }
    observe();
}

void LibraryBrowser::setFileCardsHidden(bool hidden)
{
    // This field has no change signal of its own. observe() notices the difference from
    // m_observedHidesFiles, and browsingChanged tells the surface.
    m_fileCardsHidden = hidden;
    observe();
}

void LibraryBrowser::setSearching(bool focused)
{
    assignField(*this, m_searching, focused, &LibraryBrowser::focusChanged);
}

void LibraryBrowser::setSyncDetails(bool shown)
{
    assignField(*this, m_syncDetails, shown, &LibraryBrowser::sheetsChanged);
    // alertText() depends on this flag, so its readers must ask again: an error held back while
    // the details are up appears once they close.
    emit alertChanged();
}

void LibraryBrowser::setCategoryName(const QString& name)
{
    assignField(*this, m_categoryName, name, &LibraryBrowser::sheetTextChanged);
}

void LibraryBrowser::setCategoryKeepsItems(bool keep)
{
    assignField(*this, m_categoryKeepsItems, keep, &LibraryBrowser::sheetTextChanged);
}

// --- Derived values ---------------------------------------------------------------------------------------

SearchQuery LibraryBrowser::searchQuery() const
{
    // The Vault choice and the hiding of file cards are not part of the query, which is why
    // observe() tracks each in a field of its own.
    return SearchQuery{.text = m_search,
                       .kind = m_searchKind,
                       .days = m_searchDays,
                       .pinnedOnly = m_pinnedOnly,
                       .categoryID = m_categoryID,
                       .includeOCR = true};
}

QString LibraryBrowser::showMoreTitle() const
{
    return QStringLiteral("Show more (%1 results)").arg(m_searchModel.total());
}

QString LibraryBrowser::emptyTitle(const QString& usefulTitle, const QString& historyTitle) const
{
    // Busy is tested first, since an unfinished search cannot yet claim that nothing matches.
    if (m_searchModel.busy()) {
        return QStringLiteral("Preparing search…");
    }
    if (!m_search.isEmpty()) {
        return QStringLiteral("No matching items");
    }
    // A category gets usefulTitle only if its section was set with pinnedOnly true, as
    // endCategorySheet() does.
    return m_pinnedOnly ? usefulTitle : historyTitle;
}

bool LibraryBrowser::filesShown() const
{
    return !m_vaultSelected && !m_pinnedOnly && !m_categoryID && !m_fileCardsHidden;
}

bool LibraryBrowser::lockedVaultShown() const
{
    return m_vaultSelected && !m_store.vault().unlocked();
}

QList<Clip> LibraryBrowser::clipRows() const
{
    QList<Clip> clips;
    // Tested here as well as in refreshSource(), because viewChanged goes out before observe()
    // empties the model: a reader in between would find the rows of the section being left.
    if (lockedVaultShown()) {
        return clips;
    }
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isClip()) {
            clips.append(row.clip());
        }
    }
    return clips;
}

QList<FileCardContent> LibraryBrowser::fileRows() const
{
    QList<FileCardContent> files;
    if (!filesShown()) {
        return files;
    }
    for (const TrayHistoryEntry& row : m_searchModel.rows()) {
        if (row.isFile()) {
            files.append(row.file());
        }
    }
    return files;
}

QString LibraryBrowser::statusLine() const
{
    return m_store.library().paused() ? QStringLiteral("Paused") : m_store.library().status();
}

bool LibraryBrowser::quickActionsEnabled() const
{
    return AppPreferences::enabled(m_preferences.get(), AppPreferences::quickActions);
}

bool LibraryBrowser::preference(const Preference<bool>& preference) const
{
    return readPreference(m_preferences.get(), preference);
}

bool LibraryBrowser::enabled(const Preference<bool>& preference) const
{
    return AppPreferences::enabled(m_preferences.get(), preference);
}

std::optional<QString> LibraryBrowser::alertText() const
{
    // The error is only held back, not cleared: it stays in the store and is returned once all
    // three flags are down, unless something clears it first.
    if (m_settings || m_syncDetails || m_categorySheet) {
        return std::nullopt;
    }
    return m_store.library().error();
}

// --- Presence on screen and the source refresh -------------------------------------------------------------

void LibraryBrowser::beginShowing()
{
    // The current values become the observed ones, so changes made while hidden do not count as
    // new. Nothing here feeds the source: without m_followsWhileHidden that takes a call of
    // scheduleSourceRefresh().
    m_searchActive = true;
    m_observedQuery = searchQuery();
    m_observedVault = m_vaultSelected;
    m_observedHidesFiles = m_fileCardsHidden;
    m_observedIdentity = m_owner->currentAccountID();
    m_observedPairingKey = m_owner->currentLibraryKey();
    m_contentTasks.spawn(store_tasks::indexImages(QPointer<StoreParts>(&m_store)));
    if (m_followsWhileHidden) {
        // The model kept following the source while hidden: the kept rows show at once, and only the query
        // runs again (a pending refresh that changes the source supersedes it with its own).
        m_searchModel.setLive(true);
        // The false asks for the search at once, without the typing pause that observe() requests
        // with true.
        m_searchModel.search(searchQuery(), false);
    }
}

void LibraryBrowser::endShowing()
{
    // Only the content tasks end here. A sync or a category being written runs in m_tasks and goes
    // on while the surface is hidden.
    m_searchActive = false;
    m_contentTasks.cancelAll();
    if (m_followsWhileHidden) {
        m_searchModel.setLive(false);
    }
}

void LibraryBrowser::scheduleSourceRefresh()
{
    // Set even when nothing is queued because the surface is hidden, so the next refresh that does
    // run feeds everything, whatever caused it.
    m_pendingRows.all = true;
    queueRefresh();
}

void LibraryBrowser::queueRefresh()
{
    // One queued call serves every request made before it runs: three signals in one turn give one
    // refreshSource(), with their rows gathered in m_pendingRows.
    if (!following() || m_sourceRefreshPending) {
        return;
    }
    m_sourceRefreshPending = true;
    // Qt drops the queued call if the browser is destroyed before its turn.
    QMetaObject::invokeMethod(this, &LibraryBrowser::refreshSource, Qt::QueuedConnection);
}

void LibraryBrowser::onClipRowsChanged(const QStringList& inserted, const QStringList& removed,
                                       const QStringList& changed)
{
    if (!following()) {
        return; // the next show feeds the whole source
    }
    m_pendingRows.add(inserted, removed, changed);
    queueRefresh();
}

void LibraryBrowser::refreshSource()
{
    // Both the flag and the gathered rows are taken before the following() test. A refresh that
    // finds the surface hidden therefore discards its rows, and the next show has to feed the
    // whole source. Clearing the flag first also lets changes made during this refresh queue
    // another.
    m_sourceRefreshPending = false;
    const PendingClipRows pending = std::exchange(m_pendingRows, PendingClipRows{.all = false});
    if (!following()) {
        return;
    }
    // The short way hands over only the touched rows, and only for the library, since the Vault's
    // items come from another list. When updateClips() returns false, the full feed below runs
    // instead.
    if (!pending.all && !m_vaultSelected &&
        m_searchModel.updateClips(m_store.library().clips(), pending.changed, pending.removed,
                                  searchQuery())) {
        return;
    }
    // Stays empty when the Vault is chosen but locked, so the model is then fed no items at all.
    ClipList clips;
    if (!m_vaultSelected) {
        clips = m_store.library().clips();
    } else if (m_store.vault().unlocked()) {
        clips = m_store.vault().clips();
    }
    QList<FileCardContent> files;
    // m_fileCards is a QPointer: it is null when none was wired and becomes null when the object
    // is destroyed.
    if (filesShown() && m_fileCards) {
        files = m_fileCards->cards();
    }
    m_searchModel.setSource(clips, files, m_store.library().categories(), searchQuery());
}

void LibraryBrowser::resetSearch()
{
    m_searchModel.reset();
    emit searchReset();
}

void LibraryBrowser::observe()
{
    // An unchanged state passes through with no search and no refresh, so calling this once too
    // often costs only a browsingChanged.
    const SearchQuery query = searchQuery();
    bool sourceChanged = false;
    if (!(query == m_observedQuery)) {
        const SearchQuery old = std::exchange(m_observedQuery, query);
        // Off screen the new query is only remembered; beginShowing() takes the query afresh.
        if (m_searchActive) {
            m_searchModel.search(query, true);
        }
        // Typing "inv" changes only the text and needs just a search. Going from the Clipboard to
        // a category changes pinnedOnly and categoryID, which takes the file cards out of the
        // source, so that must be fed again.
        sourceChanged = old.pinnedOnly != query.pinnedOnly || old.categoryID != query.categoryID;
    }
    if (m_fileCardsHidden != m_observedHidesFiles) {
        m_observedHidesFiles = !m_observedHidesFiles;
        sourceChanged = true;
    }
    // The refresh is only queued, so the model is emptied now; otherwise rows of the library would
    // stand under the Vault, or the reverse, until it runs.
    if (m_vaultSelected != m_observedVault) {
        m_observedVault = m_vaultSelected;
        if (following()) {
            resetSearch();
        }
        sourceChanged = true;
    }
    if (sourceChanged) {
        scheduleSourceRefresh();
    }
    emit browsingChanged();
}

// Another account or another library key: the rows of the old library go at once.
void LibraryBrowser::onOwnerChanged()
{
    const std::optional<QString> id = m_owner->currentAccountID();
    const std::optional<QString> key = m_owner->currentLibraryKey();
    const bool accountChanged = id != m_observedIdentity;
    const bool keyChanged = key != m_observedPairingKey;
    if (!accountChanged && !keyChanged) {
        return;
    }
    // Stored before any signal goes out, so a listener that leads back here finds nothing changed.
    m_observedIdentity = id;
    m_observedPairingKey = key;
    // Listeners of libraryKeyChanged run before the reset and may still find the old rows; those
    // of accountChanged run after it.
    if (keyChanged) {
        emit libraryKeyChanged();
    }
    if (following()) {
        resetSearch();
        scheduleSourceRefresh();
    }
    if (accountChanged) {
        // The local bool of the same name hides the signal, hence this->.
        emit this->accountChanged();
    }
}

void LibraryBrowser::onVaultUnlockedChanged()
{
    // On locking, the model is emptied whichever section is chosen, and before vaultLocked goes
    // out, so its listeners find neither rows nor search text.
    if (!m_store.vault().unlocked()) {
        resetSearch();
        clearSearchText();
        emit vaultLocked();
        // The cleared search text is the query from now on, without a further search of its own: the
        // refresh below feeds an emptied model, which searches anyway.
        m_observedQuery = searchQuery();
        m_observedHidesFiles = m_fileCardsHidden;
    }
    emit viewChanged();
    // Needed in both directions: after unlocking it brings in the Vault's items, after locking it
    // refills the emptied model with what the section may still show.
    scheduleSourceRefresh();
}

Task<void> LibraryBrowser::refreshFileCards(bool repeat) const
{
    // The loop is static and gets its own QPointer and Sleep, so it does not reach back into the
    // browser while suspended.
    return refreshFileCardsEvery(m_fileCards, repeat ? m_sleep : Sleep());
}

// Once without `sleep`.
Task<void> LibraryBrowser::refreshFileCardsEvery(QPointer<TrayFileCards> cards, Sleep sleep)
{
    // Tested again each round, because the cards may be destroyed or the task cancelled during the
    // pause.
    while (cards && !isCancelled()) {
        co_await cards->refresh();
        if (!sleep) {
            co_return;
        }
        // The pause starts when a refresh has ended: if one takes 4 seconds, the next begins 19
        // seconds after it began.
        co_await sleep(fileCardRefreshInterval);
    }
}

// --- Section and search field
// -------------------------------------------------------------------------------

void LibraryBrowser::assignSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID)
{
    // viewChanged can go out between these assignments, when a listener sees the new Vault flag
    // with the old category. The whole section is in place by the time browsingChanged is emitted.
    assignField(*this, m_vaultSelected, vault, &LibraryBrowser::viewChanged);
    assignField(*this, m_pinnedOnly, pinnedOnly, &LibraryBrowser::viewChanged);
    assignField(*this, m_categoryID, std::move(categoryID), &LibraryBrowser::viewChanged);
}

void LibraryBrowser::setSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID)
{
    assignSection(vault, pinnedOnly, std::move(categoryID));
    observe();
}

void LibraryBrowser::chooseSection(bool vault, bool pinnedOnly, std::optional<QString> categoryID)
{
    // Cleared without observing, so that the observe() in setSection() sees text and section
    // change together and starts one search, not two.
    clearSearchText();
    setSection(vault, pinnedOnly, std::move(categoryID));
}

void LibraryBrowser::forgetCategory()
{
    if (m_categoryID) {
        assignField(*this, m_categoryID, std::optional<QString>(), &LibraryBrowser::viewChanged);
        observe();
    }
}

bool LibraryBrowser::clearSearchText()
{
    return assignField(*this, m_search, QString(), &LibraryBrowser::searchChanged);
}

void LibraryBrowser::openSearchField()
{
    assignField(*this, m_searchVisible, true, &LibraryBrowser::searchVisibleChanged);
    // The field appears with this change; it takes the focus once it exists.
    QMetaObject::invokeMethod(
        this, [this] { setSearching(true); }, Qt::QueuedConnection);
}

void LibraryBrowser::closeSearchField()
{
    clearSearchText();
    assignField(*this, m_searchVisible, false, &LibraryBrowser::searchVisibleChanged);
    setSearching(false);
    observe();
}

void LibraryBrowser::showInbox()
{
    // Locking comes first: onVaultUnlockedChanged() clears the search text, so a lock after the
    // assignments could wipe out "to:me".
    m_store.vault().lock();
    assignSection(false, false, std::nullopt);
    assignField(*this, m_searchDays, 0, &LibraryBrowser::filtersChanged);
    assignField(*this, m_searchKind, QStringLiteral("File"), &LibraryBrowser::filtersChanged);
    assignField(*this, m_search, QStringLiteral("to:me"), &LibraryBrowser::searchChanged);
    observe();
}

// --- Sheets and requests
// ------------------------------------------------------------------------------------

void LibraryBrowser::openSyncDetails()
{
    m_store.vault().lock();
    setSyncDetails(true);
}

void LibraryBrowser::openSettings()
{
    m_store.vault().lock();
    requestSettings();
}

void LibraryBrowser::requestSettings()
{
    // The flag is up only while the callback runs, and alertText() holds the error back for that
    // long. With no callback wired it goes up and straight down again.
    assignField(*this, m_settings, true, &LibraryBrowser::sheetsChanged);
    if (m_showSettings) {
        m_showSettings();
    }
    assignField(*this, m_settings, false, &LibraryBrowser::sheetsChanged);
}

void LibraryBrowser::openFiles()
{
    m_store.vault().lock();
    if (m_showFiles) {
        m_showFiles();
    }
}

void LibraryBrowser::syncNow()
{
    m_tasks.spawn(store_tasks::syncOnce(QPointer<StoreParts>(&m_store)));
}

void LibraryBrowser::acknowledgeAlert()
{
    m_store.library().setError(std::nullopt);
}

// The "New category" sheet starts clean: a message from before it opened is not shown in it.
void LibraryBrowser::openCategorySheet()
{
    m_store.vault().lock();
    // Only the Vault flag is dropped; m_pinnedOnly and m_categoryID keep their values, so the
    // section beneath comes back.
    assignField(*this, m_vaultSelected, false, &LibraryBrowser::viewChanged);
    clearSearchText();
    setCategoryName(QString());
    setCategoryKeepsItems(true);
    m_store.library().setError(std::nullopt);
    assignField(*this, m_categorySheet, true, &LibraryBrowser::sheetsChanged);
    emit alertChanged();
    observe();
}

void LibraryBrowser::addCategory()
{
    if (!m_categorySheet || m_addingCategory) {
        return;
    }
    // Set before the spawn: should the task finish inside spawn(), setting it afterwards would
    // leave it true and block every later submission.
    m_addingCategory = true;
    m_tasks.spawn(createCategory(QPointer<LibraryBrowser>(this),
                                 m_store.edits().createCategory(m_categoryName, m_categoryKeepsItems)));
}

// The sheet closes once the category is on disk; a refusal leaves it open with the store's sentence. The
// write that succeeded cleared the store's error (the refusal with it); an error raised since is not the
// sheet's, and stays for the alert.
Task<void> LibraryBrowser::createCategory(QPointer<LibraryBrowser> browser,
                                          Task<std::optional<Clip>> creating)
{
    // Runs on every way out, a refusal or a destroyed coroutine included, so the sheet can submit
    // again. It holds its own QPointer because the browser may be gone by then.
    const auto added = qScopeGuard([browser] {
        if (browser) {
            browser->m_addingCategory = false;
        }
    });
    const std::optional<Clip> category = co_await std::move(creating);
    // If the sheet was cancelled during the write, the category still exists, but the section does
    // not jump to it.
    if (!browser || !category || !browser->m_categorySheet) {
        co_return;
    }
    browser->endCategorySheet(*category);
}

void LibraryBrowser::endCategorySheet(const Clip& category)
{
    // A category is a section within Useful, so pinnedOnly is set along with its id. observe() at
    // the end then sees the new query and refreshes the source.
    assignSection(false, true, category.id);
    assignField(*this, m_categorySheet, false, &LibraryBrowser::sheetsChanged);
    emit categoryCreated();
    emit alertChanged();
    observe();
}

void LibraryBrowser::cancelCategorySheet()
{
    // A write already under way is not stopped; createCategory() finds the sheet closed and leaves
    // the section alone.
    if (assignField(*this, m_categorySheet, false, &LibraryBrowser::sheetsChanged)) {
        emit alertChanged();
    }
}

// --- Cards and categories
// -------------------------------------------------------------------------------------

// The store's operations hold the store weakly and outlive the surface: an edit the user made is written
// even when the surface closes before its turn comes.
void LibraryBrowser::pin(const Clip& clip)
{
    spawn(m_store.edits().pin(clip));
}

void LibraryBrowser::remove(const Clip& clip)
{
    spawn(m_store.edits().remove(clip));
}

void LibraryBrowser::assign(const Clip& clip, const std::optional<QString>& categoryID)
{
    spawn(m_store.edits().assign(clip, categoryID));
}

void LibraryBrowser::moveToVault(const Clip& clip)
{
    m_tasks.spawn(m_store.owned(store_tasks::moveToVaultAndLock(QPointer<StoreParts>(&m_store), clip)));
}

void LibraryBrowser::unlockVault()
{
    m_tasks.spawn(store_tasks::unlockVault(QPointer<StoreParts>(&m_store)));
}

void LibraryBrowser::lockVault()
{
    // The section stays chosen: in the Vault, lockedVaultShown() turns true and the prompt takes
    // the place of the rows.
    m_store.vault().lock();
}

void LibraryBrowser::setCategoryRetention(const Clip& category, bool keepForever)
{
    spawn(m_store.edits().setCategoryRetention(category, keepForever));
}

// The chosen category is forgotten with it; the section stays Useful.
void LibraryBrowser::deleteCategory(const Clip& category)
{
    spawn(m_store.edits().removeCategory(category));
    // False when no category is chosen, as an empty optional equals no id. The section changes at
    // once, without waiting for the removal to be written.
    if (m_categoryID == category.id) {
        forgetCategory();
    }
}

} // namespace quorvel
