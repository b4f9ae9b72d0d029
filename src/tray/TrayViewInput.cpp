/*
 * Turns key presses and clicks on the panel into a new selection, a search, a copy or a change of
 * section. TrayWidget offers its key events to handleKey and falls back to the default widget
 * handling when it gets false. The selection is only an item id, so the copy and move methods look
 * it up afresh in the current rows each time. Search text and sections live in m_browser, while
 * pasting, copying and hiding go out through the m_actions callbacks.
 */
#include "tray/TrayView.h"

#include "store/VaultSession.h"
#include "tray/TrayFileCards.h"

#include <QMetaObject>

namespace quorvel {

namespace {

// Empty text, as sent by keys that type nothing, gives false. One other character spoils the whole
// string: "a1" passes, "a-" does not.
bool isLettersAndDigits(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar ch : text) {
        if (!ch.isLetterOrNumber()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool TrayView::handleKey(int key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    if (!keysEnabled()) {
        return false;
    }
    switch (key) {
    case Qt::Key_Escape:
        escape();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // During a search Return is left unhandled here; submitSearch is the way to copy then.
        if (m_browser.searching()) {
            return false;
        }
        copySelected();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (m_browser.searching()) {
            return false;
        }
        move(key == Qt::Key_Left ? -1 : 1);
        return true;
    default:
        break;
    }
    // Super stands where Command does on other desktops; Alt where Option does.
    const auto commandKeys = Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier;
    // Shift is not among the command keys, so a capital letter also starts a search.
    if (m_browser.searching() || (modifiers & commandKeys) || !isLettersAndDigits(text)) {
        return false;
    }
    // The typed character becomes the search text, so the key that opens the field is not lost.
    m_browser.setSearch(text);
    m_browser.openSearchField();
    return true;
}

void TrayView::escape()
{
    // A shown search field is closed first, its text with it; the next Escape hides the panel. A text set
    // while the field stays hidden (Inbox) is kept like the filters: the header shows it beside them.
    if (m_browser.searchVisible()) {
        m_browser.closeSearchField();
        setTrayFocused(true);
        return;
    }
    dismiss();
}

void TrayView::dismiss()
{
    if (m_actions.dismiss) {
        m_actions.dismiss();
    }
}

// A visible file card with the selected id wins over the clips. Otherwise the selected clip is
// pasted, or the first one when the id is unset or not found: with clips A, B and C, selecting B
// pastes B, and an unknown id pastes A.
void TrayView::copySelected()
{
    if (m_browser.searchModel().busy()) {
        return;
    }
    if (m_selected && m_browser.fileCards()) {
        for (const FileCardContent& file : visibleFiles()) {
            if (file.id == *m_selected) {
                m_browser.fileCards()->copy(file);
                return;
            }
        }
    }
    const QList<Clip> clips = items();
    if (clips.isEmpty()) {
        return;
    }
    // Points into the local list, which must stay alive until paste has been called.
    const Clip* target = &clips.first();
    for (const Clip& clip : clips) {
        if (m_selected && clip.id == *m_selected) {
            target = &clip;
            break;
        }
    }
    if (m_actions.paste) {
        m_actions.paste(*target);
    }
}

void TrayView::move(int step)
{
    TraySearchModel& model = m_browser.searchModel();
    if (model.busy()) {
        return;
    }
    QList<TrayHistoryEntry> rows = historyRows();
    if (step > 0) {
        // With no rows and no selection the panel also counts as at the end, so a step right can
        // still load rows.
        const bool atEnd = rows.isEmpty() ? !m_selected : m_selected == rows.last().itemId();
        if (atEnd && model.hasMore()) {
            model.showMore();
            rows = historyRows();
        }
    }
    // Must come before the clamp: with no rows its upper bound would be -1, below the lower bound
    // 0, which std::clamp does not allow.
    if (rows.isEmpty()) {
        return;
    }
    qsizetype position = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (m_selected && rows.at(i).itemId() == *m_selected) {
            position = i;
            break;
        }
    }
    // With three rows, a step right from 1 gives 2, and another stays at 2 unless showMore added
    // rows. A step left from 0 stays at 0.
    position = std::clamp<qsizetype>(position + step, 0, rows.size() - 1);
    m_selectionChosen = true;
    const QString id = rows.at(position).itemId();
    assignField(*this, m_selected, std::optional<QString>(id), &TrayView::selectionChanged);
    assignField(*this, m_keyboardScrollTarget, std::optional<QString>(id),
                &TrayView::keyboardScrollTargetChanged);
}

void TrayView::select(const QString& itemId)
{
    m_selectionChosen = true;
    assignField(*this, m_selected, std::optional<QString>(itemId), &TrayView::selectionChanged);
    assignField(*this, m_keyboardScrollTarget, std::optional<QString>(),
                &TrayView::keyboardScrollTargetChanged);
    // Searching ends before the focus is requested, because TrayWidget takes the focus only while
    // no search is active.
    m_browser.setSearching(false);
    setTrayFocused(true);
}

void TrayView::showMore()
{
    m_browser.searchModel().showMore();
}

// Stricter than copySelected: it calls the copy action instead of paste, and does nothing when the
// selected id is not found, with no fallback to the first clip.
void TrayView::copyShortcut()
{
    // The loops below dereference m_selected, so this check has to fail when nothing is selected.
    if (!copyShortcutEnabled()) {
        return;
    }
    if (m_browser.fileCards()) {
        for (const FileCardContent& file : visibleFiles()) {
            if (file.id == *m_selected) {
                m_browser.fileCards()->copy(file);
                return;
            }
        }
    }
    for (const Clip& clip : items()) {
        if (clip.id == *m_selected) {
            if (m_actions.copy) {
                m_actions.copy(clip);
            }
            return;
        }
    }
}

// --- Header
// -------------------------------------------------------------------------------------------------

void TrayView::showSearchField()
{
    m_browser.openSearchField();
}

void TrayView::submitSearch()
{
    if (!m_browser.searchModel().busy()) {
        copySelected();
    }
}

void TrayView::inbox()
{
    m_browser.showInbox();
}

// --- Tabs and chips
// -----------------------------------------------------------------------------------------

void TrayView::switchView(bool pinnedOnly, std::optional<QString> categoryID)
{
    // The sections reached through here lie outside the Vault, so leaving for one of them locks
    // it.
    m_store.vault().lock();
    // The selection moves to the first item of the view being left; the row hook replaces it with the first
    // new row when that item is not among the new rows.
    const QList<Clip> leaving = items();
    // Clearing m_renaming makes TrayWidget close an open rename sheet.
    if (assignField(*this, m_renaming, std::optional<Clip>(), &TrayView::sheetsChanged)) {
        emit alertChanged();
    }
    setItemTitle(QString());
    assignField(*this, m_selected,
                leaving.isEmpty() ? std::nullopt : std::optional<QString>(leaving.first().id),
                &TrayView::selectionChanged);
    m_selectionChosen = false;
    // Comes last, so that the new rows meet a selection that is already reset and not marked as
    // chosen.
    m_browser.chooseSection(false, pinnedOnly, std::move(categoryID));
}

void TrayView::selectClipboard()
{
    switchView(false, std::nullopt);
}

void TrayView::selectUseful()
{
    switchView(true, std::nullopt);
}

void TrayView::selectCategory(const QString& id)
{
    // A category is a narrower view of the pinned items, hence true here as well.
    switchView(true, id);
}

void TrayView::selectVault()
{
    // The section changes first, so the panel is already on the Vault while unlocking is under
    // way.
    chooseVault();
    m_browser.unlockVault();
}

void TrayView::clearFilters()
{
    m_browser.clearFilters();
}

// Shows the Vault section without asking to unlock it. Unlike switchView, it neither locks the
// Vault nor ends a rename.
void TrayView::chooseVault()
{
    assignField(*this, m_selected, std::optional<QString>(), &TrayView::selectionChanged);
    m_browser.chooseSection(true, false, std::nullopt);
}

} // namespace quorvel
