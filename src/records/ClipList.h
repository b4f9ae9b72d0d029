#pragma once

#include "records/Clip.h"
#include "records/SharedClip.h"

#include <QList>
#include <algorithm>
#include <compare>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace quorvel {

// A shared record never changes once shared: a change makes a new record and puts it in the slot of the old
// one. The only way records become shared: ClipList::edit() relies on every shared record being made here.
inline SharedClip makeSharedClip(Clip record)
{
    return SharedClip::make(std::move(record));
}

// A list of shared immutable records: the library's records and every list published from them hold the
// same record objects, so a record is in memory once however many lists show it. Copying the list copies
// pointers, never records.
//
// Reading looks like reading a QList<Clip> (range-for, at(), first(), iterators that yield const Clip&).
// There is no non-const element access that would quietly copy a record: a change replaces a slot
// (replace(), append(), removeAt()...), and edit() is the explicit copy-on-write for an in-place edit.
class ClipList {
    using Slots = QList<SharedClip>;

public:
    using value_type = Clip;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using reference = const Clip&;
    using const_reference = const Clip&;

    // Walks the records of a list; dereferences to the record, shared() gives its shared pointer.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Clip;
        using difference_type = qsizetype;
        using pointer = const Clip*;
        using reference = const Clip&;

        const_iterator() = default;
        explicit const_iterator(Slots::const_iterator at) : m_at(at) {}

        const Clip& operator*() const { return **m_at; }
        const Clip* operator->() const { return m_at->get(); }
        const Clip& operator[](difference_type n) const { return *m_at[n]; }
        const SharedClip& shared() const { return *m_at; }

