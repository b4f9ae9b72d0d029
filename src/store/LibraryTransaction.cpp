#include "store/LibraryTransaction.h"

#include "store/Library.h"
#include "store/LibraryWriter.h"
#include "store/PageMerge.h"

namespace quorvel {

LibraryWriter& LibraryTransaction::changing()
{
    m_library.m_changed = true;
    return m_writer;
}

void LibraryTransaction::replace(const Clip& record)
{
    changing().replace(record);
}

void LibraryTransaction::replaceInPlace(const Clip& stored, const Clip& record)
{
    changing().replaceInPlace(stored, makeSharedClip(record));
}

void LibraryTransaction::replaceLibrary(Snapshot library)
{
    // Inside the change, so that its rollback still has the library it replaced.
    changing().whole() = std::move(library);
    m_writer.libraryReplaced();
}

void LibraryTransaction::enqueue(const Clip& record)
{
    changing();
    m_library.enqueue(record);
}

void LibraryTransaction::removeQueued(const QString& mutation)
{
    changing().pending().removeIf([&](const Mutation& change) { return change.mutation == mutation; });
}

void LibraryTransaction::setRevision(const QString& id, std::optional<qint64> seq)
{
    changing().setRevision(id, seq);
}

void LibraryTransaction::setCursor(qint64 cursor)
{
    changing().cursor() = cursor;
}

void LibraryTransaction::setLastSynced(double time)
{
    changing().lastSynced() = time;
}

void LibraryTransaction::holdBack(const Clip& record)
{
    changing().heldBack().append(record);
}

QList<Clip> LibraryTransaction::takeHeldBack()
{
    return std::exchange(changing().heldBack(), {});
}

void LibraryTransaction::mergePage(const DecodedPage& page)
{
    PageMerge::merge(changing(), page);
}

} // namespace quorvel
