#include "store/LibraryWriter.h"

#include "records/RecordJson.h"
#include "records/VaultCrypto.h"
#include "store/PieceWork.h"
#include "store/SyncCodec.h"

#include <algorithm>
#include <vector>

namespace quorvel {

Snapshot& LibraryWriter::whole()
{
    closeGaps();
    keepAllRevisions();
    if (m_change && !m_change->whole) {
        m_change->whole = m_snapshot;
        m_change->wholeOrder = m_order;
        m_change->touchedBeforeWhole = m_change->touched.size();
    }
    return m_snapshot;
}

// --- Revisions --------------------------------------------------------------------------------------------

void LibraryWriter::setRevision(const QString& id, std::optional<qint64> seq)
{
    QHash<QString, qint64>& revisions = m_snapshot.revisions;
    const auto found = revisions.constFind(id);
    const std::optional<qint64> now = found == revisions.cend() ? std::nullopt : std::optional(*found);
    if (m_change && !m_change->allRevisionsBefore && !m_change->revisionsBefore.contains(id)) {
        m_change->revisionsBefore.insert(id, now);
    }
    if (seq) {
        revisions.insert(id, *seq);
    } else {
        revisions.remove(id);
    }
    if (m_observer.revisionChanged) {
        m_observer.revisionChanged(id);
    }
}

void LibraryWriter::keepAllRevisions()
{
    if (m_change && !m_change->allRevisionsBefore) {
        // The table as begin() found it: the one now, with what setRevision() changed since put back.
        QHash<QString, qint64> before = m_snapshot.revisions;
        for (auto it = m_change->revisionsBefore.cbegin(); it != m_change->revisionsBefore.cend(); ++it) {
            if (*it) {
                before.insert(it.key(), **it);
            } else {
                before.remove(it.key());
            }
        }
        m_change->allRevisionsBefore = std::move(before);
        m_change->revisionsBefore.clear();
    }
    if (m_observer.revisionsReplaced) {
        m_observer.revisionsReplaced();
    }
}

void LibraryWriter::undoRevisions(const Change& change)
{
    if (change.allRevisionsBefore) {
        m_snapshot.revisions = *change.allRevisionsBefore;
        if (m_observer.revisionsReplaced) {
            m_observer.revisionsReplaced();
        }
        return;
    }
    for (auto it = change.revisionsBefore.cbegin(); it != change.revisionsBefore.cend(); ++it) {
        if (*it) {
            m_snapshot.revisions.insert(it.key(), **it);
        } else {
            m_snapshot.revisions.remove(it.key());
        }
        if (m_observer.revisionChanged) {
            m_observer.revisionChanged(it.key());
        }
    }
}

// --- Outbox bodies sealed by the change's write -----------------------------------------------------------

void LibraryWriter::sealLater(Unsealed change)
{
    if (m_change) {
        m_change->unsealed.append(std::move(change));
        return;
    }
    for (Mutation& entry : m_snapshot.pending) {
        if (entry.mutation == change.mutation) {
            entry.blob = SyncCodec::sealRecord(change.record, change.key);
        }
    }
}

QList<LibraryWriter::Unsealed> LibraryWriter::unsealed() const
{
    if (!m_change) {
        return {};
    }
    QList<Unsealed> waiting = m_change->unsealed;
    for (Unsealed& change : waiting) {
        change.written = m_change->seen.contains(change.record.id);
    }
    return waiting;
}

void LibraryWriter::fillBodies(QList<Mutation>& pending, const QList<Unsealed>& unsealed,
                               const QStringList& bodies)
{
    QHash<QString, qsizetype> places;
    places.reserve(unsealed.size());
    for (qsizetype i = 0; i < unsealed.size(); ++i) {
        places.insert(unsealed.at(i).mutation, i);
    }
    for (qsizetype i = 0; i < pending.size() && !places.isEmpty(); ++i) {
        const auto place = places.constFind(pending.at(i).mutation);
        if (place != places.cend()) {
            pending[i].blob = bodies.at(*place);
        }
    }
}

QStringList LibraryWriter::sealInto(QList<Mutation>& pending, const QList<Unsealed>& unsealed,
                                    EncodedJson* encoded)
{
    // What SyncCodec::sealRecord() does, with the record's JSON kept for the journal entry; the records are
    // independent, so a large change seals them on several threads.
    QStringList bodies(unsealed.size());
    std::vector<QByteArray> json(size_t(unsealed.size()));
    QString* const body = bodies.data(); // each thread fills its own slots, never the list itself
    PieceWork::runPieces(PieceWork::threads(), unsealed.size(), [&](qsizetype i) {
        const Unsealed& change = unsealed.at(i);
        json[size_t(i)] = recordJson(change.record);
        body[i] = VaultCrypto::seal(json[size_t(i)], change.key, change.record.id);
    });
    for (qsizetype i = 0; encoded && i < unsealed.size(); ++i) {
        if (unsealed.at(i).written) {
            encoded->insert(unsealed.at(i).record.id, {unsealed.at(i).record, std::move(json[size_t(i)])});
        }
    }
    fillBodies(pending, unsealed, bodies);
    return bodies;
}

void LibraryWriter::takeSealed(const QList<Unsealed>& sealed, const QStringList& bodies)
{
    fillBodies(m_snapshot.pending, sealed, bodies);
    if (!m_change) {
        return;
    }
    QSet<QString> done;
    for (const Unsealed& change : sealed) {
        done.insert(change.mutation);
    }
    m_change->unsealed.removeIf([&](const Unsealed& change) { return done.contains(change.mutation); });
}

void LibraryWriter::reset(Snapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    m_gaps = 0;
    libraryReplaced();
}

void LibraryWriter::adopt(Snapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    m_gaps = 0;
    m_indexStale = true;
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
    takeIdTable(std::move(library.ids));
}

// --- Finding records --------------------------------------------------------------------------------------

qsizetype LibraryWriter::placeOf(OrderKey key) const
{
    return std::lower_bound(m_order.cbegin(), m_order.cend(), key) - m_order.cbegin();
}

std::optional<QList<LibraryWriter::OrderKey>> LibraryWriter::ownKeys(const RecordId& id) const
{
    const ClipList& clips = m_snapshot.clips;
    const size_t hash = qHash(id);
    QList<OrderKey> own;
    for (const OrderKey key : m_ids.candidates(hash)) {
        const qsizetype at = placeOf(key);
        if (at >= clips.size() || m_order.at(at) != key || clips.isEmptySlot(at)) {
            return std::nullopt;
        }
        const RecordId& held = clips.at(at).id;
        if (held == id) {
            own.append(key);
        } else if (!RecordKeyTable::sameBits(qHash(held), hash)) {
            return std::nullopt; // not another id of the same hash bits: the record at the key has changed
        }
    }
    return own;
}

QList<LibraryWriter::OrderKey> LibraryWriter::keysOf(const RecordId& id) const
{
    if (m_indexStale || m_order.size() != m_snapshot.clips.size()) {
        rebuildIndex();
    }
    std::optional<QList<OrderKey>> keys = ownKeys(id);
    if (!keys) {
        rebuildIndex(); // moved by a change made through whole()
        keys = ownKeys(id);
    }
    return keys.value_or(QList<OrderKey>());
}

void LibraryWriter::rebuildIndex() const
{
    closeGaps();
    takeIdTable(idTableOf(m_snapshot.clips));
}

LibraryWriter::IdTable LibraryWriter::idTableOf(const ClipList& clips)
{
    IdTable ids;
    // With room for the writes that follow, as the library's list has (its untouched pages cost nothing),
    // so that the first of them does not double the keys.
    ids.order.reserve(clips.size() + clips.size() / 8);
    ids.order.resize(clips.size());
    ids.keys.reserve(clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const auto key = OrderKey(i);
        ids.order[i] = key;
        ids.keys.insert(qHash(clips.at(i).id), key);
    }
    return ids;
}

void LibraryWriter::takeIdTable(IdTable ids) const
{
    m_nextKey = OrderKey(ids.order.size());
    m_order = std::move(ids.order);
    m_ids = std::move(ids.keys);
    m_indexStale = false;
}

const Clip* LibraryWriter::find(const RecordId& id) const
{
    const QList<OrderKey> keys = keysOf(id);
    return keys.isEmpty() ? nullptr : &m_snapshot.clips.at(placeOf(keys.first()));
}

SharedClip LibraryWriter::findShared(const RecordId& id) const
{
    const QList<OrderKey> keys = keysOf(id);
    return keys.isEmpty() ? nullptr : m_snapshot.clips.shared(placeOf(keys.first()));
}

QList<SharedClip> LibraryWriter::records(const RecordId& id) const
{
    QList<SharedClip> found;
    for (const OrderKey key : keysOf(id)) {
        found.append(m_snapshot.clips.shared(placeOf(key)));
    }
    return found;
}

qsizetype LibraryWriter::position(const RecordId& id) const
{
    closeGaps(); // a place counts records, not slots
    const QList<OrderKey> keys = keysOf(id);
    return keys.isEmpty() ? -1 : placeOf(keys.first());
}

// --- Changing records -------------------------------------------------------------------------------------

void LibraryWriter::replace(const Clip& record)
{
    replace(makeSharedClip(record));
}

void LibraryWriter::replace(SharedClip shared)
{
    const RecordId id = shared->id;
    const QList<OrderKey> keys = keysOf(id);
    touch(id, keys);
    noteBefore(id, keys);
    leaveGaps(keys);
    const OrderKey key = m_nextKey++;
    m_order.append(key);
    m_snapshot.clips.appendGrowingByAnEighth(std::move(shared));
    setKeys(id, keys, {key});
    tellChanged(id);
}

void LibraryWriter::replaceInPlace(const Clip& stored, SharedClip shared)
{
    const RecordId id = shared->id;
    const QList<OrderKey> keys = keysOf(id);
    const auto slot = std::find_if(keys.cbegin(), keys.cend(), [&](OrderKey key) {
        return &m_snapshot.clips.at(placeOf(key)) == &stored;
    });
    if (slot == keys.cend()) {
        replace(std::move(shared));
        return;
    }
    touch(id, keys);
    noteBefore(id, keys);
    const Clip& record = *shared;
    m_snapshot.clips.replace(placeOf(*slot), std::move(shared));
    if (keys.size() == 1) {
        tellReplacedInPlace(record);
    } else {
        tellChanged(id); // the file cannot tell which of them: it writes the whole library
    }
}

void LibraryWriter::removeRecords(const QList<OrderKey>& keys)
{
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
        const qsizetype at = placeOf(*key);
        m_snapshot.clips.removeAt(at);
        m_order.removeAt(at);
    }
}

