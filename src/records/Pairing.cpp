/*
 * Turns a pairing into a one-line base64 code and back, and refuses one whose parts are unusable.
 * Decoding goes from trimmed text through strict base64 and the record decoder to validate(), so a
 * pairing it returns has passed those checks; encoding runs none of them. One field table serves
 * both JSON directions, which keeps the member names the same for reading and writing.
 */
#include "records/Pairing.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "platform/UrlComponents.h"
#include "records/JsonFields.h"
#include "runtime/AppError.h"

#include <QStringList>

namespace quorvel {

namespace {

QString relaySentence()
{
    return QStringLiteral("Use an HTTPS relay URL and a valid pairing code.");
}

QString apiKeySentence()
{
    return QStringLiteral("Use a Supabase publishable key, never a secret or service-role key.");
}

bool isRelayEndpoint(const QString& endpoint)
{
    const auto url = UrlComponents::parse(endpoint);
    // The scheme is compared as written: an upper-case "HTTPS" is refused.
    return url && url->scheme == QLatin1String("https") && url->host && !url->host->isEmpty() && !url->user &&
           !url->password && !url->query && !url->fragment;
}

bool isKeyOf32Bytes(const QString& text)
{
    const auto bytes = decodeBase64Strict(text);
    return bytes && bytes->size() == 32;
}

// The payload object of a three-piece token, or nothing when the key is not one.
std::optional<QJsonObject> tokenPayload(const QString& apiKey)
{
    const QStringList pieces = apiKey.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    // The middle piece may use the URL alphabet and lack padding, so it is put into the standard
    // alphabet and filled up to whole groups of four for the strict decoder: 38 characters gain
    // two "=" and become 40.
    QString payload = pieces[1];
    payload.replace(u'-', u'+').replace(u'_', u'/');
    while (payload.size() % 4 != 0) {
        payload += u'=';
    }
    const auto bytes = decodeBase64Strict(payload);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        const QJsonValue json = parseJson(*bytes);
        if (!json.isObject()) {
            return std::nullopt;
        }
        return json.toObject();
    } catch (const JsonError&) {
        return std::nullopt; // not JSON: judged by the prefix alone
    }
}

// A key that yields no payload must carry the prefix. A payload without a role gives an undefined
// value, which does not equal "anon", so that key is refused even if it starts with the prefix.
bool isPublishableKey(const QString& apiKey)
{
    const auto payload = tokenPayload(apiKey);
    if (!payload) {
        return apiKey.startsWith(supabasePublishableKeyPrefix);
    }
    // A readable token decides by its role alone, whatever its prefix.
    return payload->value(QStringLiteral("role")) == QJsonValue(QStringLiteral("anon"));
}

constexpr auto pairingFields =
    jsonFields<Pairing>(jsonField(u"endpoint", &Pairing::endpoint), jsonField(u"token", &Pairing::token),
                        jsonField(u"key", &Pairing::key), jsonField(u"apiKey", &Pairing::apiKey));

} // namespace

void Pairing::validate() const
{
    if (!isRelayEndpoint(endpoint) || !isKeyOf32Bytes(token) || !isKeyOf32Bytes(key)) {
        throw AppError::message(relaySentence());
    }
    // An absent key passes, as a self-hosted relay has none; a key that is present but empty is
    // refused.
    if (apiKey && !isPublishableKey(*apiKey)) {
        throw AppError::message(apiKeySentence());
    }
}

QString Pairing::code() const
{
    return encodeBase64(encodeRecord(*this));
}

Pairing Pairing::decode(const QString& text)
{
    const auto bytes = decodeBase64Strict(trimmedWhitespaceAndNewlines(text));
    if (!bytes) {
        throw AppError::message(QStringLiteral("Invalid pairing code"));
    }
    Pairing pairing = decodeRecord<Pairing>(*bytes);
    pairing.validate();
    return pairing;
}

QJsonObject toJson(const Pairing& pairing)
{
    return pairingFields.write(pairing);
}

template <> Pairing fromJson<Pairing>(const QJsonValue& value)
{
    return pairingFields.read(value);
}

} // namespace quorvel
