#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace quorvel {

// An absolute URI split into its RFC 3986 components. Every part is kept as written (still
// percent-encoded, letter case untouched), so the text can be rebuilt exactly.
struct UrlComponents {
    QString scheme;
    std::optional<QString> user;     // present whenever the authority holds an "@"
    std::optional<QString> password; // present whenever the user information holds a ":"
    std::optional<QString> host;     // present whenever there is an authority ("//"); may be empty
    std::optional<QString> port;     // the digits after the host's ":" (possibly none)
    QString path;
    std::optional<QString> query;    // without the "?"; a bare "?" gives the empty query
    std::optional<QString> fragment; // without the "#"

    // Splits an absolute URI. Nothing when the text is not one: no scheme, a character outside the
    // RFC 3986 set (white space included), a bad percent escape, a malformed host or port, or an empty
    // host for http and https.
    static std::optional<UrlComponents> parse(const QString& text);

    // The URI text again; nothing when the components cannot form one (a relative path after an authority,
    // a path beginning "//" without one, user information without a host).
    std::optional<QString> toString() const;

    // The text with its percent escapes decoded; nothing when an escape is malformed or the decoded bytes
    // are not UTF-8.
    static std::optional<QString> percentDecoded(QStringView text);
};

} // namespace quorvel