void LibraryWriter::leaveGaps(const QList<OrderKey>& keys)
{
    for (const OrderKey key : keys) {
        const qsizetype at = placeOf(key);
        m_snapshot.clips.clearSlot(at);
        m_firstGap = m_gaps == 0 ? at : std::min(m_firstGap, at);
        ++m_gaps;
    }
}

void LibraryWriter::closeGaps() const
{
    if (m_gaps == 0) {
        return;
    }
    // One pass over the slots from the first gap: each record behind it moves once, however many gaps.
    ClipList& clips = m_snapshot.clips;
    qsizetype kept = m_firstGap;
    for (qsizetype i = m_firstGap; i < clips.size(); ++i) {
        if (!clips.isEmptySlot(i)) {
            m_order[kept++] = m_order.at(i);
        }
    }
    m_order.resize(kept);
    clips.removeEmptySlots(m_firstGap);
    m_gaps = 0;
}

void LibraryWriter::insertRecord(OrderKey key, SharedClip record)
{
    const qsizetype at = placeOf(key);
    m_snapshot.clips.insert(at, std::move(record));
    m_order.insert(at, key);
}

void LibraryWriter::setKeys(const RecordId& id, const QList<OrderKey>& before, const QList<OrderKey>& keys)
{
    const size_t hash = qHash(id);
    for (const OrderKey key : before) {
        m_ids.remove(hash, key);
    }
    for (const OrderKey key : keys) {
        m_ids.insert(hash, key);
    }
}

