// This device's name, the account's other devices, sending a transfer to one, and the content index.

#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "transfers/ChunkFile.h"
#include "transfers/FileTransferOperations.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace quorvel {

namespace {

// Counted in graphemes, not bytes or UTF-16 units, because graphemePrefix does the cutting.
constexpr qsizetype deviceNameCharacters = 64;
// Measured on the whole encoded record, status and JSON escaping included, before sealing.
constexpr qsizetype searchRecordBytes = 35000;

QString notIndexedStatus()
{
    return QStringLiteral("Contents could not be indexed; retry from the file menu");
}

// The device record's name and platform; nothing when the row does not open or is not an object of strings.
std::optional<TransferDevice> openDevice(const QJsonObject& row, const QString& libraryKey)
{
    const JsonObjectReader json(row);
    const QString id = json.requiredString(QStringLiteral("id"));
    const QString sealed = json.requiredString(QStringLiteral("metadata"));
    const double seen = json.requiredDouble(QStringLiteral("seen"));
    QJsonObject record;
    // The required members are read before this try on purpose: a row lacking one throws to the
    // caller, while a sealed record that fails to open or parse only drops this device.
    try {
        const QJsonValue value =
            parseJson(VaultCrypto::open(sealed, libraryKey, QStringLiteral("transfer-device:") + id));
        if (!value.isObject()) {
            return std::nullopt;
        }
        record = value.toObject();
    } catch (const std::exception&) { // a device this library cannot read is not offered
        return std::nullopt;
    }
    // One member that is not a string rejects the record, even one not used here:
    // {"name":"Desk","build":7} is dropped.
    for (auto member = record.constBegin(); member != record.constEnd(); ++member) {
        if (!member.value().isString()) {
            return std::nullopt;
        }
    }
    // An empty object passes the loop above, so the name needs its own check.
    if (!record.contains(QStringLiteral("name"))) {
        return std::nullopt;
    }
    const QString platform = record.value(QStringLiteral("platform")).toString(QStringLiteral("Device"));
    return TransferDevice{id, record.value(QStringLiteral("name")).toString(), platform, seen};
}

// Failures come in two grades: a malformed reply or row throws and no list is returned, while a
// well-formed row whose record does not open is left out.
QList<TransferDevice> openDevices(const QByteArray& body, const QString& libraryKey,
                                  const std::optional<QString>& ownDevice)
{
    const JsonObjectReader reply(parseJson(body));
    const QJsonArray rows = reply.requiredArray(QStringLiteral("devices"));
    QList<TransferDevice> devices;
    for (const QJsonValue& row : rows) {
        const JsonObjectReader checked(row); // a row without its members fails the whole reply
        checked.requiredString(QStringLiteral("id"));
        checked.requiredString(QStringLiteral("metadata"));
        checked.requiredDouble(QStringLiteral("seen"));
        // Tested after the member checks, so a malformed row for this very device still fails the
        // reply. Without an own id, no row is skipped.
        if (ownDevice && checked.requiredString(QStringLiteral("id")) == *ownDevice) {
            continue;
        }
        if (auto device = openDevice(row.toObject(), libraryKey)) {
            devices.append(*device);
        }
    }
    return devices;
}

// Whether the file at `path` still has exactly the chunks the upload hashed. Blocking.
bool sourceMatches(const QString& path, const QList<QString>& hashes, qint64 chunks,
                   const CancellationToken& token)
{
    ChunkFile file = ChunkFile::openForReading(path);
    for (qint64 index = 0; index < chunks; ++index) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        const QByteArray chunk = file.read(FileTransferClient::chunkSize);
        // The chunk count and the hash list are separate values, so the bound is tested before
        // at(); too few hashes count as a mismatch.
        if (index >= hashes.size() || chunkHash(chunk) != hashes.at(index)) {
            return false;
        }
    }
    // Detects data appended after the last chunk. A 5 MiB file with two chunks reads 4 MiB, then 1
    // MiB, and this one-byte read must then come back empty.
    return file.read(1).isEmpty();
}

// The search record of the working copy; every failure but cancellation becomes the retry status. Blocking.
TransferSearch searchRecord(const QString& working, const TransferItem& item, bool verifySource,
                            const PdfReader& pdf, const CancellationToken& token)
{
    try {
        TransferSearch search = TransferSearch::extract(working, item.name, pdf, token);
        // Hashing follows extraction, so a file changed before or during the text reading, and
        // still changed now, has its text discarded. Without text there is nothing to discard, and
        // without chunk hashes nothing to compare.
        if (verifySource && !search.text.isEmpty() && item.chunkHashes &&
            !sourceMatches(working, *item.chunkHashes, item.record.chunks, token)) {
            return {QString(), notIndexedStatus()};
        }
        // Must precede the general handler, so that a cancelled call ends here instead of yielding
        // a status to post.
        return search;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) { // the status tells the user to index the file again
        return {QString(), notIndexedStatus()};
    }
}

