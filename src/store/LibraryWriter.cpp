#include "store/LibraryWriter.h"

namespace quorvel {

Snapshot& LibraryWriter::whole()
{
    if (m_change && !m_change->whole) {
        m_change->whole = m_snapshot;
        m_change->replacedBeforeWhole = m_change->replaced.size();
    }
    return m_snapshot;
}

void LibraryWriter::reset(Snapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    libraryReplaced();
}

void LibraryWriter::adopt(Snapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    m_indexedCount = -1;
    m_sincePublish = Replacements();
    m_sincePublish.whole = true;
}

LibraryWriter::Adoption LibraryWriter::prepare(Snapshot snapshot)
{
    IdTable ids = idTableOf(snapshot.clips);
    return Adoption{std::move(snapshot), std::move(ids)};
}

void LibraryWriter::adopt(Adoption library)
{
    adopt(std::move(library.snapshot));
    m_index = std::move(library.ids);
    m_indexedCount = m_snapshot.clips.size();
}

const Clip* LibraryWriter::find(const QString& id) const
{
    const qsizetype at = indexOf(id);
    return at >= 0 ? &m_snapshot.clips.at(at) : nullptr;
}

SharedClip LibraryWriter::findShared(const QString& id) const
{
    const qsizetype at = indexOf(id);
    return at >= 0 ? m_snapshot.clips.shared(at) : nullptr;
}

qsizetype LibraryWriter::position(const QString& id) const
{
    return std::max<qsizetype>(indexOf(id), -1);
}

qsizetype LibraryWriter::indexOf(const QString& id) const
{
    const ClipList& clips = m_snapshot.clips;
    if (m_indexedCount != clips.size()) {
        rebuildIndex();
    }
    qsizetype at = m_index.value(id, -1);
    if (at >= 0 && (at >= clips.size() || clips.at(at).id != id)) {
        rebuildIndex(); // moved by a change made through whole()
        at = m_index.value(id, -1);
    }
    return at;
}

void LibraryWriter::rebuildIndex() const
{
    m_index = idTableOf(m_snapshot.clips);
    m_indexedCount = m_snapshot.clips.size();
}

LibraryWriter::IdTable LibraryWriter::idTableOf(const ClipList& clips)
{
    IdTable ids;
    ids.reserve(clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const auto found = ids.find(clips.at(i).id);
        if (found == ids.end()) {
            ids.insert(clips.at(i).id, i);
        } else {
            *found = -2;
        }
    }
    return ids;
}

void LibraryWriter::replace(const Clip& record)
{
    replace(makeSharedClip(record));
}

void LibraryWriter::replace(SharedClip shared)
{
    const Clip& record = *shared;
    ClipList& clips = m_snapshot.clips;
    const qsizetype at = indexOf(record.id);
    if (at == -2) {
        // Several records of one id (an older file): the write path keeps one, the new one, at the end.
        Snapshot& library = whole();
        library.clips.removeIf([&](const Clip& stored) { return stored.id == record.id; });
        const QString id = record.id;
        library.clips.append(std::move(shared));
        recordReplaced(id);
        return;
    }
    if (at >= 0) {
        if (m_change && !m_change->seen.contains(record.id)) {
            m_change->seen.insert(record.id);
            m_change->replaced.append({at, record.id, clips.shared(at)});
        }
        noteReplaced(record.id, clips.shared(at));
        clips.replace(at, shared);
        tellReplacedInPlace(record);
        return;
    }
    if (m_change && !m_change->seen.contains(record.id)) {
        m_change->seen.insert(record.id);
        m_change->replaced.append({clips.size(), record.id, nullptr});
    }
    noteReplaced(record.id, nullptr);
    tellChanged(record.id);
    m_index.insert(record.id, clips.size());
    clips.appendGrowingByAnEighth(std::move(shared));
    m_indexedCount = clips.size();
}

void LibraryWriter::tellReplacedInPlace(const Clip& record)
{
    if (m_observer.recordReplacedInPlace) {
        m_observer.recordReplacedInPlace(record);
    }
}

void LibraryWriter::tellChanged(const QString& id)
{
    if (m_observer.recordChanged) {
        m_observer.recordChanged(id);
    }
}

void LibraryWriter::noteReplaced(const QString& id, const SharedClip& before)
{
    if (m_sincePublish.whole || m_sincePublish.unknown.contains(id) || m_sincePublish.before.contains(id)) {
        return; // the published lists still show the first of them
    }
    m_sincePublish.before.insert(id, before);
}

void LibraryWriter::begin()
{
    Change change;
    change.rest = m_snapshot;
    change.rest.clips = {}; // the records are kept one by one, as they are replaced
    m_change = std::move(change);
}

void LibraryWriter::commit()
{
    m_change.reset();
}

void LibraryWriter::rollback()
{
    if (!m_change) {
        return;
    }
    Change change = std::move(*m_change);
    m_change.reset();
    ClipList records;
    if (change.whole) {
        records = std::move(change.whole->clips);
    } else {
        records = std::exchange(m_snapshot.clips, {});
    }
    m_snapshot = std::move(change.rest);
    m_snapshot.clips = std::move(records);
    const qsizetype count = change.whole ? change.replacedBeforeWhole : change.replaced.size();
    undo(m_snapshot, change.replaced, count);
    if (change.whole) {
        libraryReplaced();
        return;
    }
    for (qsizetype i = count - 1; i >= 0; --i) {
        const Replaced& replaced = change.replaced.at(i);
        if (replaced.before) {
            m_index.insert(replaced.id, replaced.position);
        } else {
            m_index.remove(replaced.id);
        }
    }
    m_indexedCount = m_snapshot.clips.size();
}

void LibraryWriter::undo(Snapshot& snapshot, const QList<Replaced>& replaced, qsizetype count)
{
    for (qsizetype i = count - 1; i >= 0; --i) {
        const Replaced& entry = replaced.at(i);
        // The lists may have been published with the change in them: they learn what goes back.
        noteReplaced(entry.id, snapshot.clips.shared(entry.position));
        if (entry.before) {
            snapshot.clips.replace(entry.position, entry.before);
            tellReplacedInPlace(*entry.before);
        } else {
            snapshot.clips.removeAt(entry.position); // appended last, taken away first
            tellChanged(entry.id);
        }
    }
}

LibraryWriter::Replacements LibraryWriter::takeReplacements()
{
    return std::exchange(m_sincePublish, Replacements());
}

void LibraryWriter::recordReplaced(const QString& id)
{
    tellChanged(id);
    m_indexedCount = -1;
    if (!m_sincePublish.whole && !m_sincePublish.before.contains(id)) {
        m_sincePublish.unknown.insert(id);
    }
}

void LibraryWriter::libraryReplaced()
{
    if (m_observer.libraryReplaced) {
        m_observer.libraryReplaced();
    }
    m_indexedCount = -1;
    m_sincePublish = Replacements();
    m_sincePublish.whole = true;
}

} // namespace quorvel