        const_iterator& operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return a.m_at - b.m_at;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b)
        {
            return a.m_at - b.m_at <=> 0;
        }

    private:
        Slots::const_iterator m_at;
    };
    using iterator = const_iterator;

    ClipList() = default;
    ClipList(std::initializer_list<Clip> records)
    {
        m_slots.reserve(qsizetype(records.size()));
        for (const Clip& record : records) {
            append(record);
        }
    }
    // From plain records: each becomes a shared record (moved, not copied, from an rvalue list).
    explicit ClipList(QList<Clip> records)
    {
        m_slots.reserve(records.size());
        for (Clip& record : records) {
            m_slots.append(makeSharedClip(std::move(record)));
        }
    }

    // From records already shared (each made by makeSharedClip()); the list keeps their spare room.
    static ClipList ofShared(QList<SharedClip> records)
    {
        ClipList list;
        list.m_slots = std::move(records);
        return list;
    }

    // Plain copies of the records, for code that needs a QList<Clip>.
    QList<Clip> toList() const
    {
        QList<Clip> records;
        records.reserve(size());
        for (const Clip& record : *this) {
            records.append(record);
        }
        return records;
    }

    qsizetype size() const { return m_slots.size(); }
    qsizetype count() const { return m_slots.size(); }
    qsizetype length() const { return m_slots.size(); }
    bool isEmpty() const { return m_slots.isEmpty(); }
    bool empty() const { return m_slots.isEmpty(); }
    qsizetype capacity() const { return m_slots.capacity(); }
    bool isDetached() const { return m_slots.isDetached(); }
    // Whether both are the very same list (a copy of it not changed since).
    bool isSharedWith(const ClipList& other) const { return m_slots.isSharedWith(other.m_slots); }
    void reserve(qsizetype count) { m_slots.reserve(count); }
    void squeeze() { m_slots.squeeze(); }
    void clear() { m_slots.clear(); }
    void swap(ClipList& other) noexcept { m_slots.swap(other.m_slots); }

    const Clip& at(qsizetype i) const { return *m_slots.at(i); }
    const Clip& operator[](qsizetype i) const { return *m_slots.at(i); }
    const Clip& first() const { return *m_slots.first(); }
    const Clip& last() const { return *m_slots.last(); }
    const Clip& constFirst() const { return *m_slots.first(); }
    const Clip& constLast() const { return *m_slots.last(); }
    const Clip& front() const { return first(); }
    const Clip& back() const { return last(); }
    // The record of slot `i` itself, to share it with another list.
    const SharedClip& shared(qsizetype i) const { return m_slots.at(i); }
    // The slots, to share or compare the records themselves.
    const QList<SharedClip>& sharedRecords() const { return m_slots; }
    // Where the slots are in memory (they move when the list grows).
    const SharedClip* constData() const { return m_slots.constData(); }

    const_iterator begin() const { return const_iterator(m_slots.cbegin()); }
    const_iterator end() const { return const_iterator(m_slots.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    void append(const Clip& record) { m_slots.append(makeSharedClip(record)); }
    void append(Clip&& record) { m_slots.append(makeSharedClip(std::move(record))); }
    void append(SharedClip record) { m_slots.append(std::move(record)); }
    void append(const ClipList& other) { m_slots.append(other.m_slots); }
    void insert(qsizetype i, const Clip& record) { m_slots.insert(i, makeSharedClip(record)); }
    void insert(qsizetype i, SharedClip record) { m_slots.insert(i, std::move(record)); }
    void replace(qsizetype i, const Clip& record) { m_slots.replace(i, makeSharedClip(record)); }
    void replace(qsizetype i, SharedClip record) { m_slots.replace(i, std::move(record)); }
    void removeAt(qsizetype i) { m_slots.removeAt(i); }
    void remove(qsizetype i, qsizetype n = 1) { m_slots.remove(i, n); }
    void removeFirst() { m_slots.removeFirst(); }
    void removeLast() { m_slots.removeLast(); }
    SharedClip takeAt(qsizetype i) { return m_slots.takeAt(i); }
    // Empties slot `i` without moving the others, for an owner that takes several records out and closes
    // the empty slots in one pass with removeEmptySlots() before anyone reads the list again.
    void clearSlot(qsizetype i) { m_slots[i].reset(); }
    bool isEmptySlot(qsizetype i) const { return !m_slots.at(i); }
    void removeEmptySlots(qsizetype from = 0)
    {
        const auto kept = std::remove_if(m_slots.begin() + from, m_slots.end(),
                                         [](const SharedClip& slot) { return !slot; });
        m_slots.erase(kept, m_slots.end());
    }
    template <typename Predicate> qsizetype removeIf(Predicate pred)
    {
        return m_slots.removeIf([&](const SharedClip& record) { return pred(std::as_const(*record)); });
    }
    // Orders the slots by their records (equal ones keep their order); the records do not move.
    template <typename Before> void stableSort(Before before)
    {
        std::stable_sort(m_slots.begin(), m_slots.end(),
                         [&](const SharedClip& a, const SharedClip& b) { return before(*a, *b); });
    }
    ClipList sliced(qsizetype pos) const { return ClipList(m_slots.sliced(pos)); }
    ClipList sliced(qsizetype pos, qsizetype n) const { return ClipList(m_slots.sliced(pos, n)); }
    ClipList mid(qsizetype pos, qsizetype n = -1) const { return ClipList(m_slots.mid(pos, n)); }

    // Growth for long lists of the library's records (hundreds of thousands of slots): a full list grows
    // by an eighth instead of doubling, so that it does not carry nearly as many empty slots as records.
    void appendGrowingByAnEighth(SharedClip record)
    {
        if (size() == capacity() && size() >= 1024) {
            m_slots.reserve(size() + size() / 8);
        }
        m_slots.append(std::move(record));
    }

    // An empty list with room for `count` records and an eighth more before them, for a long list sorted
    // newest first: new rows go to its front. Room not yet used costs no memory, as its pages are not
    // touched.
    static ClipList withRoomAtFront(qsizetype count)
    {
        const qsizetype front = count / 8;
        Slots room;
        room.reserve(front + count + 16);
        // Taking slots off the front of a list moves its start up, which leaves the room there; Qt does so
        // only while a slot stays behind them, hence the one taken away last.
        room.resize(front + 1);
        room.remove(0, front);
        room.removeLast();
        return ClipList(std::move(room));
    }

    // Puts `record` at `row` of a sorted list. A list sorted newest first gains its rows at its front,
    // where Qt would double a full list (and keep half the new room at its end, where nothing comes): a
    // long list instead keeps an eighth of its size free at its front and a little at its end. A list that
    // Qt did grow (a row put elsewhere) is brought back to that spare room at once.
    void insertKeepingRoomAtFront(qsizetype row, SharedClip record)
    {
        const auto reshape = [this] {
            ClipList grown = withRoomAtFront(size());
            grown.m_slots.append(m_slots);
            swap(grown);
        };
        const bool large = size() >= 1024 && isDetached();
        if (large && size() == capacity()) {
            reshape();
        }
        m_slots.insert(row, std::move(record));
        if (large && capacity() - size() > size() / 4) {
            reshape();
        }
    }

    // The record of slot `i` to change in place. A record that another list (or anyone else) shares is
    // copied into the slot first, so the others keep seeing it unchanged.
    Clip& edit(qsizetype i)
    {
        SharedClip& slot = m_slots[i];
        if (slot.use_count() != 1) {
            slot = makeSharedClip(*slot);
        }
        // Every shared record was made by makeSharedClip() as a non-const Clip, and this slot is its only
        // owner: changing it is what the owner of a plain Clip would do.
        return const_cast<Clip&>(*slot);
    }

    ClipList& operator<<(const Clip& record) { return append(record), *this; }
    ClipList& operator<<(Clip&& record) { return append(std::move(record)), *this; }
    ClipList& operator<<(const ClipList& other) { return append(other), *this; }
    ClipList& operator+=(const Clip& record) { return append(record), *this; }
    ClipList& operator+=(const ClipList& other) { return append(other), *this; }
    friend ClipList operator+(ClipList a, const ClipList& b) { return a += b; }

    // Equal when they hold equal records in the same order (the same record objects compare at once).
    friend bool operator==(const ClipList& a, const ClipList& b)
    {
        if (a.m_slots.size() != b.m_slots.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.m_slots.size(); ++i) {
            const SharedClip& x = a.m_slots.at(i);
            const SharedClip& y = b.m_slots.at(i);
            if (x != y && !(*x == *y)) {
                return false;
            }
        }
        return true;
    }

private:
    explicit ClipList(Slots records) : m_slots(std::move(records)) {}

    Slots m_slots;
};

} // namespace quorvel
