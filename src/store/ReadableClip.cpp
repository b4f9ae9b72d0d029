/*
 * Looks the item up again by its id and returns a copy of what is held now, so a stale `item`
 * yields neither old text nor a deleted record.
 */
#include "store/ReadableClip.h"

#include "store/Library.h"
#include "store/VaultSession.h"

#include <algorithm>

namespace quorvel {

std::optional<Clip> readableClip(const Library& library, const VaultSession& vault, const Clip& item)
{
    const SharedClip stored = library.findFirst(item.id, [](const Clip& record) { return !record.deleted; });
    if (!stored) {
        return std::nullopt;
    }
    if (!stored->isVault()) {
        return *stored;
    }
    if (!vault.unlocked()) {
        return std::nullopt;
    }
    const ClipList& opened = vault.clips();
    const auto found = std::find_if(opened.cbegin(), opened.cend(),
                                    [&](const Clip& candidate) { return candidate.id == item.id; });
    // Without an opened copy the answer is nothing, never the stored Vault record.
    return found == opened.cend() ? std::nullopt : std::optional<Clip>(*found);
}

} // namespace quorvel
