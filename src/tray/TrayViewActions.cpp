/*
 * Carries out what the panel's controls ask for: pausing, scanning for credentials, moving
 * findings to the Vault, copying, dropping files and renaming. Short operations call the store or
 * the application's callbacks directly. The rename and the move are coroutines that wait for the
 * store and then return to the view through a QPointer, as the view may be destroyed meanwhile. A
 * session number ties each move to the scan sheet it began from. Code that opens or closes the
 * rename or scan sheet updates the field before signalling, so that listeners read the new state.
 */
#include "tray/TrayView.h"

#include "records/CountedText.h"
#include "runtime/Cancellation.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/StoreTasks.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"

#include <QCoreApplication>

namespace quorvel {

// --- Status line and options menu
// ---------------------------------------------------------------------------

void TrayView::togglePaused()
{
    m_store.library().setPaused(!m_store.library().paused());
}

void TrayView::scanForCredentials()
{
    // Every finding starts out ticked. The sheet opens only when there are findings and the
    // library is paired; the other two outcomes are reported as text through the library's error.
    const QList<CredentialNotices::Finding> findings = m_store.notices().scanHistory();
    QSet<QString> ticked;
    for (const auto& finding : findings) {
        ticked.insert(finding.id);
    }
    assignField(*this, m_scanSelection, ticked, &TrayView::scanChanged);
    if (findings.isEmpty()) {
        m_store.library().setError(
            QStringLiteral("No items in your clipboard history look like credentials."));
        return;
    }
    if (m_store.library().pairing()) {
        // A new number makes endScanMove() ignore a move still running from an earlier sheet, so
        // the working flag can be reset for this one.
        ++m_scanSession;
        assignField(*this, m_scanWorking, false, &TrayView::scanChanged);
        // The alert is held back while the sheet is up. Without this, an old error would appear as
        // soon as the sheet closed.
        m_store.library().setError(std::nullopt);
        m_scanFindings = findings;
        emit sheetsChanged();
        emit alertChanged();
        return;
    }
    const qsizetype count = findings.size();
    m_store.library().setError(
        countedText(count,
                    QStringLiteral("%1 item in your history looks like a credential, but this "
                                   "device has no Vault yet. Sign in to protect it."),
                    QStringLiteral("%1 items in your history look like credentials, but this "
                                   "device has no Vault yet. Sign in to protect them.")));
}

void TrayView::quit()
{
    // Calling an empty std::function throws, so without a callback the application's own quit is
    // used.
    if (m_environment.quit) {
        m_environment.quit();
    } else {
        QCoreApplication::quit();
    }
}

// --- Main region, banner and scan sheet
// ---------------------------------------------------------------------

void TrayView::openVaultFromNotice()
{
    chooseVault();
    m_store.notices().dismiss();
    m_browser.unlockVault();
}

void TrayView::setFindingTicked(const QString& id, bool ticked)
{
    QSet<QString> selection = m_scanSelection;
    if (ticked) {
        selection.insert(id);
    } else {
        selection.remove(id);
    }
    assignField(*this, m_scanSelection, selection, &TrayView::scanChanged);
}

void TrayView::moveTickedToVault()
{
    // The working flag makes a second press harmless while a move is pending: it returns before
    // anything is spawned.
    if (!m_scanFindings || m_scanSelection.isEmpty() || m_scanWorking) {
        return;
    }
    // Ids are gathered from the findings rather than from the set, which gives them the findings'
    // order and leaves out a ticked id that no finding has.
    QStringList ids;
    for (const auto& finding : std::as_const(*m_scanFindings)) {
        if (m_scanSelection.contains(finding.id)) {
            ids.append(finding.id);
        }
    }
    assignField(*this, m_scanWorking, true, &TrayView::scanChanged);
    // The session number is passed by value, so the coroutine keeps the one current at the start,
    // whatever happens to the sheet later.
    m_tasks.spawn(moveFindings(QPointer<TrayView>(this), m_scanSession,
                               m_store.owned(store_tasks::moveFlaggedToVaultAndLock(
                                   QPointer<StoreParts>(&m_store), std::move(ids)))));
}

// The move itself is the store's: it ends and locks the Vault again even when the panel goes first.
Task<void> TrayView::moveFindings(QPointer<TrayView> view, quint64 session, Task<int> moving)
{
    const int moved = co_await std::move(moving);
    // The view can be destroyed during the wait, so it must be tested after co_await and before
    // any use. The function is static for the same reason: it holds no bare this.
    if (view) {
        view->endScanMove(session, moved);
    }
}

// A move outlives the sheet it was started from when the user cancels meanwhile; it then closes nothing, so a
// scan sheet opened since stays up.
void TrayView::endScanMove(quint64 session, int moved)
{
    // Say a move starts in session 4, the user closes the sheet (5) and scans again (6). The
    // result for 4 is dropped here and leaves the working flag of 6 alone.
    if (session != m_scanSession) {
        return;
    }
    assignField(*this, m_scanWorking, false, &TrayView::scanChanged);
    // When nothing was moved, the sheet stays open with the flag cleared, and the user can try
    // again.
    if (moved > 0) {
        closeScan();
    }
}

void TrayView::closeScan()
{
    if (!m_scanFindings) {
        return;
    }
    // Advancing the number cuts off a move still in flight. The ticks are left as they are, since
    // the next scan replaces them.
    ++m_scanSession;
    m_scanFindings.reset();
    assignField(*this, m_scanWorking, false, &TrayView::scanChanged);
    emit sheetsChanged();
    emit alertChanged();
}

// --- Cards
// ----------------------------------------------------------------------------------------------------

void TrayView::copy(const Clip& clip)
{
    // An empty callback turns the request into a no-op instead of an exception; paste() and
    // quickCopy() do the same.
    if (m_actions.copy) {
        m_actions.copy(clip);
    }
}

void TrayView::paste(const Clip& clip)
{
    if (m_actions.paste) {
        m_actions.paste(clip);
    }
}

void TrayView::quickCopy(const Clip& clip, ClipQuickAction action)
{
    if (m_actions.quickCopy) {
        m_actions.quickCopy(clip, action);
    }
}

bool TrayView::acceptsDroppedFiles(const QList<QUrl>& urls) const
{
    // One local file is enough: a file dragged together with a web link is accepted, while an
    // empty list or links alone are refused.
    return m_browser.fileCards() && m_browser.fileCards()->takesDroppedFiles() &&
           std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

void TrayView::dropFiles(const QList<QUrl>& urls)
{
    // Repeating the check also guards the fileCards() pointer used next. The whole list is handed
    // over, including urls that are not local, along with the paused state.
    if (acceptsDroppedFiles(urls)) {
        m_browser.fileCards()->receiveDroppedFiles(urls, m_store.library().paused());
    }
}

// --- Sheets
// ---------------------------------------------------------------------------------------------------

QDialog* TrayView::makeCollectionComposer(QWidget* panel) const
{
    return m_environment.collectionComposer ? m_environment.collectionComposer(panel) : nullptr;
}

void TrayView::shareCollection()
{
    if (!canShareCollection()) {
        return;
    }
    // The composer must never offer what the Vault holds, not even while it is open.
    m_store.vault().lock();
    assignField(*this, m_collectionComposer, true, &TrayView::sheetsChanged);
}

void TrayView::closeCollectionComposer()
{
    assignField(*this, m_collectionComposer, false, &TrayView::sheetsChanged);
}

void TrayView::openCategorySheet()
{
    // A rename in progress is dropped unsaved, so its sheet does not stay up beside the category
    // sheet.
    assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged);
    setItemTitle(QString());
    m_browser.openCategorySheet();
}

void TrayView::startRename(const Clip& clip)
{
    // The text is set before sheetsChanged, so a sheet built on that signal already finds its
    // title; a clip without one starts with an empty field.
    setItemTitle(clip.title().value_or(QString()));
    m_store.library().setError(std::nullopt);
    m_renaming = clip;
    emit sheetsChanged();
    emit alertChanged();
}

void TrayView::saveRename()
{
    // m_renaming stays set while the write runs, which keeps the sheet open until finishRename()
    // learns the result.
    if (m_renaming) {
        m_tasks.spawn(
            finishRename(QPointer<TrayView>(this), m_store.edits().rename(*m_renaming, m_itemTitle)));
    }
}

// The sheet closes once the title is on disk; a refusal leaves it open with the store's sentence. The write
// that succeeded cleared the store's error; an error raised since is not the sheet's, and stays for the
// alert.
Task<void> TrayView::finishRename(QPointer<TrayView> view, Task<bool> renaming)
{
    const bool renamed = co_await std::move(renaming);
    if (view && renamed) {
        view->cancelRename();
    }
}

void TrayView::cancelRename()
{
    // Also the closing step of a successful save. Nothing is emitted if the sheet has already
    // gone, for example because the Vault was locked during the write.
    if (assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged)) {
        emit alertChanged();
    }
}

} // namespace quorvel
