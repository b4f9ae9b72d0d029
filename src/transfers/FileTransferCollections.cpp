// Shared collections: sealing and publishing a collection, revoking its link.

#include "platform/UnicodeText.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "transfers/FileTransferOperations.h"

#include <QJsonArray>
#include <QUuid>

namespace quorvel {

namespace {

const QString collectionsPath = QStringLiteral("/collections");

QString sharePath(const QString& id)
{
    // The id is always one this device made; anything else must not shape the path.
    if (!isLowerCaseUuid(id)) {
        throw AppError::message(QStringLiteral("This collection has an invalid id."));
    }
    return collectionsPath + u'/' + id + QStringLiteral("/share");
}

// Everything that leaves the device for one collection, and the key only the link carries.
struct SealedCollection {
    QString id;
    QString key;
    QByteArray body;
};

SealedCollection sealCollection(const QString& title, const QList<CollectionEntry>& items,
                                const QString& libraryKey)
{
    collection::checkContentSize(items);
    const QString collectionTitle = graphemePrefix(title, collection::titleLength);
    const QByteArray payload = collection::encode(toJson(CollectionPayload{1, collectionTitle, items}));
    if (payload.size() > collection::maximumBytes) {
        throw AppError::message(collection::tooLargeSentence());
    }
    SealedCollection sealed;
    sealed.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    sealed.key = VaultCrypto::randomKey();
    const QString metadata =
        VaultCrypto::seal(payload, sealed.key, QStringLiteral("collection-meta:") + sealed.id);
    const QString wrappedKey = VaultCrypto::seal(collection::encodeString(sealed.key), libraryKey,
                                                 QStringLiteral("collection-key:") + sealed.id);
    const QJsonObject summary{{QStringLiteral("title"), collectionTitle},
                              {QStringLiteral("count"), items.size()}};
    const QString sealedSummary = VaultCrypto::seal(collection::encode(summary), libraryKey,
                                                    QStringLiteral("collection-summary:") + sealed.id);
    QJsonArray files;
    for (const CollectionEntry& entry : items) {
        if (entry.fileId) {
            files.append(*entry.fileId);
        }
    }
    sealed.body = collection::encode({{QStringLiteral("id"), sealed.id},
                                      {QStringLiteral("metadata"), metadata},
                                      {QStringLiteral("wrappedKey"), wrappedKey},
                                      {QStringLiteral("summary"), sealedSummary},
                                      {QStringLiteral("files"), files}});
    return sealed;
}

// Withdraws the collection when it goes out of scope still armed: from the moment the request may reach
// the service until its link is in the caller's hands. Its destructor also runs when the calling task is
// abandoned at the request (its owner went away), which is exactly when the link is lost.
class UndeliveredCollection {
public:
    UndeliveredCollection(ClientPointer client, QString id) : m_client(std::move(client)), m_id(std::move(id))
    {
    }
    ~UndeliveredCollection()
    {
        if (!m_client) {
            return;
        }
        try {
            m_client->withdrawCollection(m_id);
        } catch (...) { // NOLINT(bugprone-empty-catch)
            // Best effort only, and nothing may leave a destructor: the key never left this device, so a
            // collection left behind cannot be opened by anyone.
        }
    }
    UndeliveredCollection(const UndeliveredCollection&) = delete;
    UndeliveredCollection& operator=(const UndeliveredCollection&) = delete;

    void release() { m_client.reset(); }

private:
    ClientPointer m_client;
    QString m_id;
};

Task<void> revokeShare(ClientPointer self, QString id)
{
    const QString path = sharePath(id);
    co_await self->request(path, http::remove);
}

Task<void> withdrawQuietly(ClientPointer self, QString id)
{
    try {
        co_await revokeShare(self, std::move(id));
    } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
        // Ignored on purpose: the link never reached anyone, and there is nobody to tell.
    }
}

Task<void> settleAll(QList<TaskHandle> handles)
{
    for (const TaskHandle& handle : handles) {
        co_await handle.wait();
    }
}

} // namespace

Task<CollectionLink> FileTransferOperations::createCollection(ClientPointer self, QString title,
                                                              QList<CollectionEntry> items,
                                                              FileTransferClient::Validation validate)
{
    if (items.isEmpty() || items.size() > collection::maximumItems) {
        throw AppError::message(collection::tooManyOrNoneSentence());
    }
    auto seal = [title, items, libraryKey = self->libraryKey()] {
        return sealCollection(title, items, libraryKey);
    };
    const SealedCollection sealed = co_await detached(Priority::UserInitiated, std::move(seal));
    if (validate) {
        co_await validate();
    }
    checkCancellation();
    UndeliveredCollection pending(self, sealed.id);
    QByteArray answer;
    try {
        answer = co_await self->request(collectionsPath, http::post, sealed.body);
    } catch (const TransferRequestFailure&) {
        pending.release(); // refused: the service holds nothing
        throw;
    }
    const JsonObjectReader response(parseJson(answer));
    const QString token = response.requiredString(QStringLiteral("token"));
    const double expires = response.requiredDouble(QStringLiteral("expires"));
    const QUrl url = collection::link(self->webBase(), token, sealed.key);
    checkCancellation(); // a caller that gave up never shows the link
    pending.release();
    co_return CollectionLink{sealed.id, url, expires};
}

Task<CollectionLink> FileTransferClient::createCollection(QString title, QList<CollectionEntry> items,
                                                          Validation validate)
{
    return FileTransferOperations::createCollection(shared_from_this(), std::move(title), std::move(items),
                                                    std::move(validate));
}

Task<void> FileTransferClient::revokeCollection(QString id)
{
    return revokeShare(shared_from_this(), std::move(id));
}

void FileTransferClient::withdrawCollection(QString id)
{
    QList<TaskHandle> running;
    for (const TaskHandle& handle : m_withdrawals) {
        if (!handle.isDone()) {
            running.append(handle);
        }
    }
    // A fresh task, not one of the caller's: the caller may be cancelled or gone already.
    running.append(spawn(withdrawQuietly(shared_from_this(), std::move(id))));
    m_withdrawals = running;
}

Task<void> FileTransferClient::withdrawalsSettled()
{
    return settleAll(m_withdrawals);
}

} // namespace quorvel
