// Upload: sealed 4 MiB chunks under a key of the file's own, resumable from a sealed journal.

#include "platform/PrivateFiles.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "transfers/ChunkFile.h"
#include "transfers/FileTransferOperations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace quorvel {

namespace {

constexpr int sendsPerChunk = 3;
// The largest resume journal read: a journal of the largest file holds a few kilobytes of chunk hashes.
constexpr qint64 maxJournalBytes = 1024 * 1024;

QString changedDuringUploadSentence()
{
    return QStringLiteral("The file changed during upload. Retry with the original file.");
}

// The file as the hash pass found it; the open file is reused by the upload pass.
struct HashedFile {
    std::shared_ptr<ChunkFile> file;
    QString name;
    qint64 size = 0;
    QList<QString> hashes;
};

// Checks the file, opens it and hashes every chunk. Blocking.
HashedFile hashFile(const QString& path, const CancellationToken& token)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        throw AppError::message(QStringLiteral("Could not read \"%1\".").arg(path));
    }
    if (!info.isFile() || info.size() < 1 || info.size() > FileTransferClient::maximumSize) {
        throw AppError::message(QStringLiteral("Choose a regular file between 1 byte and 100 MB"));
    }
    HashedFile hashed{
        std::make_shared<ChunkFile>(ChunkFile::openForReading(path)), info.fileName(), info.size(), {}};
    const qint64 count = chunkCountFor(hashed.size);
    for (qint64 index = 0; index < count; ++index) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        const qint64 wanted = chunkLengthAt(hashed.size, index);
        const QByteArray chunk = hashed.file->read(wanted);
        if (chunk.size() != wanted) {
            throw AppError::message(QStringLiteral("The selected file changed"));
        }
        hashed.hashes.append(chunkHash(chunk));
    }
    if (!hashed.file->read(1).isEmpty()) {
        throw AppError::message(QStringLiteral("The selected file changed"));
    }
    return hashed;
}

QString uploadIdentity(const QString& libraryKey, const HashedFile& file)
{
    const QString text = libraryKey + u'|' + file.name + u'|' + QString::number(file.size) + u'|' +
                         QStringList(file.hashes).join(u',');
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString journalPath(const QString& directory, const QString& identity)
{
    return QDir(directory).filePath(identity + QStringLiteral(".enc"));
}

// The read, check and sealing of one chunk of the upload pass. Blocking.
std::optional<QByteArray> prepareChunk(const std::shared_ptr<ChunkFile>& file, qint64 size, qint64 index,
                                       const QString& expectedHash, bool held, const QByteArray& key,
                                       const QString& id)
{
    // One buffer for the plain chunk and its box: sealed in place, with room for nonce and tag.
    const qint64 wanted = chunkLengthAt(size, index);
    QByteArray box(wanted + VaultCrypto::overheadBytes, Qt::Uninitialized);
    char* plain = box.data() + VaultCrypto::nonceBytes;
    if (file->readInto(plain, wanted) != wanted || chunkHash(plain, wanted) != expectedHash) {
        throw AppError::message(changedDuringUploadSentence());
    }
    if (held) {
        return std::nullopt;
    }
    VaultCrypto::sealBytesInPlace(box, key, chunkAad(id, index));
    return box;
}

struct UploadStatus {
    bool ready = false;
    QList<qint64> received;
};

UploadStatus decodeStatus(const QByteArray& body)
{
    const JsonObjectReader json(parseJson(body));
    UploadStatus status;
    status.ready = json.requiredBool(QStringLiteral("ready"));
    for (const QJsonValue& index : json.requiredArray(QStringLiteral("received"))) {
        const auto value = jsonInteger(index);
        if (!value) {
            throw JsonError::wrongType(QStringLiteral("received"));
        }
        status.received.append(*value);
    }
    return status;
}

} // namespace

