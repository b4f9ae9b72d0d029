#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace quorvel {

// The parameters an e-mail link brings back to the program through "quorvel://auth/...".
class EmailLinkCallback {
public:
    EmailLinkCallback() = delete;

    // The link's parameters from its query, with those of its fragment laid over them; nothing when the
    // text is not a URL whose scheme is exactly "quorvel" and whose host is exactly "auth". The sign-in
    // service writes the fragment form-encoded, so a "+" there is a space; in the query it stays a "+".
    static std::optional<QHash<QString, QString>> parameters(const QString& url);

    // One part ("a=1&b=2") as the link gives it: pieces split at "&", a name up to the first "=" after
    // leading ones, each name and value percent-decoded where that succeeds (with "+" read as a space first
    // when `plusIsSpace`); a later name wins.
    static QHash<QString, QString> parsePart(const QString& part, bool plusIsSpace = false);
};

} // namespace quorvel
