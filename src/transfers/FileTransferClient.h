#pragma once

#include "platform/Clock.h"
#include "platform/PdfReader.h"
#include "platform/Preferences.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "transfers/CollectionRecords.h"
#include "transfers/TransferRecords.h"

#include <QDateTime>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The resume journal of one upload: what the next attempt with the same file needs to continue under the
// same id. Sealed under the library key on disk.
struct UploadJournal {
    QString id;
    QString key;
    qint64 size = 0;
    qint64 chunks = 0;
    QString metadata;
    QString wrappedKey;
    QList<QString> chunkHashes;
    double created = 0;

    bool operator==(const UploadJournal&) const = default;
};

QJsonObject toJson(const UploadJournal& journal);
template <> UploadJournal fromJson<UploadJournal>(const QJsonValue& value);

// What the listing could open, and the ids of the rows it could not (sealed under another library key,
// damaged, or inconsistent); those stay deletable by id.
struct TransferListing {
    QList<TransferItem> items;
    QList<QString> unreadable;

    // "1 transfer could not be opened." and the like; empty when every row opened.
    QString notice() const;
};

// The client of the product web service's file-transfer API. Everything the service keeps beyond ids, sizes,
// counts, times and flags is sealed here first: chunks under each file's own key, the file key under the
// library key.
//
// Lives on the main thread and is always held by a shared pointer (create()): every operation keeps the
// client alive while it runs. Operations may interleave at each wait, as an actor's would; blocking steps
// (hashing, sealing and opening chunks, file reads and writes, extraction) run off the main thread.
class FileTransferClient : public std::enable_shared_from_this<FileTransferClient> {
public:
    // The bearer token; `force` asks for a new one after the last one was refused.
    using Access = std::function<Task<QString>(bool force)>;
    using Progress = std::function<Task<void>(double fraction)>;
    using Prepared = std::function<Task<void>(QString id)>;

    static constexpr qint64 chunkSize = 4194304;
    static constexpr qint64 maximumSize = 104857600;
    // The largest JSON answer read (a listing of many indexed files stays far below it).
    static constexpr qint64 jsonReplyLimit = 32 * 1024 * 1024;

    struct Options {
        QString libraryKey; // base64 of the 32-byte pairing key
        Access access;
        // Absent: no device registration, no delivery reports, no recognition of this device.
        std::optional<QString> deviceID;
        QString deviceName; // empty: the host's name
        // The manager carrying the requests; null: there is no network here, and every request fails with
        // "Transfer service unavailable" without being sent.
        QNetworkAccessManager* network = nullptr;
        // Journal folder ("upload-journals" in the data folder for the program: journalDirectoryIn()).
        // Absent: the journals live only in memory.
        std::optional<QString> journalDirectory;
        // The product web service's base; absent: the built-in one.
        std::optional<QString> webBase;
        // The private folder downloads go to; absent: "Quorvel-transfers" in the private temporary folder.
        std::optional<QString> downloadRoot;
        // The time device registration and the download sweep go by; absent: what needs the time fails
        // with "Transfer service unavailable".
        std::shared_ptr<Clock> clock;
        // Where a new device name is kept; absent: the name is used but not kept.
        std::shared_ptr<Preferences> preferences;
        PdfReader pdfReader; // absent: the text of PDF files cannot be indexed
    };

    static std::shared_ptr<FileTransferClient> create(Options options);

    FileTransferClient(const FileTransferClient&) = delete;
    FileTransferClient& operator=(const FileTransferClient&) = delete;

