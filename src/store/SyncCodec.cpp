/*
 * Seals library records for the relay, opens the ones that come back or wait in the outbox, and
 * reads the relay's answers to writes. Pages and outbox entries take the same path: the blob is
 * opened under its id, then readRecord parses the JSON. Failures leave as exceptions whose type
 * matters, since the engine's push picks its next step by it.
 */
#include "store/SyncCodec.h"

#include "records/RecordJson.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/RecordReader.h"

namespace quorvel {

UnreadableChangeError::UnreadableChangeError()
    : UserFacingError(QStringLiteral(
          "A queued change could not be read and was set aside. The item itself stays on this device."))
{
}

namespace {

// In one pass over the text where the record reader can, else by the JSON reader (which also refuses).
Clip readRecord(const QByteArray& json)
{
    std::optional<Clip> read = readClipRecord(json);
    return read ? std::move(*read) : decodeRecord<Clip>(json);
}

} // namespace

QString SyncCodec::sealRecord(const Clip& record, const QString& libraryKey)
{
    return VaultCrypto::seal(recordJson(record), libraryKey, record.id);
}

DecodedPage SyncCodec::decodePage(const QByteArray& answer, const QString& libraryKey)
{
    DecodedPage decoded{decodeRecord<EventPage>(answer), {}};
    decoded.records.reserve(decoded.page.events.size());
    for (const RemoteEvent& event : decoded.page.events) {
        Clip record = readRecord(VaultCrypto::open(event.blob, libraryKey, event.id));
        // The blob opened under the event's id, but the id inside the JSON is separate data and
        // has to be compared too.
        if (record.id != event.id) {
            throw AppError::message(QStringLiteral("Record identity mismatch"));
        }
        decoded.records.append(std::move(record));
    }
    return decoded;
}

PreparedChange SyncCodec::prepareChange(const Mutation& change, const QString& libraryKey)
{
    Clip record;
    try {
        record = readRecord(VaultCrypto::open(change.blob, libraryKey, change.id));
    } catch (const AppError&) { // not sealed text at all
        throw UnreadableChangeError();
    } catch (const CipherError&) { // does not authenticate under the library key and its id
        throw UnreadableChangeError();
    } catch (const JsonError&) { // opened, but not a record
        throw UnreadableChangeError();
    }
    // Tested outside the try: this refusal is an AppError, which the handler above would turn into
    // an UnreadableChangeError, and the push drops such a change from the outbox.
    if (record.hasIncompleteVaultEnvelope()) {
        throw AppError::message(
            QStringLiteral("An incomplete Vault item has unsynced changes. Its upload was "
                           "stopped to protect the server copy."));
    }
    // The body still carries the sealed blob; the opened record lets the push queue or hold back
    // the edit again.
    return {encodeRecord(change), std::move(record)};
}

std::optional<qint64> SyncCodec::decodeSequence(const QByteArray& answer)
{
    const QJsonValue value = parseJson(answer);
    if (!value.isObject()) {
        throw JsonError::notObject();
    }
    const QJsonObject object = value.toObject();
    // Every member is checked before seq is looked up: {"seq":7} gives 7 and {} gives no value,
    // but {"seq":7,"x":"a"} throws for x.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!jsonInteger(it.value())) {
            throw JsonError::wrongType(it.key());
        }
    }
    if (!object.contains(QStringLiteral("seq"))) {
        return std::nullopt;
    }
    return jsonInteger(object.value(QStringLiteral("seq")));
}

} // namespace quorvel
