#include "transfers/TransferRecords.h"

namespace quorvel {

namespace {

QJsonArray stringArray(const QList<QString>& texts)
{
    QJsonArray array;
    for (const QString& text : texts) {
        array.append(text);
    }
    return array;
}

QList<QString> readStrings(const QJsonArray& array, const QString& name)
{
    QList<QString> texts;
    texts.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) {
            throw JsonError::wrongType(name);
        }
        texts.append(element.toString());
    }
    return texts;
}

// The member as an array, nothing when it is missing or null; any other type fails.
std::optional<QJsonArray> optionalArray(const JsonObjectReader& json, const QString& name)
{
    const QJsonValue value = json.object().value(name);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return json.requiredArray(name);
}

template <typename T> std::optional<QList<T>> optionalList(const JsonObjectReader& json, const QString& name)
{
    if (!optionalArray(json, name)) {
        return std::nullopt;
    }
    return json.requiredList<T>(name);
}

std::optional<QList<QString>> optionalStrings(const JsonObjectReader& json, const QString& name)
{
    const auto array = optionalArray(json, name);
    if (!array) {
        return std::nullopt;
    }
    return readStrings(*array, name);
}

template <typename T>
void insertList(QJsonObject& object, const QString& name, const std::optional<QList<T>>& list)
{
    if (list) {
        object.insert(name, toJsonArray(*list));
    }
}

void insertStrings(QJsonObject& object, const QString& name, const std::optional<QList<QString>>& list)
{
    if (list) {
        object.insert(name, stringArray(*list));
    }
}

} // namespace

QJsonObject toJson(const TransferReceipt& record)
{
    return {{QStringLiteral("deviceId"), record.deviceId},
            {QStringLiteral("metadata"), record.metadata},
            {QStringLiteral("receivedAt"), record.receivedAt}};
}

template <> TransferReceipt fromJson<TransferReceipt>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("deviceId")), json.requiredString(QStringLiteral("metadata")),
            json.requiredDouble(QStringLiteral("receivedAt"))};
}

QJsonObject toJson(const TransferDelivery& record)
{
    return {{QStringLiteral("deviceId"), record.deviceId},
            {QStringLiteral("metadata"), record.metadata},
            {QStringLiteral("sentAt"), record.sentAt}};
}

template <> TransferDelivery fromJson<TransferDelivery>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("deviceId")), json.requiredString(QStringLiteral("metadata")),
            json.requiredDouble(QStringLiteral("sentAt"))};
}

QJsonObject toJson(const TransferStateRecord& record)
{
    return {{QStringLiteral("deviceId"), record.deviceId},
            {QStringLiteral("metadata"), record.metadata},
            {QStringLiteral("updated"), record.updated}};
}

template <> TransferStateRecord fromJson<TransferStateRecord>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("deviceId")), json.requiredString(QStringLiteral("metadata")),
            json.requiredDouble(QStringLiteral("updated"))};
}

QJsonObject toJson(const FileTransfer& record)
{
    QJsonObject object{{QStringLiteral("id"), record.id},
                       {QStringLiteral("size"), record.size},
                       {QStringLiteral("chunks"), record.chunks},
                       {QStringLiteral("metadata"), record.metadata},
                       {QStringLiteral("wrappedKey"), record.wrappedKey},
                       {QStringLiteral("created"), record.created},
                       {QStringLiteral("expires"), record.expires},
                       {QStringLiteral("shared"), record.shared}};
    insertList(object, QStringLiteral("receipts"), record.receipts);
    insertOptional(object, QStringLiteral("searchMetadata"), record.searchMetadata);
    insertList(object, QStringLiteral("deliveries"), record.deliveries);
    insertOptional(object, QStringLiteral("kept"), record.kept);
    insertOptional(object, QStringLiteral("shareExpires"), record.shareExpires);
    insertList(object, QStringLiteral("deliveryStates"), record.deliveryStates);
    return object;
}

