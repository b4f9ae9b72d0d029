/*
 * Decides whether an item may be dropped, and builds the bare deletion record that takes its place
 * from a blank one, so the item's text and optional fields stay behind.
 */
#include "records/RetentionPolicy.h"

#include <algorithm>

namespace quorvel {

bool RetentionPolicy::canEvict(const Clip& item, const ClipList& categories)
{
    if (item.deleted || item.pinned || item.recordType()) {
        return false;
    }
    if (!item.categoryID()) {
        return true;
    }
    const auto category = std::find_if(categories.cbegin(), categories.cend(),
                                       [&](const Clip& record) { return record.id == *item.categoryID(); });
    // An item whose category is not in the list is kept, since nothing then shows that its
    // category allows eviction.
    if (category == categories.cend()) {
        return false;
    }
    return category->keepForever == false;
}

Clip RetentionPolicy::tombstone(const Clip& item)
{
    Clip tombstone;
    tombstone.id = item.id;
    tombstone.source = QStringLiteral("Quorvel");
    tombstone.created = item.created;
    tombstone.modified = currentTime();
    tombstone.deleted = true;
    return tombstone;
}

} // namespace quorvel
