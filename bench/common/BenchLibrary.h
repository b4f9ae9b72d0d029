#pragma once

// What the benchmarks share: a library of short texts written by the store's own writer, as the program
// finds it at its next start.

#include "store/Library.h"
#include "store/LibraryFile.h"
#include "store/LibraryTestAccess.h"
#include "store/LibraryTransaction.h"
#include "store/LibraryWriter.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "support/RunTask.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

namespace quorvel {

// A benchmark fills a library without 10,000 separate writes, and times the store's steps one by one,
// through the store's parts; `store` is the store's parts or its facade.
class ClipboardStoreTestAccess {
public:
    // The library to change at will: the next publish works every list out again.
    template <typename Store> static Snapshot& snapshot(Store& store)
    {
        return LibraryTestAccess::snapshot(library(store));
    }
    template <typename Store> static void publish(Store& store) { library(store).publish(); }
    template <typename Store> static LibraryWriter& writer(Store& store)
    {
        return LibraryTestAccess::writer(library(store));
    }
    template <typename Store> static const LibraryWriter& writer(const Store& store)
    {
        return LibraryTestAccess::writer(library(store));
    }
    template <typename Store> static void save(Store& store) { LibraryTestAccess::save(library(store)); }
    // The edit a benchmark applied by hand replaced this record as the write path does.
    template <typename Store> static void recordReplaced(Store& store, const QString& id)
    {
        writer(store).recordReplaced(id);
    }
    template <typename Store> static void libraryReplaced(Store& store) { writer(store).libraryReplaced(); }
    template <typename Store> static LibraryFile& libraryFile(Store& store)
    {
        return LibraryTestAccess::libraryFile(library(store));
    }
    template <typename Store> static Task<void> pullOnce(Store& store, Pairing config)
    {
        return parts(store).sync().downloadEvents(std::move(config), false);
    }
    // Writes `record` as the store's update() does: one change of the library that applies it.
    static Task<bool> update(StoreParts& store, Clip record)
    {
        return store.library().change(
            [record = std::move(record)](LibraryTransaction& change) { return change.applyRecord(record); });
    }

private:
    static StoreParts& parts(StoreParts& parts) { return parts; }
    static const StoreParts& parts(const StoreParts& parts) { return parts; }
    // The facade's, for the store's own benchmark (which sees the facade's type).
    template <typename Facade> static StoreParts& parts(const Facade& store) { return store.parts(); }
    template <typename Store> static Library& library(Store& store) { return parts(store).library(); }
    template <typename Store> static const Library& library(const Store& store)
    {
        return parts(store).library();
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
    StoreParts writer(folder, diskKey, std::nullopt, nullptr, nullptr);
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
