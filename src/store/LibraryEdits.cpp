// Small edits of single records: categories of items, pins, titles, deletions, the categories themselves,
// and moves into and out of the Vault.

#include "store/LibraryEdits.h"

#include "platform/UnicodeText.h"
#include "records/LockedClipCrypto.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/VaultSession.h"

#include <algorithm>

namespace quorvel {

namespace {

// Counted in graphemes after trimming, so an accented letter or an emoji made of several code
// units counts once. The refusal sentence in rename() spells out 120 as text, so the two must
// change together.
constexpr qsizetype maxTitleCharacters = 120;
// The refusal sentence in applyNewCategory() repeats this limit as text.
constexpr qsizetype maxCategoryNameCharacters = 64;

const QString missingItem = QStringLiteral("This item no longer exists.");

// Gives the first record with the id, or null. The pointer leads into the list, so callers copy
// the record before they apply a change. Deletion marks are not looked at here, unlike in
// liveRecord().
const Clip* findById(const ClipList& list, const QString& id)
{
    const auto found =
        std::find_if(list.cbegin(), list.cend(), [&](const Clip& record) { return record.id == id; });
    return found == list.cend() ? nullptr : &*found;
}

// Compares the whole name without regard to case: "vault" is reserved, "Vault 2" is not.
bool isReservedCategoryName(const QString& name)
{
    for (const char* reserved : {"Clipboard", "Useful", "Vault"}) {
        if (name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns a copy, so a caller can alter fields freely and the library sees nothing until
// applyRecord(). A record marked deleted counts as missing.
std::optional<Clip> LibraryEdits::liveRecord(const QString& id) const
{
    const Clip* found = m_library.find(id);
    return found && !found->deleted ? std::optional(*found) : std::nullopt;
}

Task<bool> LibraryEdits::assign(const Clip& item, const std::optional<QString>& categoryID)
{
    // The arguments are captured by value because they arrive as references, and the returned task
    // may outlast what they refer to. The other operations capture theirs for the same reason.
    return m_library.change([this, item, categoryID](LibraryTransaction& change) {
        return applyAssign(change, item, categoryID);
    });
}

bool LibraryEdits::applyAssign(LibraryTransaction& change, const Clip& item,
                               const std::optional<QString>& categoryID)
{
    // The stored record, not the caller's copy: a copy taken before a sync or another edit would write
    // back fields that have changed since.
    std::optional<Clip> stored = liveRecord(item.id);
    if (!stored) {
        m_library.setError(missingItem);
        return false;
    }
    // Giving a Vault item a category, or none, means taking it out of the Vault. This comes before
    // the category check below because applyMoveOutOfVault() makes its own, after checking that
    // the Vault is unlocked.
    if (stored->isVault()) {
        return applyMoveOutOfVault(change, *stored, categoryID);
    }
    if (categoryID && !findById(m_library.categories(), *categoryID)) {
        m_library.setError(QStringLiteral("This category no longer exists."));
        return false;
    }
    stored->categoryID() = categoryID;
    // An item that loses its category becomes pinned, as in removeCategory(). Assigning a category
    // leaves the pin as it was.
    if (!categoryID) {
        stored->pinned = true;
    }
    stored->modified = m_library.now();
    return change.applyRecord(*stored);
}

Task<bool> LibraryEdits::pin(const Clip& item)
{
    return m_library.change([this, item](LibraryTransaction& change) { return applyPin(change, item); });
}

bool LibraryEdits::applyPin(LibraryTransaction& change, const Clip& item)
{
    std::optional<Clip> stored = liveRecord(item.id);
    if (!stored) {
        m_library.setError(missingItem);
        return false;
    }
    if (stored->isVault()) {
        m_library.setError(QStringLiteral("Vault items stay pinned. Move the item out of Vault first."));
        return false;
    }
    // Toggles the stored state, not the caller's: two calls with the same unpinned copy pin the
    // item and then unpin it again.
    stored->pinned = !stored->pinned;
    stored->modified = m_library.now();
    return change.applyRecord(*stored);
}

Task<bool> LibraryEdits::rename(const Clip& item, const QString& title)
{
    return m_library.change([this, item, title](LibraryTransaction& change) {
        // Trimmed before counting, so 120 letters followed by a newline pass and 121 letters are
        // refused.
        const QString trimmed = trimmedWhitespaceAndNewlines(title);
        if (graphemeCount(trimmed) > maxTitleCharacters) {
            m_library.setError(QStringLiteral("Keep the title within 120 characters."));
            return false;
        }
        // History items are searched first, then the Vault's list, so one call serves both kinds.
        const Clip* stored = findById(m_library.clips(), item.id);
        if (!stored) {
            stored = findById(m_vault.clips(), item.id);
        }
        if (!stored) {
            m_library.setError(missingItem);
            return false;
        }
        Clip renamed = *stored;
        // A blank title removes the stored one: "   " trims to nothing and is saved as no title,
        // not as an empty string.
        renamed.title() = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
        renamed.modified = m_library.now();
        return change.applyRecord(renamed);
    });
}

Task<std::optional<Clip>> LibraryEdits::createCategory(const QString& name, bool keepForever)
{
    // The work inside the change reports only true or false, so the new category travels in this
    // slot. Shared ownership keeps the slot alive for both the change and the task returned below.
    auto created = std::make_shared<std::optional<Clip>>();
    auto writing = m_library.change([this, name, keepForever, created](LibraryTransaction& change) {
        *created = applyNewCategory(change, name, keepForever);
        return created->has_value();
    });
    return Library::valueOnceWritten(std::move(writing), std::move(created), std::optional<Clip>());
}

std::optional<Clip> LibraryEdits::applyNewCategory(LibraryTransaction& change, const QString& name,
                                                   bool keepForever)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    const qsizetype length = graphemeCount(trimmed);
    // A name made only of spaces has length 0 after trimming and is refused here.
    if (length < 1 || length > maxCategoryNameCharacters) {
        m_library.setError(QStringLiteral("Choose a category name between 1 and 64 characters."));
        return std::nullopt;
    }
    // Checked inside the change, against the categories as they are then. With "Work" present, "
    // work " is refused, because the name is trimmed and case is ignored. Reserved names get the
    // same sentence as duplicates.
    const bool taken =
        isReservedCategoryName(trimmed) ||
        std::any_of(m_library.categories().cbegin(), m_library.categories().cend(),
                    [&](const Clip& category) {
                        return category.text.toString().compare(trimmed, Qt::CaseInsensitive) == 0;
                    });
    if (taken) {
        m_library.setError(QStringLiteral("A category with that name already exists."));
        return std::nullopt;
    }
    Clip category = Clip::make(trimmed, QStringLiteral("Quorvel"));
    // One reading of the clock serves both fields, so a new category starts with equal times.
    category.created = category.modified = m_library.now();
    category.keepForever = keepForever;
    // The type is what sets a category apart from a history item, which has none; the category's
    // name is the record's text.
    category.recordType() = QStringLiteral("category");
    category.pinned = true;
    if (!change.applyRecord(category)) {
        return std::nullopt;
    }
    return category;
}

Task<bool> LibraryEdits::setCategoryRetention(const Clip& category, bool keepForever)
{
    return m_library.change([this, category, keepForever](LibraryTransaction& change) {
        // Only the id comes from the caller's copy. The rest is taken from the stored category, so
        // a change made to it since is not written back.
        const Clip* stored = findById(m_library.categories(), category.id);
        if (!stored) {
            return false;
        }
        Clip changed = *stored;
        changed.keepForever = keepForever;
        changed.modified = m_library.now();
        return change.applyRecord(changed);
    });
}

Task<void> LibraryEdits::removeCategory(const Clip& category)
{
    // The category and all its members are written once, however many there are.
    auto writing = m_library.change([this, removed = category](LibraryTransaction& change) {
        // The category goes first: when its deletion is refused, no member has been touched.
        if (!applyRemove(change, removed)) {
            return false;
        }
        const ClipList items = m_library.clips(); // the records stay alive while the loop changes the library
        for (const Clip& item : items) {
            if (item.categoryID() != removed.id) {
                continue;
            }
            Clip released = item;
            released.categoryID().reset();
            released.pinned = true;
            released.modified = m_library.now();
            // A refused member keeps its category and the others go on; change.applyRecord() reports it.
            change.applyRecord(released);
        }
        return true;
    });
    return discardValue(std::move(writing));
}

Task<bool> LibraryEdits::remove(const Clip& record)
{
    return m_library.change(
        [this, record](LibraryTransaction& change) { return applyRemove(change, record); });
}

// Deleting keeps the record under its id as a mark and empties its content. Unlike assign() and
// pin(), this starts from the caller's copy, so the fields not cleared here are written as the
// caller had them. A new field that holds content needs clearing here too.
bool LibraryEdits::applyRemove(LibraryTransaction& change, const Clip& record)
{
    Clip deletion = record;
    deletion.deleted = true;
    deletion.text.clear();
    deletion.image().reset();
    deletion.title().reset();
    deletion.indexedText().reset();
    deletion.modified = m_library.now();
    return change.applyRecord(deletion);
}

// --- Moving items into and out of the Vault ----------------------------------------------------------------

Task<bool> LibraryEdits::moveToVault(const Clip& item)
{
    return m_library.change(
        [this, item](LibraryTransaction& change) { return applyMoveToVault(change, item); });
}

bool LibraryEdits::applyMoveToVault(LibraryTransaction& change, const Clip& item)
{
    // Both are checked because the key is dereferenced for sealing below.
    if (!m_vault.unlocked() || !m_vault.key()) {
        m_library.setError(QStringLiteral("Unlock Vault before moving an item."));
        return false;
    }
    // The type test leaves out categories and records already in the Vault, so nothing is sealed
    // twice.
    const SharedClip stored = m_library.findFirst(
        item.id, [](const Clip& record) { return !record.deleted && !record.recordType(); });
    if (!stored) {
        return false; // nothing to move: the item is gone, or is no history item
    }
    // The fields are changed before sealing, since the sealed record is the one that gets stored.
    Clip plain = *stored;
    plain.categoryID().reset();
    plain.pinned = true;
    plain.modified = m_library.now();
    // Declared outside the try block so that a failure in applyRecord() is not reported as a
    // failed encryption.
    Clip sealed;
    try {
        sealed = LockedClipCrypto::seal(plain, *m_vault.key());
    } catch (const std::exception&) { // the fixed sentence below says it all
        m_library.setError(QStringLiteral("Could not encrypt this item for Vault."));
        return false;
    }
    return change.applyRecord(sealed);
}

Task<bool> LibraryEdits::moveOutOfVault(const Clip& item, const std::optional<QString>& categoryID)
{
    return m_library.change([this, item, categoryID](LibraryTransaction& change) {
        return applyMoveOutOfVault(change, item, categoryID);
    });
}

bool LibraryEdits::applyMoveOutOfVault(LibraryTransaction& change, const Clip& item,
                                       const std::optional<QString>& categoryID)
{
    if (!m_vault.unlocked()) {
        m_library.setError(QStringLiteral("Unlock Vault before moving an item out."));
        return false;
    }
    // Only the item's id is used, as applyAssign() passes the stored Vault record; the readable
    // content comes from the Vault's opened list. No key is needed for that, hence the single
    // check above.
    const auto opened = std::find_if(m_vault.clips().cbegin(), m_vault.clips().cend(),
                                     [&](const Clip& candidate) { return candidate.id == item.id; });
    if (opened == m_vault.clips().cend()) {
        return false; // no longer an open Vault item
    }
    // Without a category the check is skipped and the item returns to the history uncategorised.
    if (categoryID && std::none_of(m_library.categories().cbegin(), m_library.categories().cend(),
                                   [&](const Clip& category) { return category.id == *categoryID; })) {
        m_library.setError(QStringLiteral("This category no longer exists."));
        return false;
    }
    Clip plain = *opened;
    // Without a type the record counts as a history item again, which applyMoveToVault() would
    // accept.
    plain.recordType().reset();
    plain.categoryID() = categoryID;
    plain.modified = m_library.now();
    return change.applyRecord(plain, std::nullopt, true);
}

} // namespace quorvel
