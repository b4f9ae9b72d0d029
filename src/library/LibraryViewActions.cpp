/*
 * Carries out what the user asks of the library screen: copying cards, changing section, acting on
 * a selection and supplying menu entries. Section, search and sheets live in m_browser; the
 * selecting mode, the selected ids and the copied mark live here and change through assignField
 * together with their signal. A clip goes through readableClip before its content is copied, and
 * the environment's copier, if there is one, receives the result. Switching to a history section
 * locks the Vault and ends the selection before the browser changes section, while bulk actions
 * read the selected items first and end the selection last.
 */
#include "library/LibraryView.h"

#include "filecards/FileCards.h"
#include "records/AppPreferences.h"
#include "runtime/Spawn.h"
#include "store/ClipCopier.h"
#include "store/CredentialNotices.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/ReadableClip.h"
#include "store/VaultSession.h"
#include "tray/TrayView.h"

namespace quorvel {

// --- Search row, grid and cards
// ------------------------------------------------------------------------------

void LibraryView::showSearch()
{
    m_browser.openSearchField();
}

void LibraryView::closeSearch()
{
    m_browser.closeSearchField();
}

void LibraryView::showMore()
{
    // No further page is asked for while a search is running, so repeated clicks do not pile up
    // requests.
    if (m_browser.searchModel().busy()) {
        return;
    }
    m_browser.searchModel().showMore();
}

void LibraryView::markCopied(const QString& id)
{
    assignField(*this, m_copied, std::optional<QString>(id), &LibraryView::copiedChanged);
}

// In selecting mode a click only toggles the card and returns, so nothing reaches the clipboard;
// otherwise the readable form of the clip is written whole.
void LibraryView::tap(const Clip& clip)
{
    if (m_selecting) {
        toggleSelected(clip.id);
        return;
    }
    if (const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), clip);
        readable && m_environment.copier) {
        m_environment.copier->write(*readable);
    }
    markCopied(clip.id);
}

// Unlike tap, this writes only the text the action derives from the clip. The action works on the
// readable form, and an action that yields no text writes nothing.
void LibraryView::quickCopy(const Clip& clip, ClipQuickAction action)
{
    const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), clip);
    const std::optional<QString> text = readable ? action.text(*readable) : std::nullopt;
    if (text && m_environment.copier) {
        PasteboardItem item;
        item.text = *text;
        // The flag follows the source clip, so even a short extract from a Vault clip is marked
        // concealed.
        item.concealed = readable->isVault();
        m_environment.copier->write(item);
    }
    markCopied(clip.id);
}

void LibraryView::openVaultFromNotice()
{
    m_browser.chooseSection(true, false, std::nullopt);
    m_store.notices().dismiss();
    m_browser.unlockVault();
}

void LibraryView::dismissFileNotice()
{
    if (m_browser.fileCards()) {
        m_browser.fileCards()->clearNotice();
    }
}

std::optional<FileCard> LibraryView::fileCard(const QString& id) const
{
    // Without a card store the answer is nullopt, which the widget's fileCardMenu takes as "no
    // menu".
    return m_environment.fileCardStore ? m_environment.fileCardStore->card(id) : std::nullopt;
}

void LibraryView::fileCardAction(const QString& id, FileCardAction action)
{
    if (FileCards* cards = m_environment.fileCardStore) {
        cards->perform(id, action);
    }
}

void LibraryView::cancelFileCard(const QString& id)
{
    if (m_environment.fileCardStore) {
        m_environment.fileCardStore->cancel(id);
    }
}

// --- Sections
// --------------------------------------------------------------------------------------------------

QString LibraryView::sectionTitle() const
{
    if (m_browser.vaultSelected()) {
        return QStringLiteral("Vault");
    }
    // The category is looked for before pinnedOnly because selectCategory sets both; in the other
    // order every category would be titled "Useful".
    if (const std::optional<Clip> category = selectedCategory()) {
        return category->text;
    }
    return m_browser.pinnedOnly() ? QStringLiteral("Useful") : QStringLiteral("Clipboard");
}

