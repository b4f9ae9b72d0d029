#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"
#include "records/Mutation.h"
#include "records/Pairing.h"
#include "records/Snapshot.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "store/RelayAPI.h"
#include "store/RelayTransport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace quorvel {

class Library;
class LibraryTransaction;

// Keeps the library in step with a relay: the sync pass (check-in, push of the outbox, paging of relay
// events, reclaiming relay space), pairing with a relay, push registration, and whether a pass runs. It
// changes the library only through the Library's transaction, and sets the pairing and the published words
// of a pass on the Library. Lives on the main thread.
class SyncEngine : public QObject {
    Q_OBJECT

public:
    // The largest relay answer the engine reads: a page of maximum-size records, with room to spare.
    static constexpr qint64 maxEventPageBytes = RelayAPI::maxResponseBytes;
    // The largest answer to a write ("/v1/records", "/v1/expire", "/v1/room").
    static constexpr qint64 maxWriteAnswerBytes = 1024 * 1024;

    // Talks to the relay through `transport` when given, else through RelayAPI.
    SyncEngine(Library& library, RelayTransport transport, QObject* parent = nullptr);
    ~SyncEngine() override;

    bool busy() const { return m_busy; }

    // One sync pass: check-in, push of the changes queued when the push begins, paging of relay events.
    // Never throws.
    Task<bool> sync(bool wait);
    // Starts a pass that nobody awaits.
    void start();
    // Attaches the library to a relay (creating the relay's room when `create`). Never throws; the reason
    // of a false result goes to the library's error.
    Task<bool> connectRelay(Pairing pairing, bool create);
    // Registers this device's push token with the relay of the pairing. Failures go to the library's error.
    Task<void> registerPush(QString token, QString platform);
    // One request to the relay of `config`; throws on failure or an answer over `limit` bytes.
    Task<QByteArray> relay(QString path, std::optional<QByteArray> body, Pairing config, qint64 limit);
    // Pulls and merges every relay event after the library's cursor (the first page a long poll when
    // `wait`), writing the library after each page. Throws the first failure.
    Task<void> downloadEvents(Pairing config, bool wait);

signals:
    void busyChanged();
    // A pass whose pull went through: what waited for the relay's confirmation may go on.
    void pulled();

private:
    const Snapshot& library() const;
    void setBusy(bool busy);

    // --- The pass and pairing (SyncEngine.cpp) ---
    Task<bool> runPass(Pairing config, bool wait);
    bool finishPass(std::exception_ptr passError, std::exception_ptr pullError);
    // The mutation ids of the outbox as it is now.
    QSet<QString> queuedChanges() const;
    // The next of the `due` changes still queued: the first deletion, else the first in queue order.
    const Mutation* nextChange(const QSet<QString>& due) const;
    // Pushes the changes queued when it begins; returns the pass error (empty when every one went out).
    Task<std::exception_ptr> pushChanges(Pairing config);
    // One change of the library in a turn of its own that records what happened at the relay: when its
    // checkpoint fails, the change stays in memory for the next checkpoint, and the failure is thrown.
    Task<void> recordRelayChange(std::function<void(LibraryTransaction&)> changes);
    // Records the relay's answer to a push; re-queues the change when the answer is older than a write of
    // the record already seen.
    void settlePushed(LibraryTransaction& library, const Mutation& change, const Clip& record,
                      std::optional<qint64> seq);
    void setAsideConflicted(LibraryTransaction& library, const Mutation& change, const Clip& record);
    // Puts the edits refused by a conflict back into the outbox, under the write lock.
    static Task<void> requeueConflicted(QPointer<SyncEngine> engine);
    Task<void> joinRelay(Pairing pairing, bool create);
    Task<void> storePairing(Pairing pairing);

    // --- Paging and reclaim (SyncPaging.cpp) ---
    // Pulls one page from the cursor; true when the relay has more.
    Task<bool> pullPage(Pairing config, bool wait);
    Task<void> reclaimOldest(Pairing config, QSet<QString> excluding);
    std::optional<Clip> oldestCandidate(const QSet<QString>& excluding) const;
    void settleExpired(LibraryTransaction& library, const Clip& chosen, const Clip& tombstone);

    Library& m_library;
    RelayTransport m_transport;
    bool m_busy = false;
    // A pass was asked for while one ran; it follows that one.
    bool m_passAgain = false;
    // What the running pass moved, for its line in the log.
    struct PassCounts {
        int pulled = 0;
        int pushed = 0;
    };
    PassCounts m_passCounts;
    bool m_closing = false; // set while the engine is destroyed: an abandoned pass starts nothing more
    // The passes the engine starts itself (start(), the pass right after a pass, the requeue); last, so that
    // they go before the state they use.
    TaskScope m_passes;
};

} // namespace quorvel
