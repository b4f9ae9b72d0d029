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

// Puts `record` at `row` of a sorted list of records. A list sorted newest first gains its rows at its
// front, where Qt would double a full list (and keep half the new room at its end, where nothing comes): a
// long list instead keeps an eighth of its size free at its front and a little at its end. A list that Qt
// did grow (a row put elsewhere) is brought back to that spare room at once.
inline void insertRecord(QList<Clip>& records, qsizetype row, const Clip& record)
{
    const auto reshape = [&records] {
        const qsizetype front = records.size() / 8;
        QList<Clip> grown;
        grown.reserve(records.size() + front + 16);
        grown.resize(front);
        for (Clip& moved : records) {
            grown.append(std::move(moved));
        }
        grown.remove(0, front); // the list's start moves up: the room stays at its front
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