template <> FileTransfer fromJson<FileTransfer>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    FileTransfer record;
    record.id = json.requiredString(QStringLiteral("id"));
    record.size = json.requiredInteger(QStringLiteral("size"));
    record.chunks = json.requiredInteger(QStringLiteral("chunks"));
    record.metadata = json.requiredString(QStringLiteral("metadata"));
    record.wrappedKey = json.requiredString(QStringLiteral("wrappedKey"));
    record.created = json.requiredDouble(QStringLiteral("created"));
    record.expires = json.requiredDouble(QStringLiteral("expires"));
    record.shared = json.requiredInteger(QStringLiteral("shared"));
    record.receipts = optionalList<TransferReceipt>(json, QStringLiteral("receipts"));
    record.searchMetadata = json.optionalString(QStringLiteral("searchMetadata"));
    record.deliveries = optionalList<TransferDelivery>(json, QStringLiteral("deliveries"));
    record.kept = json.optionalInteger(QStringLiteral("kept"));
    record.shareExpires = json.optionalDouble(QStringLiteral("shareExpires"));
    record.deliveryStates = optionalList<TransferStateRecord>(json, QStringLiteral("deliveryStates"));
    return record;
}

QJsonObject toJson(const TransferMetadata& record)
{
    QJsonObject object{{QStringLiteral("name"), record.name}, {QStringLiteral("size"), record.size}};
    insertStrings(object, QStringLiteral("chunkHashes"), record.chunkHashes);
    return object;
}

template <> TransferMetadata fromJson<TransferMetadata>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("name")), json.requiredInteger(QStringLiteral("size")),
            optionalStrings(json, QStringLiteral("chunkHashes"))};
}

QJsonObject toJson(const TransferSearch& record)
{
    return {{QStringLiteral("text"), record.text}, {QStringLiteral("status"), record.status}};
}

template <> TransferSearch fromJson<TransferSearch>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("text")), json.requiredString(QStringLiteral("status"))};
}

QJsonObject toJson(const TransferDestination& record)
{
    return {{QStringLiteral("name"), record.name}, {QStringLiteral("sender"), record.sender}};
}

template <> TransferDestination fromJson<TransferDestination>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("name")), json.requiredString(QStringLiteral("sender"))};
}

QJsonObject toJson(const TransferState& record)
{
    return {{QStringLiteral("name"), record.name},
            {QStringLiteral("state"), record.state},
            {QStringLiteral("progress"), record.progress}};
}

template <> TransferState fromJson<TransferState>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("name")), json.requiredString(QStringLiteral("state")),
            json.requiredInteger(QStringLiteral("progress"))};
}

QJsonObject toJson(const ReceivedDevice& record)
{
    QJsonObject object{{QStringLiteral("name"), record.name},
                       {QStringLiteral("receivedAt"), record.receivedAt}};
    insertOptional(object, QStringLiteral("deviceId"), record.deviceId);
    return object;
}

template <> ReceivedDevice fromJson<ReceivedDevice>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    return {json.requiredString(QStringLiteral("name")), json.requiredDouble(QStringLiteral("receivedAt")),
            json.optionalString(QStringLiteral("deviceId"))};
}

QJsonObject toJson(const TransferItem& record)
{
    QJsonObject object{{QStringLiteral("record"), toJson(record.record)},
                       {QStringLiteral("name"), record.name},
                       {QStringLiteral("key"), record.key}};
    insertStrings(object, QStringLiteral("chunkHashes"), record.chunkHashes);
    insertList(object, QStringLiteral("receivedOn"), record.receivedOn);
    if (record.search) {
        object.insert(QStringLiteral("search"), toJson(*record.search));
    }
    insertStrings(object, QStringLiteral("destinations"), record.destinations);
    insertOptional(object, QStringLiteral("incomingFrom"), record.incomingFrom);
    insertOptional(object, QStringLiteral("deliveryNote"), record.deliveryNote);
    insertOptional(object, QStringLiteral("incomingState"), record.incomingState);
    return object;
}

template <> TransferItem fromJson<TransferItem>(const QJsonValue& value)
{
    const JsonObjectReader json(value);
    TransferItem item;
    item.record = fromJson<FileTransfer>(json.requiredObject(QStringLiteral("record")));
    item.name = json.requiredString(QStringLiteral("name"));
    item.key = json.requiredString(QStringLiteral("key"));
    item.chunkHashes = optionalStrings(json, QStringLiteral("chunkHashes"));
    item.receivedOn = optionalList<ReceivedDevice>(json, QStringLiteral("receivedOn"));
    const QJsonValue search = json.object().value(QStringLiteral("search"));
    if (!search.isUndefined() && !search.isNull()) {
        item.search = fromJson<TransferSearch>(search);
    }
    item.destinations = optionalStrings(json, QStringLiteral("destinations"));
    item.incomingFrom = json.optionalString(QStringLiteral("incomingFrom"));
    item.deliveryNote = json.optionalString(QStringLiteral("deliveryNote"));
    item.incomingState = json.optionalString(QStringLiteral("incomingState"));
    return item;
}

} // namespace quorvel
