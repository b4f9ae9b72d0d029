#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <optional>

namespace quorvel {

// The prefix the hosted service gives its publishable (browser-safe) API keys.
inline constexpr QLatin1String supabasePublishableKeyPrefix("sb_publishable_");
static_assert(supabasePublishableKeyPrefix.size() == 15);

// Everything a device needs to share one library through a relay.
struct Pairing {
    QString endpoint;              // a self-hosted relay's base URL, or a hosted project URL
    QString token;                 // the room credential: base64 of 32 bytes
    QString key;                   // the library key: base64 of 32 bytes
    std::optional<QString> apiKey; // the hosted project's publishable key; absent for a self-hosted relay

    // Throws AppError::message when the pairing is not usable.
    void validate() const;

    // The pairing code: base64 of the pairing's JSON, one line.
    QString code() const;

    // Reads and validates a pairing code (white space and line breaks around it are ignored). Throws
    // AppError::message for text that is not base64, JsonError for bytes that are not a pairing, and the
    // errors of validate().
    static Pairing decode(const QString& text);

    bool usesSupabase() const { return apiKey.has_value(); }

    // Seconds the sync loop waits after a successful sync before the next one.
    quint64 foregroundDelay() const { return apiKey ? 15 : 2; }
};

QJsonObject toJson(const Pairing& pairing);
template <> Pairing fromJson<Pairing>(const QJsonValue& value);

} // namespace quorvel
