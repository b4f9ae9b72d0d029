#pragma once

#include "fakes/FakeHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace quorvel {

class FakeAuthService;

// One transfer as the fake service keeps it.
struct FakeTransfer {
    QString account;
    QJsonObject
        row; // id, size, chunks, metadata, wrappedKey, created, expires, shared and the optional parts
    std::map<qint64, QByteArray> chunks;
    bool completed = false;
    QList<QString> shareTokens; // every token handed out; only the last one is live
    // Delivery states, one per device (a new report replaces the device's earlier one).
    std::map<QString, QJsonObject> states;
};

// One published collection as the fake service keeps it: the body as posted, the token it answered with.
struct FakeCollection {
    QString account;
    QJsonObject body; // id, metadata, wrappedKey, summary, files
    QString token;
    double expires = 0;
    bool revoked = false;
};

// The product web service's file-transfer API under "/api/transfers", on 127.0.0.1:
// - every call needs "Authorization: Bearer <token>" of a known account (tokens of a FakeAuthService, or
//   ones granted here) and, except the revocation of all transfers, "X-Quorvel-Features: files-v2";
// - create is idempotent for the same id and content, answers 410 for ids that are gone (deleted or
//   revoked) and 409 for an id taken with other content; chunks are stored (a new upload overwrites) and
//   must have their sealed length; complete needs every chunk; only completed transfers are listed;
// - delivery states are kept per device (the newest replaces the older) and listed in report order;
//   device registrations are upserted; each share hands out a new token; delete answers 404 for an
//   unknown id; the revocation of all transfers deletes every transfer of the account.
// Collections: POST "/collections" keeps the body and answers {"token", "expires"} (seven days on); a
// second post of the same id answers 409; DELETE "/collections/<id>/share" revokes the account's own
// collection and answers 404 for any other.
// Scripted failures beyond FakeHttpServer's: refused creates, failing chunk uploads, and chunks served
// short or tampered. "/plain/<name>" stores and returns raw bytes (a plain HTTP baseline for benchmarks).
class FakeTransferService : public FakeHttpServer {
public:
    explicit FakeTransferService(const FakeAuthService* auth = nullptr);
    ~FakeTransferService() override;

    // Lets `token` act for `account` (in addition to the auth service's tokens).
    void grantToken(const QString& token, const QString& account);

    // --- Inspection --------------------------------------------------------------------------------------
    std::optional<FakeTransfer> transfer(const QString& id) const;
    QList<QString> transferIds(const QString& account) const;
    // The registered devices of an account: id -> sealed record.
    std::map<QString, QString> devices(const QString& account) const;
    int revokeAllCalls() const;
    std::optional<FakeCollection> collection(const QString& id) const;
    QList<QString> collectionIds(const QString& account) const;

    // --- State set by tests --------------------------------------------------------------------------------
    // Adds a completed row as it is listed (for rows another client wrote, or damaged ones).
    void putRow(const QString& account, const QJsonObject& row);
    // Changes members of a stored row (e.g. receipts written by other clients).
    void editRow(const QString& id, const QJsonObject& members);
    void addDevice(const QString& account, const QString& id, const QString& sealedRecord, double seen);

    // --- Scripted failures -----------------------------------------------------------------------------
    // The next `times` creates answer `status`.
    void refuseCreates(int status, int times = 1);
    // The next `times` chunk uploads answer 500 without storing the chunk.
    void failChunkUploads(int times);
    // Chunk `index` of transfer `id` is served one byte short, or with its last byte changed.
    void serveShortChunk(const QString& id, qint64 index);
    void serveLongChunk(const QString& id, qint64 index); // one byte more

    void serveTamperedChunk(const QString& id, qint64 index);

    // The next collection post is kept as usual but answered with `answer` (a reply the client cannot use).
    void spoilNextCollectionAnswer(const FakeResponse& answer);
    // Collection posts are kept at once, then their answers wait until release (or stop()).
    void holdCollectionAnswers();
    void releaseCollectionAnswers();

protected:
    FakeResponse handle(const FakeRequest& request) override;
    void stopping() override;

private:
    FakeResponse handleApi(const QString& account, const FakeRequest& request, const QStringList& parts);
    FakeResponse handlePlain(const FakeRequest& request);
    FakeResponse create(const QString& account, const QByteArray& body);
    FakeResponse list(const QString& account) const;
    FakeResponse onTransfer(const QString& account, const FakeRequest& request, const QStringList& parts);
    FakeResponse onDevices(const QString& account, const FakeRequest& request);
    FakeResponse onCollections(const QString& account, const FakeRequest& request, const QStringList& parts);
    FakeResponse publishCollection(const QString& account, const QByteArray& body);
    QJsonObject listedRow(const FakeTransfer& transfer) const;
    std::optional<QString> accountOf(const FakeRequest& request) const;
    double stamp();

    const FakeAuthService* m_auth;
    mutable std::mutex m_state;
    std::map<QString, QString> m_tokens;
    std::map<QString, FakeTransfer> m_transfers;
    QSet<QString> m_gone;
    std::map<QString, std::map<QString, QJsonObject>> m_devices; // account -> id -> {id, metadata, seen}
    std::map<QString, QByteArray> m_plain;
    int m_revokeAllCalls = 0;
    int m_createRefusals = 0;
    int m_createRefusalStatus = 0;
    int m_chunkFailures = 0;
    QSet<QPair<QString, qint64>> m_short;
    QSet<QPair<QString, qint64>> m_long;
    QSet<QPair<QString, qint64>> m_tampered;
    double m_lastStamp = 0;
    std::map<QString, FakeCollection> m_collections;
    std::optional<FakeResponse> m_spoiledCollectionAnswer;
    bool m_holdingCollections = false;
    std::condition_variable m_collectionRelease;
};

} // namespace quorvel
