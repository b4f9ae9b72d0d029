#pragma once

namespace quorvel {

class LibraryWriter;
struct DecodedPage;

// Merges relay pages into the library: the relay's log order decides, except that a queued local change of
// the same record wins over an incoming one.
struct PageMerge {
    // Merges through the write path inside the writer's change: each incoming record goes last as an edit's
    // would, so the page costs what it changes, and the change's rollback takes it back.
    static void merge(LibraryWriter& library, const DecodedPage& page);
};

} // namespace quorvel