// The JSON of the record, its text halved until it fits the service's limit.
QByteArray cappedSearchJson(TransferSearch search)
{
    QByteArray json = encodeRecord(search);
    // Each pass re-encodes, since escaping makes the JSON size differ from the text length. With
    // 80,000 plain ASCII characters the text shrinks to 40,000, still too large, then to 20,000,
    // which fits. Cutting by graphemes never splits a visible character.
    while (json.size() > searchRecordBytes) {
        search.text = graphemePrefix(search.text, graphemeCount(search.text) / 2);
        search.status = QStringLiteral("Contents indexed · first 32 KB / 100 PDF pages");
        json = encodeRecord(search);
    }
    return json;
}

Task<void> ignoreProgress(double)
{
    co_return;
}

} // namespace

Task<QList<TransferDevice>> FileTransferOperations::devices(ClientPointer self)
{
    // A failed registration ends the call before the list is requested.
    co_await self->registerDevice();
    const QByteArray body = co_await self->request(QStringLiteral("/devices"));
    co_return openDevices(body, self->libraryKey(), self->deviceID());
}

Task<void> FileTransferOperations::renameDevice(ClientPointer self, QString name)
{
    // Trimming comes first so that leading blanks do not use up the 64 characters.
    const QString chosen = graphemePrefix(trimmedWhitespaceAndNewlines(name), deviceNameCharacters);
    if (chosen.isEmpty()) {
        co_return;
    }
    // The name is set and stored before the request, so it stays in place locally even if the
    // registration below fails.
    deviceNameOf(*self) = chosen;
    if (Preferences* preferences = preferencesOf(*self)) {
        preferences->write(AppPreferences::transferDeviceName, chosen);
    }
    // registerDevice() does nothing within 900 seconds of the last announcement; without this
    // reset, a rename 100 seconds after one would not reach the service.
    registeredAtOf(*self) = std::nullopt;
    co_await self->registerDevice();
}

Task<void> FileTransferOperations::send(ClientPointer self, TransferItem item, TransferDevice device)
{
    const TransferDestination destination{device.name, self->deviceName()};
    // Sealed under the transfer's own key rather than the library key, with both the transfer and
    // device ids in the context string, which ties the record to this pair.
    const QString sealed =
        VaultCrypto::seal(encodeRecord(destination), item.key,
                          QStringLiteral("file-send:") + item.record.id + u':' + device.id);
    const QJsonObject body{{QStringLiteral("deviceId"), device.id}, {QStringLiteral("metadata"), sealed}};
    co_await self->request(transferPath(item.record.id, QStringLiteral("send")), http::post, jsonBody(body));
}

// Failed extraction does not fail this call: a record holding the retry status is posted instead.
// Errors from downloading, sealing or posting do reach the caller.
Task<void> FileTransferOperations::index(ClientPointer self, TransferItem item, std::optional<QString> source)
{
    QString working;
    if (source) {
        working = *source;
    } else {
        Task<QString> copying = self->download(item, false, ignoreProgress); // named: see Task.h on GCC 12
        working = co_await std::move(copying);
    }
    // A catch handler cannot contain co_await, so the error is held here until the awaited cleanup
    // has run.
    std::exception_ptr failure;
    try {
        // Captures copies because it runs off the main thread. Only a caller's file is checked
        // against the hashes; download() has already verified its own copy.
        auto extract = [working, item, verify = source.has_value(),
                        pdf = pdfReaderOf(*self)](const CancellationToken& token) {
            return cappedSearchJson(searchRecord(working, item, verify, pdf, token));
        };
        const QByteArray json = co_await detached(Priority::UserInitiated, std::move(extract));
        checkCancellation();
        const QString sealed =
            VaultCrypto::seal(json, item.key, QStringLiteral("file-search:") + item.record.id);
        const QJsonObject body{{QStringLiteral("metadata"), sealed}};
        co_await self->request(transferPath(item.record.id, QStringLiteral("search")), http::post,
                               jsonBody(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!source) {
        // Removes the whole folder, which download() created for this one file. A caller's source
        // is never touched.
        auto remove = [folder = QFileInfo(working).absolutePath()] { QDir(folder).removeRecursively(); };
        co_await detached(Priority::UserInitiated, std::move(remove));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorvel
