#pragma once

#include "filecards/FileCardContent.h"

namespace quorvel {

// What the library's card of one file shows and offers: the panel card's facts and operations, with the
// library's own differences (the size always shown, "Save / share file" first in the menu, "Receive file"
// among the transfer entries), so that the view only draws it.
struct LibraryFileCardContent {
    static FileCardContent of(const FileCard& card);
};

} // namespace quorvel
