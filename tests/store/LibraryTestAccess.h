#pragma once

#include "store/Library.h"
#include "store/LibraryFile.h"
#include "store/LibraryWriter.h"
#include "support/RunTask.h"

#include <QPointer>
#include <optional>

namespace quorvel {

// Lets the tests of the store and the benchmarks reach a library's writer and files directly: to set the
// library up by hand without thousands of separate writes, to damage it, to look inside, or to time its
// private steps one by one (the Library names this class its friend).
class LibraryTestAccess {
public:
    static LibraryWriter& writer(Library& library) { return *library.m_writer; }
    static const LibraryWriter& writer(const Library& library) { return *library.m_writer; }
    // The library to change at will: the next publish works every list out again.
    static Snapshot& snapshot(Library& library)
    {
        library.m_writer->libraryReplaced();
        return library.m_writer->whole();
    }
    // Writes the library as it is in memory, then publishes it.
    static void save(Library& library)
    {
        runUntilDone(Library::saveDuringSync(QPointer<Library>(&library), Priority::Utility));
        library.publish();
    }
    static void enqueue(Library& library, const Clip& record, std::optional<qint64> expectedSeq)
    {
        library.enqueue(record, expectedSeq);
    }
    static LibraryFile& libraryFile(Library& library) { return library.libraryFile(); }
};

} // namespace quorvel