QList<LibrarySection> LibraryView::sections() const
{
    using Kind = LibrarySection::Kind;
    QList<LibrarySection> entries{
        {Kind::Files, QStringLiteral("Files"), QStringLiteral("doc"), {}, filesAvailable()},
        {Kind::Clipboard, QStringLiteral("Clipboard"), {}, {}, true},
        {Kind::Useful, QStringLiteral("Useful"), {}, {}, true},
        {Kind::Vault, QStringLiteral("Vault"), QStringLiteral("lock.fill"), {}, true},
    };
    // Locking is offered only while the Vault is both on screen and open.
    if (m_browser.vaultSelected() && m_store.vault().unlocked()) {
        entries.append({Kind::LockVault, QStringLiteral("Lock Vault"), {}, {}, true});
    }
    for (const Clip& category : m_store.library().categories()) {
        entries.append({Kind::Category, category.text, {}, category.id, true});
    }
    return entries;
}

void LibraryView::closeVault()
{
    // Passing the browser's present filters back leaves them as they are, so the effect is the
    // locking and the change of section done by chooseHistory.
    chooseHistory(m_browser.pinnedOnly(), m_browser.categoryID());
}

// Locks the Vault and ends the selection on the way.
void LibraryView::chooseHistory(bool pinnedOnly, std::optional<QString> categoryID)
{
    m_store.vault().lock();
    // The selected ids belong to the section being left and must not carry over to the next one.
    endSelection();
    m_browser.chooseSection(false, pinnedOnly, std::move(categoryID));
}

void LibraryView::selectClipboard()
{
    chooseHistory(false, std::nullopt);
}

void LibraryView::selectUseful()
{
    chooseHistory(true, std::nullopt);
}

void LibraryView::selectCategory(const QString& id)
{
    // A category is a narrower view of the pinned history, so pinnedOnly is true along with the
    // id.
    chooseHistory(true, id);
}

void LibraryView::selectVault()
{
    // Only the ids are dropped. m_selecting keeps its value, unlike in chooseHistory, so someone
    // who is selecting goes on doing so in the Vault.
    assignField(*this, m_selection, QSet<QString>(), &LibraryView::selectionChanged);
    m_browser.chooseSection(true, false, std::nullopt);
    m_browser.unlockVault();
}

// --- Selection and bulk actions
// -------------------------------------------------------------------------------

void LibraryView::endSelection()
{
    assignField(*this, m_selection, QSet<QString>(), &LibraryView::selectionChanged);
    assignField(*this, m_selecting, false, &LibraryView::selectionChanged);
    // Brings back the file cards that toggleSelecting took out of the grid.
    m_browser.setFileCardsHidden(false);
}

// File cards leave the grid while selecting.
void LibraryView::toggleSelecting()
{
    // The ids are cleared in both directions, so selecting starts with none and leaves none
    // behind.
    assignField(*this, m_selecting, !m_selecting, &LibraryView::selectionChanged);
    assignField(*this, m_selection, QSet<QString>(), &LibraryView::selectionChanged);
    // m_selecting is already flipped here: true hides the file cards on entering, false returns
    // them on leaving.
    m_browser.setFileCardsHidden(m_selecting);
}

void LibraryView::toggleSelected(const QString& id)
{
    QSet<QString> selection = m_selection;
    // QSet::remove returns false when the id was absent, which means it has to be added. Toggling
    // b in {a, b} gives {a}; toggling it again gives {a, b}.
    if (!selection.remove(id)) {
        selection.insert(id);
    }
    assignField(*this, m_selection, selection, &LibraryView::selectionChanged);
}

QString LibraryView::selectionTitle() const
{
    return QStringLiteral("%1 selected").arg(m_selection.size());
}

bool LibraryView::copyStackShown() const
{
    // Shown until the user turns paste stacks off, although Settings shows the switch as off until then.
    return m_browser.enabled(AppPreferences::pasteStacks);
}

QString LibraryView::pinSelectedTitle() const
{
    return m_browser.vaultSelected() ? QStringLiteral("Move to Useful") : QStringLiteral("Pin");
}

// Walks the filtered list rather than the id set, so the result keeps the list's order and leaves
// out selected clips that the filter no longer lets through.
QList<Clip> LibraryView::selectedItems() const
{
    QList<Clip> items;
    for (const Clip& clip : filtered()) {
        if (m_selection.contains(clip.id)) {
            items.append(clip);
        }
    }
    return items;
}

