#pragma once

#include "records/Clip.h"
#include "records/EventPage.h"
#include "records/Mutation.h"
#include "runtime/UserFacingError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// A page of relay events with the record each event carries, opened and checked.
struct DecodedPage {
    EventPage page;
    QList<Clip> records; // one per event, in page order
};

// The body of one push and the record it carries.
struct PreparedChange {
    QByteArray body;
    Clip record;
};

// A queued change whose sealed record no longer opens or decodes: it can never be sent.
class UnreadableChangeError : public UserFacingError {
public:
    UnreadableChangeError();
};

// The pure, thread-free steps of the sync engine, run in background tasks: each works on copies only.
struct SyncCodec {
    // The record's JSON sealed under the library key with the record's id as associated data.
    static QString sealRecord(const Clip& record, const QString& libraryKey);

    // Opens a relay page: every event's record must open under the key, decode, and carry the event's id.
    // The first failing event fails the page.
    static DecodedPage decodePage(const QByteArray& answer, const QString& libraryKey);

    // Checks one outbox entry and builds the request body (the JSON of the Mutation). Throws
    // UnreadableChangeError when the blob does not open or decode, and the incomplete-Vault refusal for a
    // live Vault record that lacks its content or key.
    static PreparedChange prepareChange(const Mutation& change, const QString& libraryKey);

    // The relay's answer to a write: a JSON object of integers only; returns its "seq" when present.
    static std::optional<qint64> decodeSequence(const QByteArray& answer);
};

} // namespace quorvel
