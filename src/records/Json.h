#pragma once

#include "runtime/UserFacingError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The JSON reader's own error. Its sentence says what is wrong in plain words and never quotes the data.
class JsonError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    static JsonError notJson();
    static JsonError notObject();
    static JsonError missing(const QString& member);
    static JsonError wrongType(const QString& member);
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

// Reads the members of one JSON object by the record rules: a member holding null reads as absent, a
// member of the wrong type fails, members of other names are ignored. Whole numbers are exact 64-bit.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const QJsonValue& value); // throws JsonError unless value is an object

    QString requiredString(const QString& name) const;
    std::optional<QString> optionalString(const QString& name) const;
    double requiredDouble(const QString& name) const;
    std::optional<double> optionalDouble(const QString& name) const;
    bool requiredBool(const QString& name) const;
    std::optional<bool> optionalBool(const QString& name) const;
    qint64 requiredInteger(const QString& name) const;
    std::optional<qint64> optionalInteger(const QString& name) const;
    QJsonArray requiredArray(const QString& name) const;
    QJsonObject requiredObject(const QString& name) const;

    // A required list whose every element reads as T; one bad element fails the whole list.
    template <typename T> QList<T> requiredList(const QString& name) const
    {
        const QJsonArray array = requiredArray(name);
        QList<T> result;
        result.reserve(array.size());
        for (const QJsonValue& element : array) {
            result.append(fromJson<T>(element));
        }
        return result;
    }

    const QJsonObject& object() const noexcept { return m_object; }

private:
    // The member, or nothing when it is missing or null.
    std::optional<QJsonValue> member(const QString& name) const;
    QJsonValue requiredMember(const QString& name) const;
    QJsonValue requiredOfType(const QString& name, bool (QJsonValue::*hasType)() const) const;

    // Reads the member with `read` when it holds a value, nothing when it is missing or null.
    template <typename R>
    std::optional<R> ifPresent(const QString& name, R (JsonObjectReader::*read)(const QString&) const) const
    {
        if (!member(name)) {
            return std::nullopt;
        }
        return (this->*read)(name);
    }

    QJsonObject m_object;
};

// A whole number held by a JSON value, exact across the full 64-bit range; nothing for any other value.
std::optional<qint64> jsonInteger(const QJsonValue& value);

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
