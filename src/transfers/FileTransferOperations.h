#pragma once

// The coroutines behind FileTransferClient's operations. Each takes the client by shared pointer, so the
// client lives as long as any of its operations runs; private to this folder.

#include "transfers/FileTransferClient.h"

#include <QJsonObject>

namespace quorvel {

using ClientPointer = std::shared_ptr<FileTransferClient>;

// Request methods as named values: GCC 12 miscompiles a string literal converted inside a co_await
// expression.
namespace http {
inline const QByteArray get = QByteArray("GET");
inline const QByteArray post = QByteArray("POST");
inline const QByteArray put = QByteArray("PUT");
inline const QByteArray remove = QByteArray("DELETE");
} // namespace http

struct FileTransferOperations {
    // Core (FileTransferClient.cpp)
    static Task<QByteArray> request(ClientPointer self, QString path, QByteArray method,
                                    std::optional<QByteArray> body, qint64 replyLimit);
    static Task<void> registerDevice(ClientPointer self);

    // Upload (FileTransferUpload.cpp)
    static Task<QString> upload(ClientPointer self, QString path, FileTransferClient::Prepared prepared,
                                FileTransferClient::Progress progress);

    // Download and reports (FileTransferDownload.cpp)
    static Task<QString> download(ClientPointer self, TransferItem item, bool tracking,
                                  FileTransferClient::Progress progress);
    static Task<void> report(ClientPointer self, TransferItem item, QString state, qint64 progress);

    // Listing (FileTransferListing.cpp)
    static Task<TransferListing> listing(ClientPointer self);

    // Devices, sending, index (FileTransferDevices.cpp)
    static Task<QList<TransferDevice>> devices(ClientPointer self);
    static Task<void> renameDevice(ClientPointer self, QString name);
    static Task<void> send(ClientPointer self, TransferItem item, TransferDevice device);
    static Task<void> index(ClientPointer self, TransferItem item, std::optional<QString> source);

    // Sharing, retention, deletion (FileTransferManagement.cpp)
    static Task<QUrl> share(ClientPointer self, TransferItem item);
    static Task<void> deleteTransfer(ClientPointer self, QString id);

    // Shared collections (FileTransferCollections.cpp)
    static Task<CollectionLink> createCollection(ClientPointer self, QString title,
                                                 QList<CollectionEntry> items,
                                                 FileTransferClient::Validation validate);

    // Helpers shared by the files above.
    static QString& deviceNameOf(FileTransferClient& client) { return client.m_deviceName; }
    static std::optional<QDateTime>& registeredAtOf(FileTransferClient& client)
    {
        return client.m_registeredAt;
    }
    static QHash<QString, UploadJournal>& journalsOf(FileTransferClient& client) { return client.m_journals; }
    static QString downloadRootOf(const FileTransferClient& client);
    // Null when the client was given no preferences.
    static Preferences* preferencesOf(const FileTransferClient& client);
    static PdfReader pdfReaderOf(const FileTransferClient& client) { return client.m_pdfReader; }
    static QDateTime now(const FileTransferClient& client) { return client.now(); }
};

// "/" + id, then "/" + each segment, all percent-encoded; throws AppError unless `id` is a lower-case UUID.
// (Separate overloads rather than a braced list: GCC 12 miscompiles an initializer list inside co_await.)
QString transferPath(const QString& id);
QString transferPath(const QString& id, const QString& segment);
QString transferPath(const QString& id, const QString& segment, const QString& index);

// Whether `text` is a UUID in lower case, 36 characters with hyphens.
bool isLowerCaseUuid(const QString& text);

// The key's 32 bytes; throws AppError with `sentence` when it is not strict base64 of 32 bytes.
QByteArray fileKeyBytes(const QString& key, const QString& sentence);

// A JSON body as compact bytes.
QByteArray jsonBody(const QJsonObject& object);

} // namespace quorvel
