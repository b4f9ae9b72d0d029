/*
 * Converts the sync records and the whole library state to and from JSON. Each record type has one
 * constant table pairing JSON names with fields, and its toJson and fromJson both go through that
 * table, so the names written and the names read cannot drift apart. Two fields of Snapshot use
 * codecs defined here, which hand single numbers and records on to the general codecs.
 */
#include "records/EventPage.h"
#include "records/Mutation.h"
#include "records/RemoteEvent.h"
#include "records/Snapshot.h"

#include "records/JsonFields.h"

#include <QJsonArray>

namespace quorvel {

// Each call asks newRecordId() for the mutation's own id, so two edits of one record stay distinct
// even with equal blobs. Both expected sequence numbers start unset.
Mutation Mutation::make(QString id, QString blob)
{
    return Mutation{std::move(id), newRecordId(), std::move(blob), std::nullopt, std::nullopt};
}

namespace {

// The quoted names are the stored format: a C++ member may be renamed freely, but changing a
// string changes what is written and what is looked for on reading.
constexpr auto mutationFields = jsonFields<Mutation>(
    jsonField(u"id", &Mutation::id), jsonField(u"mutation", &Mutation::mutation),
    jsonField(u"blob", &Mutation::blob), jsonField(u"expectedSeq", &Mutation::expectedSeq),
    jsonField(u"expectedVaultSeq", &Mutation::expectedVaultSeq));

constexpr auto remoteEventFields =
    jsonFields<RemoteEvent>(jsonField(u"id", &RemoteEvent::id), jsonField(u"seq", &RemoteEvent::seq),
                            jsonField(u"blob", &RemoteEvent::blob));

constexpr auto eventPageFields =
    jsonFields<EventPage>(jsonField(u"events", &EventPage::events), jsonField(u"cursor", &EventPage::cursor),
                          jsonField(u"hasMore", &EventPage::hasMore));

// Record id -> sequence number, as one object whose every member is a whole number.
struct RevisionsCodec {
    static QJsonValue toValue(const QHash<QString, qint64>& revisions)
    {
        QJsonObject object;
        for (auto it = revisions.constBegin(); it != revisions.constEnd(); ++it) {
            // QJsonObject keeps its keys sorted, so the output does not depend on the hash's
            // iteration order.
            object.insert(it.key(), it.value());
        }
        return object;
    }

    static QHash<QString, qint64> fromValue(QStringView name, const QJsonValue& value)
    {
        if (!value.isObject()) {
            throw JsonError::wrongType(name);
        }
        // Held in a local because begin and end must belong to the same object, which two separate
        // toObject() calls would not give.
        const QJsonObject object = value.toObject();
        QHash<QString, qint64> revisions;
        revisions.reserve(object.size());
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // The first bad member throws and the partly filled hash is dropped. The error gets
            // the field's name, not the record id.
            revisions.insert(it.key(), JsonCodec<qint64>::fromValue(name, it.value()));
        }
        return revisions;
    }
};

// The library's records, written exactly as a list of plain records.
struct ClipListCodec {
    static QJsonValue toValue(const ClipList& records)
    {
        QJsonArray array;
        for (const Clip& record : records) {
            array.append(JsonCodec<Clip>::toValue(record));
        }
        return array;
    }

    static ClipList fromValue(QStringView name, const QJsonValue& value)
    {
        // Reads an ordinary list first, so the records pass through the same codec as elsewhere,
        // then hands it to ClipList.
        return ClipList(JsonCodec<QList<Clip>>::fromValue(name, value));
    }
};

// "heldBack" is left out while empty: a library with nothing held back is written as before the member
// existed.
constexpr auto snapshotFields = jsonFields<Snapshot>(
    jsonFieldAs<ClipListCodec>(u"clips", &Snapshot::clips), jsonField(u"pending", &Snapshot::pending),
    jsonField(u"cursor", &Snapshot::cursor), jsonFieldAs<RevisionsCodec>(u"revisions", &Snapshot::revisions),
    jsonField(u"lastSynced", &Snapshot::lastSynced),
    jsonListOmittedWhenEmpty(u"heldBack", &Snapshot::heldBack));

} // namespace

QJsonObject toJson(const Mutation& mutation)
{
    return mutationFields.write(mutation);
}

template <> Mutation fromJson<Mutation>(const QJsonValue& value)
{
    return mutationFields.read(value);
}

QJsonObject toJson(const RemoteEvent& event)
{
    return remoteEventFields.write(event);
}

template <> RemoteEvent fromJson<RemoteEvent>(const QJsonValue& value)
{
    return remoteEventFields.read(value);
}

QJsonObject toJson(const EventPage& page)
{
    return eventPageFields.write(page);
}

template <> EventPage fromJson<EventPage>(const QJsonValue& value)
{
    return eventPageFields.read(value);
}

QJsonObject toJson(const Snapshot& snapshot)
{
    return snapshotFields.write(snapshot);
}

template <> Snapshot fromJson<Snapshot>(const QJsonValue& value)
{
    return snapshotFields.read(value);
}

} // namespace quorvel
