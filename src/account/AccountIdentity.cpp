#include "account/AccountIdentity.h"

#include "platform/Base64.h"

namespace quorvel {

QJsonObject toJson(const AccountIdentity& identity)
{
    QJsonObject object{{QStringLiteral("email"), identity.email},
                       {QStringLiteral("id"), identity.id},
                       {QStringLiteral("endpoint"), identity.endpoint},
                       {QStringLiteral("apiKey"), identity.apiKey}};
    insertOptional(object, QStringLiteral("refreshToken"), identity.refreshToken);
    return object;
}

template <> AccountIdentity fromJson<AccountIdentity>(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("email")), reader.requiredString(QStringLiteral("id")),
            reader.requiredString(QStringLiteral("endpoint")),
            reader.requiredString(QStringLiteral("apiKey")),
            reader.optionalString(QStringLiteral("refreshToken"))};
}

QString AccountIdentity::encoded() const
{
    return encodeBase64(encodeRecord(*this));
}

std::optional<AccountIdentity> AccountIdentity::decode(const QString& text)
{
    const auto bytes = decodeBase64Strict(text);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return decodeRecord<AccountIdentity>(*bytes);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

} // namespace quorvel
