/*
 * Converts an account identity to a single text and back. One field table serves both writing and
 * reading, so the JSON names cannot drift apart between the two directions.
 */
#include "account/AccountIdentity.h"

#include "platform/Base64.h"
#include "records/JsonFields.h"

namespace quorvel {

namespace {

// Renaming a key here makes identities stored under the old name unreadable or incomplete.
constexpr auto accountIdentityFields = jsonFields<AccountIdentity>(
    jsonField(u"email", &AccountIdentity::email), jsonField(u"id", &AccountIdentity::id),
    jsonField(u"endpoint", &AccountIdentity::endpoint), jsonField(u"apiKey", &AccountIdentity::apiKey),
    jsonField(u"refreshToken", &AccountIdentity::refreshToken));

} // namespace

QJsonObject toJson(const AccountIdentity& identity)
{
    return accountIdentityFields.write(identity);
}

template <> AccountIdentity fromJson<AccountIdentity>(const QJsonValue& value)
{
    return accountIdentityFields.read(value);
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
    // Only a JsonError becomes an empty result; any other exception reaches the caller.
    try {
        return decodeRecord<AccountIdentity>(*bytes);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

} // namespace quorvel
