#pragma once

#include <QList>
#include <QtGlobal>
#include <vector>

namespace quorvel {

// The library writer's index from a record's id to its order key, in about 8 bytes a record instead of a
// hash node with a copy of the id: an open-addressed table that holds no ids, only the key of each record
// and 24 bits of its id's hash. A lookup gives the keys held under the id's hash bits, and the writer reads
// the record at each key to keep those that are the id's own (another id sharing the 24 bits is rare).
// Several records of one id (older files) are several entries. A key must stay below `keyLimit`: the
// writer numbers its records afresh from 0 whenever it rebuilds the table, and one run of the program would
// need a million million writes to get there.
class RecordKeyTable {
public:
    using Key = quint64;
    static constexpr int keyBits = 40;
    static constexpr Key keyLimit = (Key(1) << keyBits) - 1;

    // Room for `count` records without growing.
    void reserve(qsizetype count);
    // Adds `key` for an id of hash `hash`.
    void insert(size_t hash, Key key);
    // Takes out `key`, held for an id of hash `hash`; nothing when it is not held.
    void remove(size_t hash, Key key);
    // The keys held for ids whose hash shares the 24 bits of `hash`, ascending.
    QList<Key> candidates(size_t hash) const;

    // Whether two hashes share the bits the table keeps.
    static bool sameBits(size_t a, size_t b) { return (quint64(a) >> keyBits) == (quint64(b) >> keyBits); }

    qsizetype size() const { return m_size; }
    // The heap bytes of the table itself.
    size_t heapBytes() const { return m_slots.capacity() * sizeof(quint64); }

private:
    static quint64 entryOf(size_t hash, Key key);
    size_t homeOf(quint64 entry) const;
    void place(quint64 entry);
    void rehash(size_t slotCount);

    // Each slot holds the hash bits above the key + 1, or 0 when empty; a power of two of them, or none.
    std::vector<quint64> m_slots;
    qsizetype m_size = 0;
};

} // namespace quorvel
