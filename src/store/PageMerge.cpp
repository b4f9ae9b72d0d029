#include "store/PageMerge.h"

#include "store/LibraryWriter.h"
#include "store/SyncCodec.h"

#include <QSet>

namespace quorvel {

void PageMerge::merge(LibraryWriter& library, const DecodedPage& page)
{
    // The outbox does not change during the merge: its ids are looked up, not searched once per event.
    QSet<QString> queued;
    queued.reserve(library.pending().size());
    for (const Mutation& change : std::as_const(library.pending())) {
        queued.insert(change.id);
    }
    for (qsizetype i = 0; i < page.page.events.size(); ++i) {
        const RemoteEvent& event = page.page.events.at(i);
        // Through the writer, which keeps the revision it replaces for the change's rollback.
        library.setRevision(event.id, event.seq);
        if (!queued.contains(page.records.at(i).id)) {
            library.replace(page.records.at(i));
        }
    }
    library.cursor() = page.page.cursor;
}

} // namespace quorvel
