#pragma once

// What the benchmarks share: a library of short texts written by the store's own writer, as the program
// finds it at its next start.

#include "store/ClipboardStore.h"
#include "store/Library.h"
#include "store/LibraryFile.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "support/RunTask.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

namespace quorvel {

// A benchmark fills a library without 10,000 separate writes, and times the store's steps one by one,
// through the store's parts.
class ClipboardStoreTestAccess {
public:
    // The library to change at will: the next publish works every list out again.
    static Snapshot& snapshot(ClipboardStore& store)
    {
        store.parts().library().libraryReplaced();
        return store.parts().library().writer().whole();
    }
    static void publish(ClipboardStore& store) { store.parts().library().publish(); }
    static LibraryWriter& writer(ClipboardStore& store) { return store.parts().library().writer(); }
    static const LibraryWriter& writer(const ClipboardStore& store)
    {
        return store.parts().library().writer();
    }
    static void save(ClipboardStore& store) { runUntilDone(store.parts().library().save()); }
    // The edit a benchmark applied by hand replaced this record as the write path does.
    static void recordReplaced(ClipboardStore& store, const QString& id)
    {
        store.parts().library().recordReplaced(id);
    }
    static void libraryReplaced(ClipboardStore& store) { store.parts().library().libraryReplaced(); }
    static LibraryFile& libraryFile(ClipboardStore& store) { return store.parts().library().libraryFile(); }
    static Task<void> pullOnce(ClipboardStore& store, Pairing config)
    {
        return store.parts().sync().downloadEvents(std::move(config), false);
    }
};

namespace bench {

// About 100 characters of words that repeat across items, as real history text does.
inline QString sentence(int index)
{
    static const QStringList words{
        QStringLiteral("meeting"),   QStringLiteral("invoice"),  QStringLiteral("deploy"),
        QStringLiteral("quarterly"), QStringLiteral("review"),   QStringLiteral("address"),
        QStringLiteral("password"),  QStringLiteral("release"),  QStringLiteral("notes"),
        QStringLiteral("kitchen"),   QStringLiteral("tomorrow"), QStringLiteral("budget")};
    QString text = QStringLiteral("Item %1:").arg(index);
    auto* random = QRandomGenerator::global();
    while (text.size() < 100) {
        text += QLatin1Char(' ') + words[random->bounded(int(words.size()))];
    }
    return text;
}

// Writes `items` texts of about 100 characters, the newest last, into the library file of `folder`,
// sealed with `diskKey`, through the store's own writer and file.
inline void writeLibrary(const QString& folder, const QString& diskKey, int items)
{
    StoreParts writerParts(folder, diskKey, std::nullopt, nullptr, nullptr);
    ClipboardStore& writer = writerParts.store();
    Snapshot& snapshot = ClipboardStoreTestAccess::snapshot(writer);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int index = 0; index < items; ++index) {
        Clip clip = Clip::make(sentence(index), QStringLiteral("Benchmark"));
        // A second apart: the newest is a few seconds old, within any retention.
        clip.created = clip.modified = now - items + index;
        snapshot.clips.append(clip);
    }
    ClipboardStoreTestAccess::publish(writer);
    ClipboardStoreTestAccess::save(writer);
}

} // namespace bench

} // namespace quorvel
