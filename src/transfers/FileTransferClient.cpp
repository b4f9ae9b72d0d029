// The client's set-up, its one request routine, device registration and the account-wide revocation.

#include "transfers/FileTransferClient.h"

#include "platform/Base64.h"
#include "platform/PlainExcerpt.h"
#include "platform/PrivateFiles.h"
#include "records/CountedText.h"
#include "records/JsonFields.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/ExchangeDeadline.h"
#include "runtime/Network.h"
#include "transfers/FileTransferOperations.h"
#include "transfers/TransferServiceConfiguration.h"
#include "transfers/TransfersLog.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

namespace quorvel {

namespace {

// Serves twice: as the limit on a stalled transfer in transferRequest() and as the fixed part of
// the whole exchange's deadline in deadlineFor().
constexpr int requestTimeoutMs = 60000;
constexpr int revokeTimeoutMs = 30000;
// A device registers again only once more than this many seconds have passed since its last
// successful registration.
constexpr qint64 registrationIntervalSeconds = 900;
// The slowest line a chunk is given time for: the deadline of an exchange grows by one second for every
// this many bytes it sends or may receive.
constexpr qint64 slowestBytesPerSecond = 32 * 1024;

// One sentence for three conditions a user cannot tell apart: no valid URL, no clock and no
// network.
QString unavailableSentence()
{
    return QStringLiteral("Transfer service unavailable");
}

// The URL of `path` below the API root; throws, sending nothing, when no acceptable URL can be formed.
QUrl requestUrl(const QString& webBase, const QString& path)
{
    if (!TransferServiceConfiguration::isAcceptableBase(webBase)) {
        throw AppError::message(QStringLiteral("The transfer service address must be an HTTPS URL."));
    }
    // Strict parsing reports a malformed address as invalid where the tolerant mode would quietly
    // repair it, so the request goes to the address as written or not at all.
    const QUrl url(webBase + QStringLiteral("/api/transfers") + path, QUrl::StrictMode);
    if (!url.isValid()) {
        throw AppError::message(unavailableSentence());
    }
    return url;
}

// The time the whole exchange may take: the request timeout, and more for the bytes of a chunk. A reply
// bounded below the JSON limit is a chunk sized by the caller; a JSON answer is small whatever its bound.
std::chrono::milliseconds deadlineFor(const std::optional<QByteArray>& body, qint64 replyLimit)
{
    // A 4194304-byte body with a JSON answer gets 60 s + 4194304 / 32768 = 188 s. A reply limit
    // equal to jsonReplyLimit adds nothing, and the division drops a remainder below 32768 bytes.
    const qint64 bytes =
        (body ? body->size() : 0) + (replyLimit < FileTransferClient::jsonReplyLimit ? replyLimit : 0);
    return std::chrono::milliseconds(requestTimeoutMs) + std::chrono::seconds(bytes / slowestBytesPerSecond);
}

// The content type is the same for chunks and for JSON bodies. The token is fixed when the request
// is built, so a new token needs a new request.
QNetworkRequest transferRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("X-Quorvel-Features", "files-v2");
    request.setRawHeader("Content-Type", "application/octet-stream");
    return request;
}

// Returns the failure instead of throwing it, so that request() can log it first. A body that is
// not a JSON object, or has no "error" string, leads to the general sentence with the status
// number.
TransferRequestFailure refusal(int status, const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString()) { // shown to the user: a short plain excerpt only
            return TransferRequestFailure(status, serverTextExcerpt(error.toString()));
        }
    }
    return TransferRequestFailure(status, QStringLiteral("Transfer failed (%1). Try again.").arg(status));
}

// A missing status arrives here as 0 and so counts as a failure.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

// --- Helpers of the folder -------------------------------------------------------------------------------

