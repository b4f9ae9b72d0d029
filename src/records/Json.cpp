#include "records/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quorvel {

JsonError JsonError::notJson()
{
    return JsonError(QStringLiteral("The data is not valid JSON."));
}

JsonError JsonError::notObject()
{
    return JsonError(QStringLiteral("The data is not in the expected format."));
}

JsonError JsonError::missing(const QString& member)
{
    return JsonError(QStringLiteral("The data is missing a required value (\"%1\").").arg(member));
}

JsonError JsonError::wrongType(const QString& member)
{
    return JsonError(QStringLiteral("The data has a value of the wrong type (\"%1\").").arg(member));
}

QByteArray encodeJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue parseJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        throw JsonError::notJson();
    }
    if (document.isArray()) {
        return document.array();
    }
    return document.object();
}

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // toInteger gives its default for anything that is not a whole number in range; two different defaults
    // tell that case apart from a genuine value without going through a lossy double.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second) {
        return std::nullopt;
    }
    return first;
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError::notObject();
    }
    m_object = value.toObject();
}

std::optional<QJsonValue> JsonObjectReader::member(const QString& name) const
{
    const auto found = m_object.constFind(name);
    if (found == m_object.constEnd() || found->isNull()) {
        return std::nullopt;
    }
    return *found;
}

QJsonValue JsonObjectReader::requiredMember(const QString& name) const
{
    auto value = member(name);
    if (!value) {
        throw JsonError::missing(name);
    }
    return *value;
}

QJsonValue JsonObjectReader::requiredOfType(const QString& name, bool (QJsonValue::*hasType)() const) const
{
    const QJsonValue value = requiredMember(name);
    if (!(value.*hasType)()) {
        throw JsonError::wrongType(name);
    }
    return value;
}

QString JsonObjectReader::requiredString(const QString& name) const
{
    return requiredOfType(name, &QJsonValue::isString).toString();
}

std::optional<QString> JsonObjectReader::optionalString(const QString& name) const
{
    return ifPresent(name, &JsonObjectReader::requiredString);
}

double JsonObjectReader::requiredDouble(const QString& name) const
{
    return requiredOfType(name, &QJsonValue::isDouble).toDouble();
}

std::optional<double> JsonObjectReader::optionalDouble(const QString& name) const
{
    return ifPresent(name, &JsonObjectReader::requiredDouble);
}

bool JsonObjectReader::requiredBool(const QString& name) const
{
    return requiredOfType(name, &QJsonValue::isBool).toBool();
}

std::optional<bool> JsonObjectReader::optionalBool(const QString& name) const
{
    return ifPresent(name, &JsonObjectReader::requiredBool);
}

qint64 JsonObjectReader::requiredInteger(const QString& name) const
{
    const auto value = jsonInteger(requiredMember(name));
    if (!value) {
        throw JsonError::wrongType(name);
    }
    return *value;
}

std::optional<qint64> JsonObjectReader::optionalInteger(const QString& name) const
{
    return ifPresent(name, &JsonObjectReader::requiredInteger);
}

QJsonArray JsonObjectReader::requiredArray(const QString& name) const
{
    return requiredOfType(name, &QJsonValue::isArray).toArray();
}

QJsonObject JsonObjectReader::requiredObject(const QString& name) const
{
    return requiredOfType(name, &QJsonValue::isObject).toObject();
}

} // namespace quorvel
