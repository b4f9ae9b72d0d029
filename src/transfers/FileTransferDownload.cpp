// Download into a private folder, chunk by chunk opened and verified; delivery reports; safe local names.

#include "platform/PrivateFiles.h"
#include "platform/UnicodeText.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/Network.h"
#include "runtime/Spawn.h"
#include "transfers/ChunkFile.h"
#include "transfers/FileTransferOperations.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <sys/stat.h>

#include <unicode/uchar.h>

namespace quorvel {

namespace {

constexpr qint64 sweepAgeSeconds = 86400;
// Counted in user-perceived characters, while the limit below counts UTF-8 bytes. Both are needed:
// 200 four-byte characters pass this one yet take 800 bytes, and common file systems allow 255 for
// one name.
constexpr qsizetype safeNameCharacters = 200;
constexpr qsizetype safeNameBytes = 255;
// Refusals of a chunk request carry a short JSON text; a chunk answer is read up to this or its length.
constexpr qint64 smallestChunkReplyLimit = 64 * 1024;

QString incompleteSentence()
{
    return QStringLiteral("Incomplete download");
}

QString integritySentence()
{
    return QStringLiteral("File integrity verification failed. Nothing was saved.");
}

// Where one download lands. The open file is shared because each worker closure holds its own
// reference to it, and the folder is kept so that a failed download can be removed as a whole.
struct DownloadTarget {
    QString folder;
    QString path;
    std::shared_ptr<ChunkFile> file;
};

// Removes entries of the root last modified more than a day before `now`; failures are ignored.
void sweep(const QString& root, const QDateTime& now)
{
    const QDir folder(root);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QDateTime modified = entry.lastModified();
        // An age of exactly 86,400 seconds stays, and so does a modification time in the future,
        // for which secsTo() is negative.
        if (!modified.isValid() || modified.secsTo(now) <= sweepAgeSeconds) {
            continue;
        }
        // isDir() follows links, so a link to a folder would count as a folder. The second test
        // sends it to the plain remove, which deletes the link and leaves the contents it points
        // to alone.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

// The root (private, swept), a new folder of this download and its empty file (0600). Blocking.
DownloadTarget prepareTarget(const QString& root, const QString& name, const QDateTime& now)
{
    ensurePrivateFolder(root);
    sweep(root, now);
    DownloadTarget target;
    // A fresh UUID folder for each download lets two files of the same name arrive side by side
    // without either being renamed.
    target.folder = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // mkdir() fails when the path already exists, so an existing folder is not taken over. Mode
    // 0700 gives access to the owner alone from the moment of creation.
    if (::mkdir(QFile::encodeName(target.folder).constData(), 0700) != 0) {
        throw AppError::message(
            QStringLiteral("Could not create the download folder \"%1\".").arg(target.folder));
    }
    target.path = QDir(target.folder).filePath(FileTransferClient::safeName(name));
    target.file = std::make_shared<ChunkFile>(ChunkFile::createExclusive(target.path));
    return target;
}

// Opens one sealed chunk, checks it against its hash and appends it. Blocking.
void storeChunk(const std::shared_ptr<ChunkFile>& file, QByteArray box, const QByteArray& key,
                const QByteArray& aad, const std::optional<QString>& expectedHash,
                const CancellationToken& token)
{
    // Opened in place: the chunk needs no second buffer.
    VaultCrypto::openBytesInPlace(box, key, aad);
    // Opening in place leaves the plain bytes inside the box, after the nonce. The pointer is
    // therefore valid only while the box lives and is not changed, which holds until the write
    // below returns.
    const char* plain = box.constData() + VaultCrypto::nonceBytes;
    const qint64 size = box.size() - VaultCrypto::overheadBytes;
    // The comparison comes before the write, so bytes that do not match do not reach the file.
    // Without an expected hash, opening the box is the only check.
    if (expectedHash && chunkHash(plain, size) != *expectedHash) {
        throw AppError::message(integritySentence());
    }
    // Checked last, just before the write, so a chunk whose download was cancelled during opening
    // or hashing is dropped.
    if (token.isCancelled()) {
        throw CancellationError();
    }
    file->write(plain, size);
}

Task<QByteArray> fetchChunk(ClientPointer self, QString id, qint64 index, qint64 expected)
{
    try {
        // A last chunk of 1,000 sealed bytes is still read up to 65,536, so a refusal text fits. A
        // reply between the two sizes gets through here and is caught by the exact size check in
        // download().
        co_return co_await self->request(transferPath(id, QStringLiteral("chunks"), QString::number(index)),
                                         http::get, std::nullopt,
                                         std::max(expected, smallestChunkReplyLimit));
    } catch (const ResponseTooLargeError&) {
        throw AppError::message(incompleteSentence());
    }
}

// The name shortened to `limit` UTF-8 bytes at whole characters, keeping its extension where it fits.
QString cappedToBytes(const QString& name, qsizetype limit)
{
    if (name.toUtf8().size() <= limit) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place starts no extension: ".profile" is all stem.
    QString extension = dot > 0 ? name.sliced(dot) : QString();
    // With a limit of 255, an extension over 127 bytes is treated as part of the stem, so it
    // cannot crowd out the name.
    if (extension.toUtf8().size() > limit / 2) {
        extension.clear();
    }
    QString stem = extension.isEmpty() ? name : name.first(dot);
    const qsizetype room = limit - extension.toUtf8().size();
    qsizetype characters = graphemeCount(stem);
    // Example with limit 255: 196 three-byte characters plus ".txt" make 592 bytes. The extension
    // leaves room for 251, so the stem shrinks to 83 characters (249 bytes) and the result has
    // 253. Dropping whole characters keeps combined sequences and surrogate pairs intact.
    while (characters > 0 && graphemePrefix(stem, characters).toUtf8().size() > room) {
        --characters;
    }
    return graphemePrefix(stem, characters) + extension;
}

} // namespace

QString FileTransferClient::safeName(const QString& name)
{
    QString replaced;
    replaced.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        char32_t scalar = c.unicode();
        qsizetype length = 1;
        // A surrogate pair is judged as one code point. U+E0001, for example, is a format
        // character that takes two units; looked at singly, neither unit would show that. An
        // unpaired surrogate is judged by itself.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, name.at(i + 1));
            length = 2;
        }
        const auto type = u_charType(UChar32(scalar));
        // Format characters include direction overrides such as U+202E, which can make a name
        // display differently from what it is. Replacing separators keeps the result a single path
        // component: "a/b:c" becomes "a_b_c".
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || scalar == '/' || scalar == '\\' ||
            scalar == ':') {
            replaced.append(u'_');
        } else {
            replaced.append(QStringView(name).sliced(i, length));
        }
        i += length - 1;
    }
    QString result = cappedToBytes(graphemePrefix(replaced, safeNameCharacters), safeNameBytes);
    // The dot names consist of permitted characters and so survive the replacement, but they refer
    // to folders. An empty name would leave only the folder path.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String("..")) {
        return QStringLiteral("download");
    }
    return result;
}

