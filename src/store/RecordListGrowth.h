#pragma once

#include "records/Clip.h"

#include <QList>

namespace quorvel {

// Makes room for one more record in a list of the library's records. A full list grows by an eighth
// instead of doubling, so that a large library does not carry nearly as many empty slots as records; the
// records move (a few pointers each), so growing costs about what doubling does, only more often.
inline void makeRoomForOneRecord(QList<Clip>& records)
{
    if (records.size() < records.capacity() || records.size() < 1024) {
        return;
    }
    const qsizetype capacity = records.size() + records.size() / 8;
    if (!records.isDetached()) {
        records.reserve(capacity); // copied once in any case: it is shared
        return;
    }
    QList<Clip> grown;
    grown.reserve(capacity);
    for (Clip& record : records) {
        grown.append(std::move(record));
    }
    records.swap(grown);
}

// An empty list with room for `count` records and an eighth more before them, for a long list sorted
// newest first: new rows go to its front. Room not yet used costs no memory, as its pages are not touched.
inline QList<Clip> recordListWithRoomAtFront(qsizetype count)
{
    const qsizetype front = count / 8;
    QList<Clip> list;
    list.reserve(front + count + 16);
    // Taking records off the front of a list moves its start up, which leaves the room there; Qt does so
    // only while a record stays behind them, hence the one taken away last.
    list.resize(front + 1);
    list.remove(0, front);
    list.removeLast();
    return list;
}

// Puts `record` at `row` of a sorted list of records. A list sorted newest first gains its rows at its
// front, where Qt would double a full list (and keep half the new room at its end, where nothing comes): a
// long list instead keeps an eighth of its size free at its front and a little at its end. A list that Qt
// did grow (a row put elsewhere) is brought back to that spare room at once.
inline void insertRecord(QList<Clip>& records, qsizetype row, const Clip& record)
{
    const auto reshape = [&records] {
        QList<Clip> grown = recordListWithRoomAtFront(records.size());
        for (Clip& moved : records) {
            grown.append(std::move(moved));
        }
        records.swap(grown);
    };
    const bool large = records.size() >= 1024 && records.isDetached();
    if (large && records.size() == records.capacity()) {
        reshape();
    }
    records.insert(row, record);
    if (large && records.capacity() - records.size() > records.size() / 4) {
        reshape();
    }
}

} // namespace quorvel
