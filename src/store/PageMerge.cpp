#include "store/PageMerge.h"

#include <QSet>
#include <algorithm>

namespace quorvel {

namespace {

bool isQueued(const QList<Mutation>& pending, const QString& id)
{
    return std::any_of(pending.cbegin(), pending.cend(),
                       [&](const Mutation& change) { return change.id == id; });
}

// Takes the event's revision; true when the incoming record replaces the local one (no local change of it
// waits to go out).
bool takeRevision(PageUndo::Event& applied, QHash<QString, qint64>& revisions, const QList<Mutation>& pending,
                  const Clip& record)
{
    if (const auto revision = revisions.constFind(applied.id); revision != revisions.cend()) {
        applied.previousRevision = *revision;
    }
    revisions.insert(applied.id, applied.seq);
    return !isQueued(pending, record.id);
}

PageUndo::Event mergeEvent(Snapshot& snapshot, const RemoteEvent& event, const Clip& record)
{
    PageUndo::Event applied{event.id, event.seq, {}, {}, {}};
    if (!takeRevision(applied, snapshot.revisions, snapshot.pending, record)) {
        return applied;
    }
    for (qsizetype index = 0; index < snapshot.clips.size();) {
        if (snapshot.clips.at(index).id == record.id) {
            applied.removed.append({index, snapshot.clips.takeAt(index)});
        } else {
            ++index;
        }
    }
    snapshot.clips.append(record);
    applied.appended = record;
    return applied;
}

void undoRecord(Snapshot& snapshot, const PageUndo::Event& event)
{
    QList<qsizetype> current;
    for (qsizetype index = 0; index < snapshot.clips.size(); ++index) {
        if (snapshot.clips.at(index).id == event.appended->id) {
            current.append(index);
        }
    }
    // Changed since the merge (an edit replaced it): the newer state stays.
    if (current.size() != 1 || snapshot.clips.at(current.first()) != *event.appended) {
        return;
    }
    snapshot.clips.removeAt(current.first());
    // Each position was taken after the earlier removals of the same event, so they go back last first.
    for (auto it = event.removed.crbegin(); it != event.removed.crend(); ++it) {
        snapshot.clips.insert(std::min(it->first, snapshot.clips.size()), it->second);
    }
}

} // namespace

PageUndo PageMerge::merge(Snapshot& snapshot, const DecodedPage& page)
{
    PageUndo undo{snapshot.cursor, page.page.cursor, {}};
    for (qsizetype i = 0; i < page.page.events.size(); ++i) {
        undo.events.append(mergeEvent(snapshot, page.page.events.at(i), page.records.at(i)));
    }
    snapshot.cursor = page.page.cursor;
    return undo;
}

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

void PageMerge::undo(Snapshot& snapshot, const PageUndo& undo)
{
    for (auto it = undo.events.crbegin(); it != undo.events.crend(); ++it) {
        if (it->appended) {
            undoRecord(snapshot, *it);
        }
        const auto revision = snapshot.revisions.constFind(it->id);
        if (revision != snapshot.revisions.cend() && *revision == it->seq) {
            if (it->previousRevision) {
                snapshot.revisions.insert(it->id, *it->previousRevision);
            } else {
                snapshot.revisions.remove(it->id);
            }
        }
    }
    if (snapshot.cursor == undo.cursor) {
        snapshot.cursor = undo.previousCursor;
    }
}

} // namespace quorvel