bool isLowerCaseUuid(const QString& text)
{
    // Compiled once and shared by later calls. Upper-case digits do not match, so one id has one
    // accepted spelling.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

namespace {

// Percent-encoding covers "/" too, so a segment cannot add a level to the path: "a/b" becomes
// "/a%2Fb".
QString pathSegment(const QString& segment)
{
    return u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

} // namespace

QString transferPath(const QString& id)
{
    // The longer overloads build on this one, so no path for a transfer is formed around an
    // unchecked id.
    if (!isLowerCaseUuid(id)) {
        throw AppError::message(QStringLiteral("This transfer has an invalid id."));
    }
    return pathSegment(id);
}

QString transferPath(const QString& id, const QString& segment)
{
    return transferPath(id) + pathSegment(segment);
}

QString transferPath(const QString& id, const QString& segment, const QString& index)
{
    // The result has the form /id/segment/index, with each part encoded on its own.
    return transferPath(id, segment) + pathSegment(index);
}

// The caller supplies the sentence, so the same check can report a bad key in words that fit the
// operation at hand.
QByteArray fileKeyBytes(const QString& key, const QString& sentence)
{
    const auto bytes = decodeBase64Strict(key);
    // The size is read only after the decoding succeeded. A key that decodes but has the wrong
    // length is refused just like text that is not base64.
    if (!bytes || bytes->size() != VaultCrypto::keyBytes) {
        throw AppError::message(sentence);
    }
    return *bytes;
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString FileTransferOperations::downloadRootOf(const FileTransferClient& client)
{
    // The default folder is worked out only when the client was given none of its own.
    return client.m_downloadRoot ? *client.m_downloadRoot : FileTransferClient::defaultDownloadRoot();
}

Preferences* FileTransferOperations::preferencesOf(const FileTransferClient& client)
{
    // The pointer is borrowed: the client keeps its ownership, so the caller must hold the client
    // while using it.
    return client.m_preferences.get();
}

// --- Records of the client --------------------------------------------------------------------------------

namespace {

// A journal is written and read through this one table. Renaming a quoted key would leave journals
// saved earlier without a match.
constexpr auto uploadJournalFields = jsonFields<UploadJournal>(
    jsonField(u"id", &UploadJournal::id), jsonField(u"key", &UploadJournal::key),
    jsonField(u"size", &UploadJournal::size), jsonField(u"chunks", &UploadJournal::chunks),
    jsonField(u"metadata", &UploadJournal::metadata), jsonField(u"wrappedKey", &UploadJournal::wrappedKey),
    jsonField(u"chunkHashes", &UploadJournal::chunkHashes), jsonField(u"created", &UploadJournal::created));

} // namespace

QJsonObject toJson(const UploadJournal& journal)
{
    return uploadJournalFields.write(journal);
}

template <> UploadJournal fromJson<UploadJournal>(const QJsonValue& value)
{
    return uploadJournalFields.read(value);
}

QString TransferListing::notice() const
{
    // An empty text means there is nothing to report. Only the unreadable transfers are counted,
    // not those that opened.
    if (unreadable.isEmpty()) {
        return {};
    }
    return countedText(unreadable.size(),
                       QStringLiteral("%1 transfer could not be opened. You can delete it."),
                       QStringLiteral("%1 transfers could not be opened. You can delete them."));
}

// --- Set-up ------------------------------------------------------------------------------------------------

std::shared_ptr<FileTransferClient> FileTransferClient::create(Options options)
{
    // The operations call shared_from_this(), which works only on an object that a shared_ptr
    // already owns, so clients are created here.
    return std::shared_ptr<FileTransferClient>(new FileTransferClient(std::move(options)));
}

FileTransferClient::FileTransferClient(Options options)
    : m_libraryKey(std::move(options.libraryKey)), m_access(std::move(options.access)),
      m_network(options.network), m_deviceID(std::move(options.deviceID)),
      m_deviceName(std::move(options.deviceName)),
      m_webBase(options.webBase ? *options.webBase : TransferServiceConfiguration::builtIn().webBase),
      m_downloadRoot(std::move(options.downloadRoot)), m_clock(std::move(options.clock)),
      m_preferences(std::move(options.preferences)), m_pdfReader(std::move(options.pdfReader))
{
    m_journalDirectory = std::move(options.journalDirectory);
    // The name falls back in order: the given one, then the machine's host name, then "Linux". It
    // is therefore never empty when the device registers.
    if (m_deviceName.isEmpty()) {
        m_deviceName = QSysInfo::machineHostName();
    }
    if (m_deviceName.isEmpty()) {
        m_deviceName = QStringLiteral("Linux");
    }
    // Paths are appended with a leading slash, so "base//" is cut to "base" and does not yield a
    // doubled one.
    while (m_webBase.endsWith(u'/')) {
        m_webBase.chop(1);
    }
}

QDateTime FileTransferClient::now() const
{
    // A client made without a clock cannot tell when it last registered or how old a download is: it
    // refuses what needs the time rather than read the system's clock behind the caller's back.
    if (!m_clock) {
        throw AppError::message(unavailableSentence());
    }
    return m_clock->now();
}

// --- Operations (each runs as a coroutine holding the client)
// ------------------------------------------------

Task<QByteArray> FileTransferClient::request(QString path, QByteArray method, std::optional<QByteArray> body,
                                             qint64 replyLimit)
{
    // The arguments are moved into the coroutine's own parameters, so they outlive the caller's
    // variables when the request suspends.
    return FileTransferOperations::request(shared_from_this(), std::move(path), std::move(method),
                                           std::move(body), replyLimit);
}

Task<void> FileTransferClient::registerDevice()
{
    return FileTransferOperations::registerDevice(shared_from_this());
}

Task<QString> FileTransferClient::upload(QString path, Prepared prepared, Progress progress)
{
    return FileTransferOperations::upload(shared_from_this(), std::move(path), std::move(prepared),
                                          std::move(progress));
}

Task<QString> FileTransferClient::download(TransferItem item, bool tracking, Progress progress)
{
    return FileTransferOperations::download(shared_from_this(), std::move(item), tracking,
                                            std::move(progress));
}

Task<void> FileTransferClient::report(TransferItem item, QString state, qint64 progress)
{
    return FileTransferOperations::report(shared_from_this(), std::move(item), std::move(state), progress);
}

Task<TransferListing> FileTransferClient::listing()
{
    return FileTransferOperations::listing(shared_from_this());
}

Task<QList<TransferDevice>> FileTransferClient::devices()
{
    return FileTransferOperations::devices(shared_from_this());
}

Task<void> FileTransferClient::renameDevice(QString name)
{
    return FileTransferOperations::renameDevice(shared_from_this(), std::move(name));
}

Task<void> FileTransferClient::send(TransferItem item, TransferDevice device)
{
    return FileTransferOperations::send(shared_from_this(), std::move(item), std::move(device));
}

Task<void> FileTransferClient::index(TransferItem item, std::optional<QString> source)
{
    return FileTransferOperations::index(shared_from_this(), std::move(item), std::move(source));
}

Task<QUrl> FileTransferClient::share(TransferItem item)
{
    return FileTransferOperations::share(shared_from_this(), std::move(item));
}

Task<void> FileTransferClient::deleteTransfer(QString id)
{
    return FileTransferOperations::deleteTransfer(shared_from_this(), std::move(id));
}

Task<void> FileTransferClient::deleteTransfer(TransferItem item)
{
    // Only the id matters for deletion, so an item whose other fields are out of date still
    // deletes the right transfer.
    return deleteTransfer(item.record.id);
}

// --- The request routine
// -------------------------------------------------------------------------------------

Task<QByteArray> FileTransferOperations::request(ClientPointer self, QString path, QByteArray method,
                                                 std::optional<QByteArray> body, qint64 replyLimit)
{
    // A task cancelled before it got here neither asks for a token nor sends anything.
    checkCancellation();
    // The URL comes before the token, so an unacceptable address fails without asking for access.
    const QUrl url = requestUrl(self->m_webBase, path);
    if (!body && (method == http::post || method == http::put)) {
        body = QByteArray(""); // "Content-Length: 0": servers may refuse a POST that announces no length
    }
    // The argument is false for the first token and true only after the service has answered 401
    // to it.
    QString token = co_await self->m_access(false);
    // Runs at most twice. 401 then 200 returns the second body; 401 then 401 throws the second
    // refusal, because retryAllowed is false by then. Any other failure ends the first round.
    for (bool retryAllowed = true;; retryAllowed = false) {
        // Tested after the wait for a token and right before the network is dereferenced below.
        if (!self->m_network) {
            throw AppError::message(unavailableSentence());
        }
        QNetworkRequest request = transferRequest(url, token);
        // The transfer timeout starts anew whenever bytes move, so a line that trickles could go
        // on for very long; this deadline bounds the exchange as a whole.
        setExchangeDeadline(request, deadlineFor(body, replyLimit));
        // The body is passed on without being moved from, because a second round has to send it
        // again.
        HttpRequest exchange(request, method, body, replyLimit);
        HttpResponse response = co_await quorvel::send(*self->m_network, std::move(exchange));
        const int status = response.status.value_or(0);
        qCDebug(transfersLog).noquote() << method << url.path() << "answered" << status;
        if (status == 401 && retryAllowed) {
            // Cancellation may have come during the exchange; checking here avoids asking for
            // another token in vain.
            checkCancellation();
            token = co_await self->m_access(true);
            continue;
        }
        if (isSuccess(status)) {
            co_return std::move(response.body);
        }
        // Built before logging, so the log and the thrown error carry the same sentence.
        TransferRequestFailure failure = refusal(status, response.body);
        // The path names transfers and devices by id only; the token travels in a header, never logged.
        qCWarning(transfersLog).noquote() << "The transfer service refused" << method << url.path()
                                          << "with HTTP" << status << "-" << failure.sentence();
        throw failure;
    }
}

Task<void> FileTransferOperations::registerDevice(ClientPointer self)
{
    // A client without a device id has nothing to register; this counts as success, and callers go
    // on.
    if (!self->m_deviceID) {
        co_return;
    }
    const QDateTime now = self->now(); // refused before anything is sent when the client has no clock
    // Registered at 12:00:00, a call at 12:15:00 finds 900 seconds and returns; one at 12:15:01
    // registers again.
    if (self->m_registeredAt && self->m_registeredAt->secsTo(now) <= registrationIntervalSeconds) {
        co_return;
    }
    const QJsonObject record{{QStringLiteral("name"), self->m_deviceName},
                             {QStringLiteral("platform"), QStringLiteral("Linux")}};
    // The name and platform leave the device only in sealed form, under the library key; the id is
    // sent readable beside them.
    const QString sealed = VaultCrypto::seal(jsonBody(record), self->m_libraryKey,
                                             QStringLiteral("transfer-device:") + *self->m_deviceID);
    const QJsonObject registration{{QStringLiteral("id"), *self->m_deviceID},
                                   {QStringLiteral("metadata"), sealed}};
    co_await request(self, QStringLiteral("/devices"), http::post, jsonBody(registration),
                     FileTransferClient::jsonReplyLimit);
    // Reached only when the request succeeded: a failure throws above, leaves the old time in
    // place and lets the next call try again. The clock is read afresh, so the interval runs from
    // the answer and not from the start of the request.
    self->m_registeredAt = self->now();
}

// Works from its arguments alone, without a client's token source or settings. It makes a single
// attempt: a 401 is a failure here, with no second token to try.
Task<void> FileTransferClient::revokeAll(QString access, QString webBase, QNetworkAccessManager* network)
{
    // The empty path addresses the API root itself, which stands for the account's transfers as a
    // whole and not for one id.
    const QUrl url = requestUrl(webBase, QString());
    QNetworkRequest request(url);
    request.setTransferTimeout(revokeTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + access.toUtf8());
    HttpRequest exchange(request, http::remove, std::nullopt, jsonReplyLimit);
    if (!network) { // no network to reach the service with: nothing was revoked
        throw AppError::message(
            QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    }
    const HttpResponse response = co_await quorvel::send(*network, std::move(exchange));
    // Any answer outside 200 to 299 gives the same fixed sentence as a missing network; the
    // service's own text is not shown.
    if (!isSuccess(response.status.value_or(0))) {
        throw AppError::message(
            QStringLiteral("Could not revoke file transfers. Try deleting your account again."));
    }
}

// --- Local files
// -----------------------------------------------------------------------------------------------

QString FileTransferClient::journalDirectoryIn(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("upload-journals"));
}

QString FileTransferClient::defaultDownloadRoot()
{
    return privateTemporaryFolder(QStringLiteral("Quorvel-transfers"));
}

void FileTransferClient::removeJournals(const QString& directory)
{
    QDir folder(directory);
    // Takes only files ending in .enc, hidden ones included, directly in this folder. Subfolders
    // and other files stay, and a missing folder gives an empty list.
    const QStringList journals = folder.entryList({QStringLiteral("*.enc")}, QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        // The result is not looked at: a journal that cannot be removed does not stop the others.
        QFile::remove(folder.filePath(name));
    }
}

void FileTransferClient::removeDownloadLeftovers(const QString& root)
{
    QDir folder(root);
    // System entries include broken links, which would otherwise be passed over. Leaving out "."
    // and ".." is essential, since the loop deletes folders recursively and ".." would reach the
    // parent. The root folder itself remains.
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString path = folder.filePath(name);
        // isDir() follows links, so a link to a folder looks like a folder. The second test sends
        // it to the other branch, where only the link is removed and its target keeps its content.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
}

} // namespace quorvel
