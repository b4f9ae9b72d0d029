// Small edits of single records: categories of items, pins, titles, deletions, and the categories
// themselves.

#include "store/ClipboardStoreCore.h"

#include "platform/UnicodeText.h"

#include <algorithm>

namespace quorvel {

namespace {

// Edits a record by changing a copy, giving it a new modified time and passing it to
// applyRecord(). The public operations run their work inside updateInOneWrite(), while the apply
// helpers hold the rules and open no write themselves, so that a larger change can include them,
// as removeCategory() does with applyRemove(). A refused edit returns false, or no category, from
// inside the change, in many cases after setting the error line.
constexpr qsizetype maxTitleCharacters = 120;
constexpr qsizetype maxCategoryNameCharacters = 64;

const QString missingItem = QStringLiteral("This item no longer exists.");

// The result points into the list and is null when the id is absent. It holds only while the list
// is unchanged, so callers copy the record before they apply anything.
const Clip* findById(const ClipList& list, const QString& id)
{
    const auto found =
        std::find_if(list.cbegin(), list.cend(), [&](const Clip& record) { return record.id == id; });
    return found == list.cend() ? nullptr : &*found;
}

// Case is ignored, so "vault" is refused as well as "Vault". These names belong to no category
// record, which is why the search through the categories cannot catch them.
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

// Deleted records stay in the library with their deleted flag set, so finding an id is not enough.
// The result is a copy that callers can change freely before applying it.
std::optional<Clip> ClipboardStore::liveRecord(const QString& id) const
{
    const Clip* found = m_writer.find(id);
    return found && !found->deleted ? std::optional(*found) : std::nullopt;
}

Task<bool> ClipboardStore::assign(const Clip& item, const std::optional<QString>& categoryID)
{
    return updateInOneWrite([this, item, categoryID] { return applyAssign(item, categoryID); });
}

bool ClipboardStore::applyAssign(const Clip& item, const std::optional<QString>& categoryID)
{
    // The stored record, not the caller's copy: a copy taken before a sync or another edit would write
    // back fields that have changed since.
    std::optional<Clip> stored = liveRecord(item.id);
    if (!stored) {
        setError(missingItem);
        return false;
    }
    // Leaving the Vault takes more than a new category, so this case goes to its own helper,
    // before the category check below.
    if (stored->isVault()) {
        return applyMoveOutOfVault(*stored, categoryID);
    }
    if (categoryID && !findById(m_categories, *categoryID)) {
        setError(QStringLiteral("This category no longer exists."));
        return false;
    }
    stored->categoryID = categoryID;
    // Taking an item out of its category pins it; giving it a category leaves the pin as it was.
    if (!categoryID) {
        stored->pinned = true;
    }
    stored->modified = now();
    return applyRecord(*stored);
}

Task<bool> ClipboardStore::pin(const Clip& item)
{
    return updateInOneWrite([this, item] { return applyPin(item); });
}

// A toggle: the new state is the opposite of the stored one, whatever the caller's copy says.
bool ClipboardStore::applyPin(const Clip& item)
{
    std::optional<Clip> stored = liveRecord(item.id);
    if (!stored) {
        setError(missingItem);
        return false;
    }
    if (stored->isVault()) {
        setError(QStringLiteral("Vault items stay pinned. Move the item out of Vault first."));
        return false;
    }
    stored->pinned = !stored->pinned;
    stored->modified = now();
    return applyRecord(*stored);
}

Task<bool> ClipboardStore::rename(const Clip& item, const QString& title)
{
    return updateInOneWrite([this, item, title] {
        const QString trimmed = trimmedWhitespaceAndNewlines(title);
        // The limit counts graphemes after trimming, so an emoji built from several code points
        // counts once and surrounding blanks count for nothing.
        if (graphemeCount(trimmed) > maxTitleCharacters) {
            setError(QStringLiteral("Keep the title within 120 characters."));
            return false;
        }
        // Ordinary items are searched first, then the Vault's list; an id in neither is reported
        // as missing.
        const Clip* stored = findById(m_clips, item.id);
        if (!stored) {
            stored = findById(vaultClips(), item.id);
        }
        if (!stored) {
            setError(missingItem);
            return false;
        }
        Clip renamed = *stored;
        // An empty title removes the title, so entering only blanks clears it.
        renamed.title = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
        renamed.modified = now();
        return applyRecord(renamed);
    });
}

Task<std::optional<Clip>> ClipboardStore::createCategory(const QString& name, bool keepForever)
{
    // Carries the new category out of the change. The caller receives it only once the write has
    // gone through, and an empty optional otherwise.
    auto created = std::make_shared<std::optional<Clip>>();
    auto change = updateInOneWrite([this, name, keepForever, created] {
        *created = applyNewCategory(name, keepForever);
        return created->has_value();
    });
    return valueOnceWritten(std::move(change), std::move(created), std::optional<Clip>());
}

std::optional<Clip> ClipboardStore::applyNewCategory(const QString& name, bool keepForever)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    const qsizetype length = graphemeCount(trimmed);
    // The length is taken after trimming, so a name of three spaces has length 0 and is refused.
    if (length < 1 || length > maxCategoryNameCharacters) {
        setError(QStringLiteral("Choose a category name between 1 and 64 characters."));
        return std::nullopt;
    }
    // Names must be unique regardless of case: with "Work" present, "work" is taken.
    const bool taken = isReservedCategoryName(trimmed) ||
                       std::any_of(m_categories.cbegin(), m_categories.cend(), [&](const Clip& category) {
                           return category.text.compare(trimmed, Qt::CaseInsensitive) == 0;
                       });
    if (taken) {
        setError(QStringLiteral("A category with that name already exists."));
        return std::nullopt;
    }
    Clip category = Clip::make(trimmed, QStringLiteral("Quorvel"));
    category.created = category.modified = now();
    category.keepForever = keepForever;
    category.recordType = QStringLiteral("category");
    category.pinned = true;
    if (!applyRecord(category)) {
        return std::nullopt;
    }
    return category;
}

Task<bool> ClipboardStore::setCategoryRetention(const Clip& category, bool keepForever)
{
    return updateInOneWrite([this, category, keepForever] {
        const Clip* stored = findById(m_categories, category.id);
        // A category that is gone ends the change without touching the error line.
        if (!stored) {
            return false;
        }
        Clip changed = *stored;
        changed.keepForever = keepForever;
        changed.modified = now();
        return applyRecord(changed);
    });
}

Task<void> ClipboardStore::removeCategory(const Clip& category)
{
    // The category and all its members are written once, however many there are.
    auto change = updateInOneWrite([this, removed = category] {
        // The category goes first. If its removal is refused, the change ends here and no member
        // has been released.
        if (!applyRemove(removed)) {
            return false;
        }
        const ClipList items = m_clips; // the records stay alive while the loop changes the library
        for (const Clip& item : items) {
            if (item.categoryID != removed.id) {
                continue;
            }
            Clip released = item;
            released.categoryID.reset();
            // Pinned as in applyAssign(), where an item also loses its category.
            released.pinned = true;
            released.modified = now();
            // A refused member keeps its category and the others go on; applyRecord() reports the refusal.
            applyRecord(released);
        }
        return true;
    });
    return discardValue(std::move(change));
}

Task<bool> ClipboardStore::remove(const Clip& record)
{
    return updateInOneWrite([this, record] { return applyRemove(record); });
}

// Deletion keeps the record under its id, marked as deleted and emptied of text, image, title and
// indexed text, and applies it like any other edit. The new modified time dates the deletion.
bool ClipboardStore::applyRemove(const Clip& record)
{
    Clip deletion = record;
    deletion.deleted = true;
    deletion.text.clear();
    deletion.image.reset();
    deletion.title.reset();
    deletion.indexedText.reset();
    deletion.modified = now();
    return applyRecord(deletion);
}

} // namespace quorvel
