#pragma once

#include "runtime/UserFacingError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace quorvel {

// The JSON reader's own error. Its sentence says what is wrong in plain words and never quotes the data.
class JsonError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    static JsonError notJson();
    static JsonError notObject();
    static JsonError missing(QStringView member);
    static JsonError wrongType(QStringView member);
};

// Reads one record from a parsed JSON value; specialised next to each record. Throws JsonError.
template <typename T> T fromJson(const QJsonValue& value);

// Compact JSON text of an object (member order not fixed).
QByteArray encodeJson(const QJsonObject& object);

// Parses JSON text whose top level is an object or an array. Throws JsonError.
QJsonValue parseJson(const QByteArray& bytes);

template <typename T> QByteArray encodeRecord(const T& record)
{
    return encodeJson(toJson(record));
}

template <typename T> T decodeRecord(const QByteArray& bytes)
{
    return fromJson<T>(parseJson(bytes));
}

// A whole number held by a JSON value, exact across the full 64-bit range; nothing for any other value.
std::optional<qint64> jsonInteger(const QJsonValue& value);

// How a value of type T stands in a JSON member: toValue writes it; fromValue reads it from a member that
// holds a value (neither missing nor null) and fails with JsonError::wrongType(name) when the member holds
// another kind of value. fromElement reads one element of a list of T named `name`.
//
// Any type without a specialisation is a record with its own toJson/fromJson, written as a nested object.
template <typename T> struct JsonCodec {
    static QJsonValue toValue(const T& record) { return toJson(record); }
    static T fromValue(QStringView name, const QJsonValue& value)
    {
        if (!value.isObject()) {
            throw JsonError::wrongType(name);
        }
        return fromJson<T>(value);
    }
    // A list element is read by the record alone: one that is not an object fails as the record's own.
    static T fromElement(QStringView, const QJsonValue& value) { return fromJson<T>(value); }
};

// A JSON value of one scalar kind, read with `read` when `holds` says it is of that kind.
template <typename T, bool (QJsonValue::*holds)() const, T (*read)(const QJsonValue&)>
struct JsonScalarCodec {
    static QJsonValue toValue(const T& value) { return QJsonValue(value); }
    static T fromValue(QStringView name, const QJsonValue& value)
    {
        if (!(value.*holds)()) {
            throw JsonError::wrongType(name);
        }
        return read(value);
    }
    static T fromElement(QStringView name, const QJsonValue& value) { return fromValue(name, value); }
};

namespace jsonvalue {
inline QString text(const QJsonValue& value)
{
    return value.toString();
}
inline double number(const QJsonValue& value)
{
    return value.toDouble();
}
inline bool flag(const QJsonValue& value)
{
    return value.toBool();
}
} // namespace jsonvalue

template <> struct JsonCodec<QString> : JsonScalarCodec<QString, &QJsonValue::isString, &jsonvalue::text> {
};
template <> struct JsonCodec<double> : JsonScalarCodec<double, &QJsonValue::isDouble, &jsonvalue::number> {
};
template <> struct JsonCodec<bool> : JsonScalarCodec<bool, &QJsonValue::isBool, &jsonvalue::flag> {
};

// Whole numbers are written as JSON integers and read exactly; a fraction or a number out of range fails.
template <> struct JsonCodec<qint64> {
    static QJsonValue toValue(qint64 value) { return QJsonValue(value); }
    static qint64 fromValue(QStringView name, const QJsonValue& value)
    {
        const auto integer = jsonInteger(value);
        if (!integer) {
            throw JsonError::wrongType(name);
        }
        return *integer;
    }
    static qint64 fromElement(QStringView name, const QJsonValue& value) { return fromValue(name, value); }
};

// An int is read as a 64-bit whole number and narrowed.
template <> struct JsonCodec<int> {
    static QJsonValue toValue(int value) { return QJsonValue(value); }
    static int fromValue(QStringView name, const QJsonValue& value)
    {
        return int(JsonCodec<qint64>::fromValue(name, value));
    }
    static int fromElement(QStringView name, const QJsonValue& value) { return fromValue(name, value); }
};

// A JSON array; one bad element fails the whole list.
template <typename T> struct JsonCodec<QList<T>> {
    static QJsonValue toValue(const QList<T>& list)
    {
        QJsonArray array;
        for (const T& element : list) {
            array.append(JsonCodec<T>::toValue(element));
        }
        return array;
    }
    static QList<T> fromValue(QStringView name, const QJsonValue& value)
    {
        if (!value.isArray()) {
            throw JsonError::wrongType(name);
        }
        const QJsonArray array = value.toArray();
        QList<T> list;
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            list.append(JsonCodec<T>::fromElement(name, element));
        }
        return list;
    }
};

// Reads the members of one JSON object by the record rules: a member holding null reads as absent, a
// member of the wrong type fails, members of other names are ignored. Whole numbers are exact 64-bit.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const QJsonValue& value); // throws JsonError unless value is an object

    // The member, or nothing when it is missing or null.
    std::optional<QJsonValue> member(QStringView name) const;
    // The member; throws JsonError::missing when it is missing or null.
    QJsonValue requiredMember(QStringView name) const;

    template <typename T> T required(QStringView name) const
    {
        return JsonCodec<T>::fromValue(name, requiredMember(name));
    }
    template <typename T> std::optional<T> optional(QStringView name) const
    {
        const auto value = member(name);
        if (!value) {
            return std::nullopt;
        }
        return JsonCodec<T>::fromValue(name, *value);
    }

    QString requiredString(QStringView name) const { return required<QString>(name); }
    std::optional<QString> optionalString(QStringView name) const { return optional<QString>(name); }
    double requiredDouble(QStringView name) const { return required<double>(name); }
    std::optional<double> optionalDouble(QStringView name) const { return optional<double>(name); }
    bool requiredBool(QStringView name) const { return required<bool>(name); }
    std::optional<bool> optionalBool(QStringView name) const { return optional<bool>(name); }
    qint64 requiredInteger(QStringView name) const { return required<qint64>(name); }
    std::optional<qint64> optionalInteger(QStringView name) const { return optional<qint64>(name); }
    QJsonArray requiredArray(QStringView name) const;
    QJsonObject requiredObject(QStringView name) const;

    // A required list whose every element reads as T; one bad element fails the whole list.
    template <typename T> QList<T> requiredList(QStringView name) const { return required<QList<T>>(name); }

    const QJsonObject& object() const noexcept { return m_object; }

private:
    QJsonObject m_object;
};

// Writes an optional member only when it holds a value (never as null).
template <typename T>
void insertOptional(QJsonObject& object, const QString& name, const std::optional<T>& value)
{
    if (value) {
        object.insert(name, QJsonValue(*value));
    }
}

// A JSON array of records written with their own toJson.
template <typename T> QJsonArray toJsonArray(const QList<T>& records)
{
    QJsonArray array;
    for (const T& record : records) {
        array.append(toJson(record));
    }
    return array;
}

} // namespace quorvel
