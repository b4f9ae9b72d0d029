#pragma once

#include "records/Snapshot.h"
#include "store/LibraryWriter.h"
#include "store/SyncCodec.h"

#include <QList>
#include <QPair>
#include <optional>

namespace quorvel {

// What merging one page changed, so that a page whose checkpoint failed can be taken back without
// touching edits made on the main thread while that checkpoint was being written.
struct PageUndo {
    struct Event {
        QString id;
        qint64 seq = 0;
        std::optional<qint64> previousRevision;
        QList<QPair<qsizetype, SharedClip>>
            removed;                  // records the incoming one replaced, with their positions
        std::optional<Clip> appended; // absent when a queued local change kept the record
    };
    qint64 previousCursor = 0;
    qint64 cursor = 0;
    QList<Event> events;
};

// Merges relay pages into the library: the relay's log order decides, except that a queued local change of
// the same record wins over an incoming one.
struct PageMerge {
    static PageUndo merge(Snapshot& snapshot, const DecodedPage& page);
    // The same through the write path inside the writer's change: each incoming record goes last as an
    // edit's would, so the page costs what it changes, and the change's rollback takes it back.
    static void merge(LibraryWriter& library, const DecodedPage& page);

    // Takes back each effect of the page that is still as the merge left it.
    static void undo(Snapshot& snapshot, const PageUndo& undo);
};

} // namespace quorvel