Task<QString> FileTransferOperations::download(ClientPointer self, TransferItem item, bool tracking,
                                               FileTransferClient::Progress progress)
{
    if (tracking) {
        Task<void> reporting = self->report(item, QStringLiteral("downloading"), 0); // named: see Task.h
        co_await std::move(reporting);
    }
    // Name, root and time are read here, so the worker needs no access to the client.
    auto prepare = [root = downloadRootOf(*self), name = item.name, now = self->now()] {
        return prepareTarget(root, name, now);
    };
    const DownloadTarget target = co_await detached(Priority::UserInitiated, std::move(prepare));

    // A coroutine cannot co_await inside a catch handler, so the exception is kept and the cleanup
    // runs after the block.
    std::exception_ptr failure;
    try {
        // Decoded inside the try, so a damaged key also removes the folder created above.
        const QByteArray key = fileKeyBytes(item.key, QStringLiteral("This file's key is damaged."));
        const qint64 chunks = item.record.chunks;
        for (qint64 index = 0; index < chunks; ++index) {
            const qint64 expected = chunkLengthAt(item.record.size, index) + VaultCrypto::overheadBytes;
            QByteArray sealed = co_await fetchChunk(self, item.record.id, index, expected);
            if (sealed.size() != expected) {
                throw AppError::message(incompleteSentence());
            }
            std::optional<QString> hash;
            if (item.chunkHashes) {
                // Guards the at() below, which needs an entry for each index.
                if (item.chunkHashes->size() != chunks) {
                    throw AppError::message(integritySentence());
                }
                hash = item.chunkHashes->at(index);
            }
            auto store = [file = target.file, box = std::move(sealed), key,
                          aad = chunkAad(item.record.id, index),
                          hash](const CancellationToken& token) mutable {
                storeChunk(file, std::move(box), key, aad, hash, token);
            };
            // Awaited before the next fetch, because storeChunk() appends: the order of these
            // calls is the order of the bytes in the file.
            co_await detached(Priority::UserInitiated, std::move(store));
            co_await progress(double(index + 1) / double(chunks));
            if (tracking) {
                // Whole percent, rounded down: after the third of eight chunks this is 300 / 8 =
                // 37, and after the last it is 100.
                Task<void> reporting =
                    self->report(item, QStringLiteral("downloading"), ((index + 1) * 100) / chunks);
                co_await std::move(reporting);
            }
        }
        checkCancellation();
        auto flush = [file = target.file] { file->sync(); };
        // The sync has to succeed before "downloaded" is reported; if it throws, the folder is
        // removed instead.
        co_await detached(Priority::UserInitiated, std::move(flush));
        if (tracking) {
            Task<void> reporting = self->report(item, QStringLiteral("downloaded"), 100);
            co_await std::move(reporting);
        }
        target.file->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return QString(target.path);
    }
    // Nothing half-written stays behind: the whole folder of this download goes.
    target.file->close();
    auto remove = [folder = target.folder] { QDir(folder).removeRecursively(); };
    co_await detached(Priority::UserInitiated, std::move(remove));
    if (tracking) {
        // Not awaited, so the caller gets the original error without waiting for another request.
        spawn(report(self, item, QStringLiteral("failed"), 0));
    }
    std::rethrow_exception(failure);
}

Task<void> FileTransferOperations::report(ClientPointer self, TransferItem item, QString state,
                                          qint64 progress)
{
    // Downloading a file again must not set a state of "saved" back to an earlier one.
    if (item.incomingState == QLatin1String("saved") && state != QLatin1String("saved")) {
        co_return;
    }
    const auto deviceID = self->deviceID();
    if (!deviceID) {
        co_return;
    }
    try {
        co_await self->registerDevice();
        const TransferState report{self->deviceName(), state, std::clamp<qint64>(progress, 0, 100)};
        // deliveryState() in the listing rebuilds this same associated string from the transfer
        // and device ids. Change both together, or reports no longer open.
        const QString sealed =
            VaultCrypto::seal(encodeRecord(report), item.key,
                              QStringLiteral("file-state:") + item.record.id + u':' + *deviceID);
        const QJsonObject body{{QStringLiteral("deviceId"), *deviceID}, {QStringLiteral("metadata"), sealed}};
        co_await self->request(transferPath(item.record.id, QStringLiteral("delivery-state")), http::post,
                               jsonBody(body));
    } catch (const std::exception&) { // a delivery report is advisory: the download itself decides
    }
}

} // namespace quorvel
