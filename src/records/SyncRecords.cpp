#include "records/EventPage.h"
#include "records/Mutation.h"
#include "records/RemoteEvent.h"
#include "records/Snapshot.h"

namespace quorvel {

Mutation Mutation::make(QString id, QString blob)
{
    return Mutation{std::move(id), newRecordId(), std::move(blob), std::nullopt, std::nullopt};
}

QJsonObject toJson(const Mutation& mutation)
{
    QJsonObject object{
        {QStringLiteral("id"), mutation.id},
        {QStringLiteral("mutation"), mutation.mutation},
        {QStringLiteral("blob"), mutation.blob},
    };
    insertOptional(object, QStringLiteral("expectedSeq"), mutation.expectedSeq);
    insertOptional(object, QStringLiteral("expectedVaultSeq"), mutation.expectedVaultSeq);
    return object;
}

template <> Mutation fromJson<Mutation>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    Mutation mutation;
    mutation.id = json.requiredString(QStringLiteral("id"));
    mutation.mutation = json.requiredString(QStringLiteral("mutation"));
    mutation.blob = json.requiredString(QStringLiteral("blob"));
    mutation.expectedSeq = json.optionalInteger(QStringLiteral("expectedSeq"));
    mutation.expectedVaultSeq = json.optionalInteger(QStringLiteral("expectedVaultSeq"));
    return mutation;
}

QJsonObject toJson(const RemoteEvent& event)
{
    return QJsonObject{
        {QStringLiteral("id"), event.id},
        {QStringLiteral("seq"), event.seq},
        {QStringLiteral("blob"), event.blob},
    };
}

template <> RemoteEvent fromJson<RemoteEvent>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    RemoteEvent event;
    event.id = json.requiredString(QStringLiteral("id"));
    event.seq = json.requiredInteger(QStringLiteral("seq"));
    event.blob = json.requiredString(QStringLiteral("blob"));
    return event;
}

QJsonObject toJson(const EventPage& page)
{
    return QJsonObject{
        {QStringLiteral("events"), toJsonArray(page.events)},
        {QStringLiteral("cursor"), page.cursor},
        {QStringLiteral("hasMore"), page.hasMore},
    };
}

template <> EventPage fromJson<EventPage>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    EventPage page;
    page.events = json.requiredList<RemoteEvent>(QStringLiteral("events"));
    page.cursor = json.requiredInteger(QStringLiteral("cursor"));
    page.hasMore = json.requiredBool(QStringLiteral("hasMore"));
    return page;
}

namespace {

QString heldBackMember()
{
    return QStringLiteral("heldBack");
}

QJsonObject revisionsToJson(const QHash<QString, qint64>& revisions)
{
    QJsonObject object;
    for (auto it = revisions.constBegin(); it != revisions.constEnd(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

QHash<QString, qint64> revisionsFromJson(const QJsonObject& object)
{
    QHash<QString, qint64> revisions;
    revisions.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto seq = jsonInteger(it.value());
        if (!seq) {
            throw JsonError::wrongType(QStringLiteral("revisions"));
        }
        revisions.insert(it.key(), *seq);
    }
    return revisions;
}

} // namespace

QJsonObject toJson(const Snapshot& snapshot)
{
    QJsonObject object{
        {QStringLiteral("clips"), toJsonArray(snapshot.clips)},
        {QStringLiteral("pending"), toJsonArray(snapshot.pending)},
        {QStringLiteral("cursor"), snapshot.cursor},
        {QStringLiteral("revisions"), revisionsToJson(snapshot.revisions)},
    };
    insertOptional(object, QStringLiteral("lastSynced"), snapshot.lastSynced);
    if (!snapshot.heldBack.isEmpty()) {
        object.insert(heldBackMember(), toJsonArray(snapshot.heldBack));
    }
    return object;
}

template <> Snapshot fromJson<Snapshot>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    Snapshot snapshot;
    snapshot.clips = json.requiredList<Clip>(QStringLiteral("clips"));
    snapshot.pending = json.requiredList<Mutation>(QStringLiteral("pending"));
    snapshot.cursor = json.requiredInteger(QStringLiteral("cursor"));
    snapshot.revisions = revisionsFromJson(json.requiredObject(QStringLiteral("revisions")));
    snapshot.lastSynced = json.optionalDouble(QStringLiteral("lastSynced"));
    if (json.object().contains(heldBackMember()) && !json.object().value(heldBackMember()).isNull()) {
        snapshot.heldBack = json.requiredList<Clip>(heldBackMember());
    }
    return snapshot;
}

} // namespace quorvel
