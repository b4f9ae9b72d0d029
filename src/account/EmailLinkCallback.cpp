/*
 * Turns a link into one table of names and values. parameters() has the URL taken apart, turns
 * away a foreign scheme or host, then sends the query and the fragment through parsePart() in that
 * order and merges the two results.
 */
#include "account/EmailLinkCallback.h"

#include "platform/UnicodeText.h"
#include "platform/UrlComponents.h"

namespace quorvel {

namespace {

QString decodedOrAsIs(QString text, bool plusIsSpace)
{
    // The replacement comes before decoding, so that an encoded plus survives: "a+b%2Bc" becomes
    // "a b%2Bc" and then "a b+c".
    if (plusIsSpace) {
        text.replace(u'+', u' ');
    }
    return UrlComponents::percentDecoded(text).value_or(text);
}

} // namespace

QHash<QString, QString> EmailLinkCallback::parsePart(const QString& part, bool plusIsSpace)
{
    QHash<QString, QString> parameters;
    for (const QString& piece : part.split(u'&', Qt::SkipEmptyParts)) {
        // For "==a=b=c" the scan stops at index 2, which gives the name "a" and the value "b=c"; a
        // piece without a later "=" gets an empty value.
        qsizetype start = 0;
        while (start < piece.size() && piece[start] == u'=') {
            ++start;
        }
        if (start == piece.size()) {
            continue; // only "=" characters
        }
        const qsizetype equals = piece.indexOf(u'=', start);
        const QString name = equals < 0 ? piece.mid(start) : piece.mid(start, equals - start);
        const QString value = equals < 0 ? QString() : piece.mid(equals + 1);
        parameters.insert(decodedOrAsIs(name, plusIsSpace), decodedOrAsIs(value, plusIsSpace));
    }
    return parameters;
}

std::optional<QHash<QString, QString>> EmailLinkCallback::parameters(const QString& url)
{
    const auto components = UrlComponents::parse(url);
    if (!components || components->scheme != QLatin1String("quorvel") ||
        components->host != QStringLiteral("auth")) {
        return std::nullopt;
    }
    QHash<QString, QString> parameters;
    if (components->query) {
        parameters = parsePart(*components->query);
    }
    if (components->fragment) {
        parameters.insert(parsePart(*components->fragment, true));
    }
    return parameters;
}

} // namespace quorvel