void LibraryView::copyStack()
{
    QStringList texts;
    bool concealed = false;
    for (const Clip& clip : selectedItems()) {
        const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), clip);
        // Images and clips without a readable form are skipped instead of failing the stack: "a",
        // an image and "b" become "a", a line break and "b".
        if (readable && !readable->image()) {
            texts.append(readable->text);
            concealed = concealed || readable->isVault();
        }
    }
    const QString stack = texts.join(QLatin1Char('\n'));
    // Returning here keeps the selection, so the user can change it and try again.
    if (stack.isEmpty()) {
        m_store.library().setError(QStringLiteral("Paste stacks currently support text and link items."));
        return;
    }
    if (m_environment.copier) {
        PasteboardItem item;
        item.text = stack;
        // Opened Vault text in the stack is as secret as a copy of the item alone.
        item.concealed = concealed;
        m_environment.copier->write(item);
    }
    // The stack belongs to no single card, so a marker takes the place of the clip id.
    markCopied(stackMarker);
    endSelection();
}

void LibraryView::pinSelected()
{
    for (const Clip& clip : selectedItems()) {
        // For a Vault clip, assigning no category moves it to Useful, the same call as the card
        // menu's "Useful" entry. Clips that are already pinned are left alone.
        if (clip.isVault()) {
            spawn(m_store.edits().assign(clip, std::nullopt));
        } else if (!clip.pinned) {
            spawn(m_store.edits().pin(clip));
        }
    }
    endSelection();
}

void LibraryView::deleteSelected()
{
    // The list is a separate copy, so edits that change the library meanwhile do not disturb the
    // loop.
    for (const Clip& clip : selectedItems()) {
        spawn(m_store.edits().remove(clip));
    }
    endSelection();
}

// --- New category
// ---------------------------------------------------------------------------------------------

void LibraryView::openCategorySheet()
{
    endSelection();
    m_browser.openCategorySheet();
}

// --- Header and toolbar menu
// ----------------------------------------------------------------------------------

bool LibraryView::statusShown() const
{
    return m_browser.enabled(AppPreferences::syncStatus);
}

QString LibraryView::selectButtonTitle() const
{
    return m_selecting ? QStringLiteral("Done") : QStringLiteral("Select");
}

// Looks the id up in the library on each call, so a renamed category gives its new text and a
// deleted one gives nullopt even while the browser still holds its id.
std::optional<Clip> LibraryView::selectedCategory() const
{
    if (!m_browser.categoryID()) {
        return std::nullopt;
    }
    for (const Clip& category : m_store.library().categories()) {
        if (category.id == *m_browser.categoryID()) {
            return category;
        }
    }
    return std::nullopt;
}

QList<LibraryMenuEntry> LibraryView::menuEntries() const
{
    using Kind = LibraryMenuEntry::Kind;
    QList<LibraryMenuEntry> entries{
        {Kind::ShareCollection, QStringLiteral("Share collection"), QStringLiteral("square.stack.3d.up"),
         canShareCollection()},
        {Kind::Inbox, QStringLiteral("Inbox"), QStringLiteral("tray.and.arrow.down")},
        {Kind::Files, QStringLiteral("Files"), QStringLiteral("doc.badge.arrow.up"), filesAvailable()},
        {Kind::Settings, QStringLiteral("Settings & account"), QStringLiteral("gearshape")},
        {Kind::SyncNow, QStringLiteral("Sync now"), QStringLiteral("arrow.triangle.2.circlepath")},
    };
    if (const std::optional<Clip> category = selectedCategory()) {
        // At least two titles are needed here: the first for removing the oldest items, the second
        // for keeping them. RemoveOldest has to lead this group, as fillToolbarMenu puts its
        // separator before that kind.
        const QStringList retention = TrayView::retentionTitles(*category);
        entries.append({Kind::RemoveOldest, retention[0], {}});
        entries.append({Kind::KeepIndefinitely, retention[1], {}});
        entries.append({Kind::DeleteCategory, QStringLiteral("Delete category"),
                        QStringLiteral("folder.badge.minus"), true, true});
    }
    return entries;
}

void LibraryView::shareCollection()
{
    // Tested again on the call, because the menu entry was enabled when the menu was filled and
    // the answer may have changed since.
    if (!canShareCollection()) {
        return;
    }
    // Locked before the composer appears, so the Vault does not stay open behind it.
    m_store.vault().lock();
    m_environment.showCollectionComposer();
}

void LibraryView::inbox()
{
    endSelection();
    m_browser.showInbox();
}

} // namespace quorvel
