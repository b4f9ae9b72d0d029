#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"

#include <QList>

namespace quorvel {

// Which items the relay clean-up may drop, and the record that replaces a dropped item.
struct RetentionPolicy {
    // A live, unpinned ordinary item without a category, or in the first listed category with that id whose
    // keepForever is false.
    static bool canEvict(const Clip& item, const ClipList& categories);

    // The deletion record of an item: same id and creation time, modified now, nothing else kept.
    static Clip tombstone(const Clip& item);
};

} // namespace quorvel
