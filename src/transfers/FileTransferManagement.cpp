// Sharing links, retention, revocation, deletion and saved copies.

#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "transfers/CollectionRecords.h"
#include "transfers/FileTransferOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cstdio>

namespace quorvel {

namespace {

// The key as unpadded base64url, the form a sharing link carries in its fragment.
QString linkKey(QString key)
{
    // The key is a by-value copy, so the caller's string stays as it was. "ab+/cd==" becomes
    // "ab-_cd".
    return key.replace(u'+', u'-').replace(u'/', u'_').remove(u'=');
}

void copyThroughSibling(const QString& source, const QString& destination)
{
    // The copy is made in the destination's own folder because rename() works only within one file
    // system. Until that rename, a file already at the destination is untouched.
    const QString sibling = QDir(QFileInfo(destination).absolutePath())
                                .filePath(QStringLiteral(".quorvel-save-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QFile input(source);
    if (!input.copy(sibling)) {
        // A copy that failed part way must not leave its hidden file behind.
        QFile::remove(sibling);
        throw AppError::message(
            QStringLiteral("Could not copy \"%1\": %2.").arg(source, input.errorString()));
    }
    // rename() replaces an existing destination in one step, or moves the copy to a new name.
    if (std::rename(QFile::encodeName(sibling).constData(), QFile::encodeName(destination).constData()) !=
        0) {
        QFile::remove(sibling);
        throw AppError::message(QStringLiteral("Could not save \"%1\".").arg(destination));
    }
}

} // namespace

Task<QUrl> FileTransferOperations::share(ClientPointer self, TransferItem item)
{
    const QByteArray body =
        co_await self->request(transferPath(item.record.id, QStringLiteral("share")), http::post);
    const JsonObjectReader link(parseJson(body));
    // The service supplies only the token. The file key is added below, after the "#", and
    // browsers do not send that part of an address with their requests.
    const QString token = link.requiredString(QStringLiteral("token"));
    if (!collection::isSafeToken(
            token)) { // a "." or "#" of the service's own would change what the fragment says
        throw AppError::message(QStringLiteral("Invalid sharing link"));
    }
    // Token "abc" and key "ab+/" end the address in "/share/#abc.ab-_". Strict mode makes a
    // malformed address invalid instead of quietly correcting it.
    const QUrl url(self->webBase() + QStringLiteral("/share/#") + token + u'.' + linkKey(item.key),
                   QUrl::StrictMode);
    if (!url.isValid()) {
        throw AppError::message(QStringLiteral("Invalid sharing link"));
    }
    co_return url;
}

namespace {

Task<void> setRetention(ClientPointer self, QString id, bool kept)
{
    const QJsonObject body{{QStringLiteral("kept"), kept}};
    co_await self->request(transferPath(id, QStringLiteral("retention")), http::post, jsonBody(body));
}

// Deletes the same "share" resource that share() creates with its POST.
Task<void> revokeLink(ClientPointer self, QString id)
{
    co_await self->request(transferPath(id, QStringLiteral("share")), http::remove);
}

} // namespace

// Only the id goes on to the coroutine. shared_from_this() requires that the client is already
// owned by a shared_ptr, and it keeps the client alive until the request ends.
Task<void> FileTransferClient::setKept(TransferItem item, bool kept)
{
    return setRetention(shared_from_this(), item.record.id, kept);
}

Task<void> FileTransferClient::revoke(TransferItem item)
{
    return revokeLink(shared_from_this(), item.record.id);
}

Task<void> FileTransferOperations::deleteTransfer(ClientPointer self, QString id)
{
    try {
        co_await self->request(transferPath(id), http::remove);
    } catch (const TransferRequestFailure& failure) {
        // A transfer that is already gone counts as deleted, so repeating the call after a lost
        // reply succeeds. Other statuses reach the caller.
        if (failure.status() != 404) {
            throw;
        }
    }
}

Task<void> FileTransferClient::saveCopy(QString source, QString destination)
{
    // Both paths are captured by value, since the copy runs on a worker. The client itself is not
    // used, so this task does not keep it alive.
    auto copy = [source, destination] { copyThroughSibling(source, destination); };
    return detached(Priority::UserInitiated, std::move(copy));
}

} // namespace quorvel
