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

JsonError JsonError::missing(QStringView member)
{
    return JsonError(QStringLiteral("The data is missing a required value (\"%1\").").arg(member));
}

JsonError JsonError::wrongType(QStringView member)
{
    return JsonError(QStringLiteral("The data has a value of the wrong type (\"%1\").").arg(member));
}

namespace {

// Qt's JSON reader decodes each string with a UTF-8 conversion that drops a leading EF BB BF as if it were a
// byte-order mark, so a text (or a member name) that begins with U+FEFF would come back without it. The
// same character written as the escape \ufeff survives, so every raw one inside a string is rewritten as
// that escape first. Bytes outside strings stay as they are: there a raw EF BB BF is either the mark before
// the whole document, which the reader skips, or an error it reports anyway.
QByteArray withMarksEscapedInStrings(const QByteArray& bytes)
{
    static const QByteArray mark("\xEF\xBB\xBF");
    if (!bytes.contains(mark)) {
        return bytes;
    }
    QByteArray escaped;
    escaped.reserve(bytes.size() + 16);
    bool inString = false;
    bool afterBackslash = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!inString) {
            inString = c == '"';
        } else if (afterBackslash) {
            afterBackslash = false; // an escape such as \" or \\ ends here; a raw mark after \ stays an error
        } else if (c == '\\') {
            afterBackslash = true;
        } else if (c == '"') {
            inString = false;
        } else if (QByteArrayView(bytes).sliced(i).startsWith(mark)) {
            escaped += "\\ufeff";
            i += mark.size() - 1;
            continue;
        }
        escaped += c;
    }
    return escaped;
}

} // namespace

QByteArray encodeJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue parseJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(withMarksEscapedInStrings(bytes), &error);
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

std::optional<QJsonValue> JsonObjectReader::member(QStringView name) const
{
    const auto found = m_object.constFind(name);
    if (found == m_object.constEnd() || found->isNull()) {
        return std::nullopt;
    }
    return *found;
}

QJsonValue JsonObjectReader::requiredMember(QStringView name) const
{
    auto value = member(name);
    if (!value) {
        throw JsonError::missing(name);
    }
    return *value;
}

QJsonArray JsonObjectReader::requiredArray(QStringView name) const
{
    const QJsonValue value = requiredMember(name);
    if (!value.isArray()) {
        throw JsonError::wrongType(name);
    }
    return value.toArray();
}

QJsonObject JsonObjectReader::requiredObject(QStringView name) const
{
    const QJsonValue value = requiredMember(name);
    if (!value.isObject()) {
        throw JsonError::wrongType(name);
    }
    return value.toObject();
}

} // namespace quorvel