namespace {

// Journal storage: the memory copy first, so it is current even when the disk fails.
Task<void> saveJournal(ClientPointer self, UploadJournal journal, QString identity)
{
    FileTransferOperations::journalsOf(*self).insert(identity, journal);
    const auto directory = self->journalDirectory();
    if (!directory) {
        co_return;
    }
    const QString sealed =
        VaultCrypto::seal(encodeRecord(journal), self->libraryKey(), QStringLiteral("upload:") + identity);
    auto write = [folder = *directory, identity, bytes = sealed.toUtf8()] {
        ensurePrivateFolder(folder);
        writeFileAtomically(journalPath(folder, identity), bytes);
    };
    co_await detached(Priority::UserInitiated, std::move(write));
}

Task<std::optional<UploadJournal>> loadJournal(ClientPointer self, QString identity)
{
    const auto& journals = FileTransferOperations::journalsOf(*self);
    if (const auto found = journals.constFind(identity); found != journals.constEnd()) {
        co_return *found;
    }
    const auto directory = self->journalDirectory();
    if (!directory) {
        co_return std::nullopt;
    }
    // A journal that cannot be read or opened (a pipe or a link in its place, a damaged file) is no journal:
    // the upload starts afresh and the next save replaces the entry.
    auto read = [path = journalPath(*directory, identity)]() -> std::optional<QByteArray> {
        try {
            return readRegularFile(path, maxJournalBytes);
        } catch (const AppError&) {
            return std::nullopt;
        }
    };
    const std::optional<QByteArray> sealed = co_await detached(Priority::UserInitiated, std::move(read));
    if (!sealed) {
        co_return std::nullopt;
    }
    UploadJournal journal;
    try {
        journal = decodeRecord<UploadJournal>(
            VaultCrypto::openAscii(*sealed, self->libraryKey(), QStringLiteral("upload:") + identity));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    FileTransferOperations::journalsOf(*self).insert(identity, journal);
    co_return journal;
}

// Whether `journal` describes `file` chunk for chunk; the upload pass indexes the file's hashes by it.
bool journalMatches(const UploadJournal& journal, const HashedFile& file)
{
    return journal.size == file.size && journal.chunkHashes == file.hashes &&
           journal.chunks == chunkCountFor(file.size) && journal.chunks == file.hashes.size();
}

// A transfer the service holds whole needs its journal no longer; the file key goes with it.
Task<void> forgetJournal(ClientPointer self, QString identity)
{
    FileTransferOperations::journalsOf(*self).remove(identity);
    if (const auto directory = self->journalDirectory()) {
        auto remove = [path = journalPath(*directory, identity)] { QFile::remove(path); };
        co_await detached(Priority::UserInitiated, std::move(remove));
    }
}

UploadJournal makeJournal(const FileTransferClient& client, const HashedFile& file)
{
    UploadJournal journal;
    journal.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    journal.key = VaultCrypto::randomKey();
    journal.size = file.size;
    journal.chunks = chunkCountFor(file.size);
    journal.chunkHashes = file.hashes;
    const TransferMetadata metadata{file.name, file.size, file.hashes};
    journal.metadata =
        VaultCrypto::seal(encodeRecord(metadata), journal.key, QStringLiteral("file-meta:") + journal.id);
    const QByteArray keyAsJson = QJsonDocument(QJsonArray{journal.key}).toJson(QJsonDocument::Compact);
    // A JSON string on its own: the array's only element, without the brackets.
    journal.wrappedKey = VaultCrypto::seal(keyAsJson.mid(1, keyAsJson.size() - 2), client.libraryKey(),
                                           QStringLiteral("file-key:") + journal.id);
    journal.created = double(FileTransferOperations::now(client).toMSecsSinceEpoch()) / 1000.0;
    return journal;
}

Task<void> createTransfer(ClientPointer self, UploadJournal journal)
{
    const QJsonObject body{{QStringLiteral("id"), journal.id},
                           {QStringLiteral("size"), journal.size},
                           {QStringLiteral("chunks"), journal.chunks},
                           {QStringLiteral("metadata"), journal.metadata},
                           {QStringLiteral("wrappedKey"), journal.wrappedKey}};
    co_await self->request(QString(), http::post, jsonBody(body));
}

// Sends one sealed chunk; a failed send is repeated at once with the same bytes, three sends in all.
Task<void> putChunk(ClientPointer self, QString path, QByteArray sealed)
{
    for (int send = 1;; ++send) {
        try {
            co_await self->request(path, http::put, sealed);
            co_return;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            if (send >= sendsPerChunk) {
                throw;
            }
        }
        checkCancellation();
    }
}

} // namespace

Task<QString> FileTransferOperations::upload(ClientPointer self, QString path,
                                             FileTransferClient::Prepared prepared,
                                             FileTransferClient::Progress progress)
{
    auto hashPass = [path](const CancellationToken& token) { return hashFile(path, token); };
    HashedFile file = co_await detached(Priority::UserInitiated, std::move(hashPass));
    const QString identity = uploadIdentity(self->libraryKey(), file);

    std::optional<UploadJournal> loaded = co_await loadJournal(self, identity);
    UploadJournal journal = loaded && journalMatches(*loaded, file) ? *loaded : makeJournal(*self, file);
    Task<void> saving = saveJournal(self, journal, identity); // named: see Task.h on GCC 12 and aggregates
    co_await std::move(saving);
    if (prepared) {
        co_await prepared(journal.id);
    }

    bool restarted = false;
    for (;;) {
        try {
            Task<void> creating = createTransfer(self, journal);
            co_await std::move(creating);
            break;
        } catch (const TransferRequestFailure& failure) {
            if (failure.status() != 410 || restarted) {
                throw;
            }
        }
        // The service dropped this upload: start it afresh under a new id and key, once.
        restarted = true;
        journal = makeJournal(*self, file);
        Task<void> resaving = saveJournal(self, journal, identity);
        co_await std::move(resaving);
        if (prepared) {
            co_await prepared(journal.id);
        }
    }

    const UploadStatus status =
        decodeStatus(co_await self->request(transferPath(journal.id, QStringLiteral("upload-status"))));
    if (status.ready) {
        co_await forgetJournal(self, identity);
        co_await progress(1.0);
        co_return QString(journal.id);
    }
    QSet<qint64> held;
    for (const qint64 index : status.received) {
        if (index >= 0 && index < journal.chunks) {
            held.insert(index);
        }
    }
    qint64 done = held.size();
    co_await progress(double(done) / double(journal.chunks));

    const QByteArray key =
        fileKeyBytes(journal.key, QStringLiteral("The resume journal is damaged. Upload the file again."));
    auto rewind = [handle = file.file] { handle->rewind(); };
    co_await detached(Priority::UserInitiated, std::move(rewind));
    for (qint64 index = 0; index < journal.chunks; ++index) {
        checkCancellation();
        auto prepare = [handle = file.file, size = file.size, index, hash = file.hashes.at(index),
                        isHeld = held.contains(index), key,
                        id = journal.id] { return prepareChunk(handle, size, index, hash, isHeld, key, id); };
        std::optional<QByteArray> sealed = co_await detached(Priority::UserInitiated, std::move(prepare));
        if (!sealed) {
            continue;
        }
        co_await putChunk(self, transferPath(journal.id, QStringLiteral("chunks"), QString::number(index)),
                          std::move(*sealed));
        ++done;
        co_await progress(double(done) / double(journal.chunks));
    }
    auto readPastEnd = [handle = file.file] {
        const bool grew = !handle->read(1).isEmpty();
        handle->close();
        return grew;
    };
    if (co_await detached(Priority::UserInitiated, std::move(readPastEnd))) {
        throw AppError::message(QStringLiteral("The selected file changed during upload"));
    }
    co_await self->request(transferPath(journal.id, QStringLiteral("complete")), http::post);
    co_await forgetJournal(self, identity);

    TransferItem item;
    item.record.id = journal.id;
    item.record.size = journal.size;
    item.record.chunks = journal.chunks;
    item.record.metadata = journal.metadata;
    item.record.wrappedKey = journal.wrappedKey;
    item.name = file.name;
    item.key = journal.key;
    item.chunkHashes = file.hashes;
    Task<void> indexing = self->index(item, std::optional<QString>(path));
    try {
        co_await std::move(indexing);
    } catch (const std::exception&) { // the transfer is complete; its contents can be indexed again later
    }
    co_return QString(journal.id);
}

} // namespace quorvel