void LibraryWriter::touch(const RecordId& id, const QList<OrderKey>& keys)
{
    if (!m_change || m_change->seen.contains(id)) {
        return;
    }
    m_change->seen.insert(id);
    Touched touched{id, {}};
    for (const OrderKey key : keys) {
        touched.before.append({key, m_snapshot.clips.shared(placeOf(key))});
    }
    m_change->touched.append(std::move(touched));
}

// --- Telling the lists and the file -----------------------------------------------------------------------

void LibraryWriter::noteBefore(const QString& id, const QList<OrderKey>& keys)
{
    if (keys.size() > 1) {
        noteUnknown(id); // the lists showed several records of it
    } else {
        noteReplaced(id, keys.isEmpty() ? nullptr : m_snapshot.clips.shared(placeOf(keys.first())));
    }
}

void LibraryWriter::noteReplaced(const QString& id, const SharedClip& before)
{
    if (m_sincePublish.whole || m_sincePublish.unknown.contains(id) || m_sincePublish.before.contains(id)) {
        return; // the published lists still show the first of them
    }
    m_sincePublish.before.insert(id, before);
}

void LibraryWriter::noteUnknown(const QString& id)
{
    if (!m_sincePublish.whole && !m_sincePublish.before.contains(id)) {
        m_sincePublish.unknown.insert(id);
    }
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

// --- Changes ----------------------------------------------------------------------------------------------

void LibraryWriter::begin()
{
    Change change;
    change.rest = m_snapshot;
    // The records are kept one by one as they are replaced, and so are the revisions: a copy that shares
    // the table would make the first revision the change sets copy all of it.
    change.rest.clips = {};
    change.rest.revisions = {};
    m_change = std::move(change);
}

void LibraryWriter::commit()
{
    closeGaps(); // whoever kept a reference to the library reads it whole after a change
    if (m_change && !m_change->unsealed.isEmpty()) {
        sealInto(m_snapshot.pending, m_change->unsealed); // a change that kept its entries without a write
    }
    m_change.reset();
}

void LibraryWriter::rollback()
{
    if (!m_change) {
        return;
    }
    closeGaps();
    Change change = std::move(*m_change);
    m_change.reset();
    QHash<QString, qint64> revisions = std::exchange(m_snapshot.revisions, {});
    if (change.whole) {
        m_snapshot = std::move(change.rest);
        m_snapshot.clips = std::move(change.whole->clips);
        m_snapshot.revisions = std::move(revisions);
        undoRevisions(change);
        m_order = std::move(change.wholeOrder);
        undoInCopy(change.touched.first(change.touchedBeforeWhole));
        libraryReplaced();
        return;
    }
    ClipList records = std::exchange(m_snapshot.clips, {});
    m_snapshot = std::move(change.rest);
    m_snapshot.clips = std::move(records);
    m_snapshot.revisions = std::move(revisions);
    undoRevisions(change);
    undo(change.touched);
}

// Takes out what the change wrote of each id and puts back the records it found, each at its own key: the
// keys of every other record are as they were, so each goes back to its place.
void LibraryWriter::undo(const QList<Touched>& touched)
{
    for (const Touched& entry : touched) {
        const QList<OrderKey> now = keysOf(entry.id);
        // The lists may have been published with the change in them: they learn what goes back.
        noteBefore(entry.id, now);
        const bool inPlace =
            now.size() == 1 && entry.before.size() == 1 && now.first() == entry.before.first().first;
        removeRecords(now);
        QList<OrderKey> keys;
        for (const auto& [key, record] : entry.before) {
            insertRecord(key, record);
            keys.append(key);
        }
        setKeys(entry.id, now, keys);
        if (inPlace) {
            tellReplacedInPlace(*entry.before.first().second);
        } else {
            tellChanged(entry.id);
        }
    }
}

// The same on whole()'s copy, whose keys are as they were then but whose index is gone: the records of the
// ids are found in one pass.
void LibraryWriter::undoInCopy(const QList<Touched>& touched)
{
    if (touched.isEmpty() || m_order.size() != m_snapshot.clips.size()) {
        return; // nothing written before the copy (the keys of a copy always match its records then)
    }
    QSet<RecordId> ids;
    for (const Touched& entry : touched) {
        ids.insert(entry.id);
    }
    ClipList kept;
    QList<OrderKey> keptOrder;
    kept.reserve(m_snapshot.clips.size());
    keptOrder.reserve(m_order.size());
    for (qsizetype i = 0; i < m_snapshot.clips.size(); ++i) {
        if (!ids.contains(m_snapshot.clips.at(i).id)) {
            kept.append(m_snapshot.clips.shared(i));
            keptOrder.append(m_order.at(i));
        }
    }
    m_snapshot.clips = std::move(kept);
    m_order = std::move(keptOrder);
    for (const Touched& entry : touched) {
        for (const auto& [key, record] : entry.before) {
            insertRecord(key, record);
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
    m_indexStale = true;
    noteUnknown(id);
}

void LibraryWriter::libraryReplaced()
{
    if (m_observer.libraryReplaced) {
        m_observer.libraryReplaced();
    }
    m_indexStale = true;
    m_sincePublish = Replacements();
    m_sincePublish.whole = true;
}

} // namespace quorvel