    const QString& libraryKey() const { return m_libraryKey; }
    const std::optional<QString>& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }
    const std::optional<QString>& journalDirectory() const { return m_journalDirectory; }
    QString webBase() const { return m_webBase; }

    // --- HTTP core
    // ------------------------------------------------------------------------------------------ Sends `path`
    // (below the API root) with the token, the feature header and the octet-stream content type; retries once
    // with a forced token after 401. Returns the body of a 2xx answer; throws TransferRequestFailure for
    // every other status. Answers longer than `replyLimit` are refused.
    Task<QByteArray> request(QString path, QByteArray method = "GET", std::optional<QByteArray> body = {},
                             qint64 replyLimit = jsonReplyLimit);
    // Announces this device (sealed name and platform) unless it did so within the last 900 seconds.
    Task<void> registerDevice();
    // Withdraws every transfer of the account behind `access` at the service under `webBase` (account
    // deletion); `network` null: nothing is sent and the revocation fails.
    static Task<void> revokeAll(QString access, QString webBase, QNetworkAccessManager* network);

    // --- Upload and download ----------------------------------------------------------------------------
    // Uploads a regular file of 1 byte to 100 MiB and returns the transfer id; resumes from a sealed journal.
    Task<QString> upload(QString path, Prepared prepared, Progress progress);
    // Downloads, opens and verifies every chunk into a private folder of its own; returns the file's path.
    Task<QString> download(TransferItem item, bool tracking, Progress progress);
    // Reports this device's delivery state for the item; never throws.
    Task<void> report(TransferItem item, QString state, qint64 progress);
    // A harmless local file name for a name from another device.
    static QString safeName(const QString& name);

    // --- Listing, devices, sending, index ---------------------------------------------------------------
    Task<QList<TransferItem>> list();
    Task<TransferListing> listing();
    Task<QList<TransferDevice>> devices();
    Task<void> renameDevice(QString name);
    Task<void> send(TransferItem item, TransferDevice device);
    // Extracts, seals and posts the search text; without a source it downloads a temporary copy itself.
    Task<void> index(TransferItem item, std::optional<QString> source);

    // --- Sharing, retention, deletion ------------------------------------------------------------------
    Task<QUrl> share(TransferItem item);
    Task<void> setKept(TransferItem item, bool kept);
    Task<void> revoke(TransferItem item);
    Task<void> deleteTransfer(TransferItem item);
    // Deletes a transfer or an unfinished upload by id; one the service no longer knows counts as deleted.
    Task<void> deleteTransfer(QString id);
    // Copies `source` over `destination` through a temporary sibling, so the destination never holds a
    // half-written file.
    static Task<void> saveCopy(QString source, QString destination);

    // --- Shared collections (FileTransferCollections.cpp) -----------------------------------------------
    // A last check awaited after sealing and just before sending; whatever it throws is thrown unchanged.
    using Validation = std::function<Task<void>()>;
    // Seals 1 to 50 entries (at most 4 MiB of content) under a fresh collection key, wraps that key and a
    // summary under the library key and publishes the collection. The key's only plain copy is the link.
    // A collection the service accepted but whose link cannot be returned (an answer that does not read, an
    // unsafe token, a cancelled call) is withdrawn again.
    Task<CollectionLink> createCollection(QString title, QList<CollectionEntry> items, Validation validate);
    // Ends the link of a published collection.
    Task<void> revokeCollection(QString id);
    // Revokes a published collection whose link never reached anyone, in a task of its own that the
    // caller's cancellation does not reach; its failures are ignored.
    void withdrawCollection(QString id);
    // Waits until every withdrawal started so far has ended.
    Task<void> withdrawalsSettled();

    // --- Local files ------------------------------------------------------------------------------------
    // The journal folder inside a data folder: "upload-journals".
    static QString journalDirectoryIn(const QString& dataFolder);
    // Removes every journal in `directory` (unpairing: they name files of a library this device left).
    static void removeJournals(const QString& directory);
    // Removes every leftover decrypted download under `root` (call once at start-up).
    static void removeDownloadLeftovers(const QString& root);
    // The default download root.
    static QString defaultDownloadRoot();

private:
    explicit FileTransferClient(Options options);

    friend struct FileTransferOperations;

    QDateTime now() const;

    QString m_libraryKey;
    Access m_access;
    QPointer<QNetworkAccessManager> m_network;
    std::optional<QString> m_journalDirectory;
    std::optional<QString> m_deviceID;
    QString m_deviceName;
    QHash<QString, UploadJournal> m_journals;
    std::optional<QDateTime> m_registeredAt; // absent: never (the first registering call registers)
    QString m_webBase;
    std::optional<QString> m_downloadRoot;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Preferences> m_preferences;
    PdfReader m_pdfReader;
    QList<TaskHandle> m_withdrawals;
};

} // namespace quorvel
