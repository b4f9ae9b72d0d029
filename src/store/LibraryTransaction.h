#pragma once

#include "records/Clip.h"
#include "records/Snapshot.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

class Library;
class LibraryWriter;
struct DecodedPage;
struct EncodedRecord;

// What one change of the library may do to it. Library::write() and Library::change() hand one to the body
// of their transaction, and it is good only while that body runs: every change of the library's records,
// outbox, relay revisions, cursor and held-back edits is made inside that one transaction, under the write
// lock, kept for its rollback, and journalled, checkpointed and published by it. Only Library makes one, so
// nothing changes the library outside a turn. Main thread only.
class LibraryTransaction {
public:
    LibraryTransaction(const LibraryTransaction&) = delete;
    LibraryTransaction& operator=(const LibraryTransaction&) = delete;

    // The write path of edits: applies `record` by the library's rules (the Vault's, the size limit), queues
    // it for the relay when paired and puts it last in the library; or refuses it alone, with its sentence
    // in the library's error(), leaving the rest of the change as it is. `encoded`, when given, is what the
    // capture worked out for the record off the main thread.
    bool applyRecord(Clip record, std::optional<qint64> expectedSeq = std::nullopt,
                     bool allowVaultExit = false,
                     const std::optional<QString>& vaultKeyOverride = std::nullopt,
                     const EncodedRecord* encoded = nullptr);
    // A step that may only happen once this change's checkpoint is on disk; run when the change is
    // announced (see WriteOptions::announce).
    void afterWrite(std::function<void()> step);

    // `record` goes last in the library, in the place of every record of its id.
    void replace(const Clip& record);
    // `record` takes the place of `stored`, a record of the library with the same id; the order stays.
    void replaceInPlace(const Clip& stored, const Clip& record);
    // Another library in place of this one, whole.
    void replaceLibrary(Snapshot library);
    // Queues `record` for the relay (sealed under the pairing's key) in place of a queued change of it.
    void enqueue(const Clip& record);
    // Takes the queued change whose mutation id is `mutation` out of the outbox.
    void removeQueued(const QString& mutation);
    // Sets, or without `seq` removes, the relay revision of one record.
    void setRevision(const QString& id, std::optional<qint64> seq);
    void setCursor(qint64 cursor);
    void setLastSynced(double time);
    // Keeps an edit the relay refused with a conflict until the relay's history has been read again.
    void holdBack(const Clip& record);
    // Takes every held-back edit out.
    QList<Clip> takeHeldBack();
    // Merges a page of relay events: every event's revision is kept, each incoming record goes last unless a
    // queued change of its id wins, and the cursor becomes the page's.
    void mergePage(const DecodedPage& page);

private:
    friend class Library;
    LibraryTransaction(Library& library, LibraryWriter& writer) : m_library(library), m_writer(writer) {}
    // The writer, for a step that changes the library: the transaction then writes a checkpoint.
    LibraryWriter& changing();

    Library& m_library;
    LibraryWriter& m_writer;
    bool m_changed = false; // a step changed the library
    QList<std::function<void()>> m_afterWrite;
};

} // namespace quorvel
