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

} // namespace quorvel
