#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace quorvel {

// The signed-in account, as kept in the secret item "account".
struct AccountIdentity {
    QString email;
    QString id;       // the authentication service's user id (UUID text, kept as received)
    QString endpoint; // the project URL, normalised
    QString apiKey;   // the publishable key used with that project
    std::optional<QString> refreshToken;

    bool operator==(const AccountIdentity&) const = default;

    // The secret item's text: standard base64 of the JSON, one line.
    QString encoded() const;
    // Reads the secret item's text; nothing for text that is not strict base64 of an identity's JSON
    // (the empty text of a signed-out device included).
    static std::optional<AccountIdentity> decode(const QString& text);
};

QJsonObject toJson(const AccountIdentity& identity);
template <> AccountIdentity fromJson<AccountIdentity>(const QJsonValue& value);

} // namespace quorvel
