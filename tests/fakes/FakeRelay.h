#pragma once

#include "fakes/FakeHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace quorvel {

struct FakeRelayRecord {
    QString id;
    qint64 seq = 0;
    QString blob;
};

struct FakeRelayDevice {
    QString id;
    QString platform;
    QString token;
};

// What a room holds, as a test reads it.
struct FakeRelayRoom {
    qint64 head = 0;                // the last sequence number handed out
    qint64 bytes = 0;               // UTF-8 bytes of the latest blob of every record
    QList<FakeRelayRecord> records; // the latest version of every record, by seq
    QList<FakeRelayRecord> log;     // every version ever accepted, by seq
    QList<FakeRelayDevice> devices;
};

// The relay of a paired library, served both as a self-hosted relay ("/v1/...", bearer token) and as a
// hosted project's remote functions ("/rest/v1/rpc/quorvel_*", "apikey" header), from one model:
// - rooms by token, each with one sequence that grows with every accepted write;
// - each record id keeps its latest (seq, blob); a write carrying "expectedSeq" that differs from the
//   record's current seq (0 when absent) is refused with 409; a "mutation" id seen before answers the seq
//   it got then, without a new event;
// - the event log hands out, by default, the latest version of every record ordered by seq, as a
//   compacting relay does (an overwritten version leaves the log); setKeepFullLog(true) hands out every
//   version instead. The store's paging reads either: it keeps the latest of repeated ids;
// - a page holds at most pageSize events after the asked position; its cursor is the seq of its last
//   event, or the room's head when there is none (the asked position can only be ahead of the head when
//   the relay lost data, and then the head is where new events will appear); hasMore says that events
//   remain after the cursor;
// - a byte quota over the latest blobs refuses a write that would exceed it (507), while an expire always
//   applies and so frees the bytes of the record it replaces; a blob above the size limit is refused (413
//   self-hosted, 400 with code "PT400" on the hosted form).
class FakeRelay : public FakeHttpServer {
public:
    static constexpr int defaultPageSize = 50;
    static constexpr qint64 defaultMaxBlobBytes = 64 * 1024 * 1024;

    FakeRelay();
    ~FakeRelay() override;

    // The publishable key the hosted form expects in "apikey".
    static QString defaultApiKey() { return QStringLiteral("sb_publishable_fakerelay-test-key"); }

    void setPageSize(int events);
    // The longest a self-hosted "wait" holds a request open, in place of the asked seconds.
    void setLongPollLimit(std::chrono::milliseconds limit);
    void setRoomByteLimit(std::optional<qint64> bytes);
    void setMaxBlobBytes(qint64 bytes);
    void setApiKey(const QString& apiKey);
    void setKeepFullLog(bool keep);

    void createRoom(const QString& token);
    // Writes a record as another device would, without conditions or limits; returns its seq.
    qint64 putRecord(const QString& token, const QString& id, const QString& blob);
    std::optional<FakeRelayRoom> room(const QString& token) const;

    // Forgets every room, the request log and the scripted faults; the settings stay.
    void reset();

    // Malformed pages for failNext/failCall on the events path of either form.
    static FakeFault stuckCursorPage(); // hasMore true and the cursor equal to the asked position
    static FakeFault badEventPage();    // an event whose seq is a string
    // A refusal in the hosted project's error form, e.g. (500, "57014") for a statement time-out.
    static FakeFault hostedError(int status, const QString& code, const QString& message = {});

protected:
    FakeResponse handle(const FakeRequest& request) override;
    void stopping() override;

private:
    struct Room {
        qint64 head = 0;
        qint64 bytes = 0;
        std::map<QString, FakeRelayRecord> records;
        QList<FakeRelayRecord> log;
        std::map<QString, qint64> mutations;
        std::map<QString, FakeRelayDevice> devices;
    };
    enum class Form { SelfHosted, Hosted };
    enum class Write { Put, Expire };
    // The answer of the model before it is put into the form of the relay kind.
    struct Outcome {
        int status = 200;
        QJsonObject body;
        QString code; // the hosted form's error code
    };

    static Outcome failure(int status, const QString& code, const QString& message);
    static Outcome unauthorized();
    static Outcome malformed();
    static qint64 applyVersion(Room& room, const QString& id, const QString& blob);

    FakeResponse selfHosted(const FakeRequest& request);
    FakeResponse hosted(const FakeRequest& request);
    FakeResponse hostedCall(const QString& function, const QJsonObject& params);
    static FakeResponse render(const Outcome& outcome, Form form);

    Outcome write(const QString& token, const QJsonObject& mutation, Write kind, Form form);
    Outcome events(const QString& token, qint64 after, std::chrono::milliseconds wait);
    Outcome registerDevice(const QString& token, const QJsonObject& device);
    QJsonObject page(const Room& room, qint64 after) const;
    bool hasEventsAfter(const Room& room, qint64 after) const;

    mutable std::mutex m_model;
    std::condition_variable m_written;
    std::map<QString, Room> m_rooms;
    int m_pageSize = defaultPageSize;
    std::chrono::milliseconds m_longPollLimit{300};
    std::optional<qint64> m_roomByteLimit;
    qint64 m_maxBlobBytes = defaultMaxBlobBytes;
    QString m_apiKey = defaultApiKey();
    bool m_keepFullLog = false;
};

} // namespace quorvel
