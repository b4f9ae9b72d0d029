/*
 * Works out the text that an alternative copy action yields for a clip, or nullopt when the action
 * does not fit it. `text` splits clips first: the screenshot action needs an image with non-empty
 * indexed text, and every other action needs text and no image. The link action then goes through
 * `cleanedLink`, which parses the URL, filters its query and writes it back.
 */
#include "records/ClipQuickAction.h"

#include "platform/UnicodeText.h"
#include "platform/UrlComponents.h"

#include <QStringList>

namespace quorvel {

namespace {

bool isTrackingParameter(const QString& piece)
{
    const qsizetype equals = piece.indexOf(u'=');
    const QString encodedName = equals < 0 ? piece : piece.left(equals);
    // Decoding and lower-casing come before the comparison, so "UTM%5Fsource=x" is seen as
    // "utm_source" and dropped. A name that cannot be decoded is compared as it stands.
    const QString name = lowerCased(UrlComponents::percentDecoded(encodedName).value_or(encodedName));
    static const QStringList names{
        QStringLiteral("fbclid"),  QStringLiteral("gclid"),  QStringLiteral("dclid"),
        QStringLiteral("msclkid"), QStringLiteral("mc_cid"), QStringLiteral("mc_eid"),
        QStringLiteral("igshid"),
    };
    return name.startsWith(QLatin1String("utm_")) || names.contains(name);
}

std::optional<QString> withoutTracking(const QString& query)
{
    QStringList kept;
    // Kept pieces are rejoined undecoded and in order, so "a=1&&b=%20" comes back unchanged, empty
    // piece included.
    for (const QString& piece : query.split(u'&', Qt::KeepEmptyParts)) {
        if (!isTrackingParameter(piece)) {
            kept.append(piece);
        }
    }
    QString joined = kept.join(u'&');
    // A query of nothing but tracking, such as "utm_source=x", becomes nullopt, so the URL has no
    // query instead of an empty one.
    if (joined.isEmpty()) {
        return std::nullopt;
    }
    return joined;
}

} // namespace

std::optional<QString> cleanedLink(const QString& text)
{
    auto url = UrlComponents::parse(trimmedWhitespaceAndNewlines(text));
    if (!url) {
        return std::nullopt;
    }
    const QString scheme = url->scheme.toLower();
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || !url->host ||
        url->host->isEmpty()) {
        return std::nullopt;
    }
    if (url->query) {
        url->query = withoutTracking(*url->query);
    }
    return url->toString();
}

QString ClipQuickAction::rawValue() const
{
    switch (m_case) {
    case plain:
        return QStringLiteral("Copy as plain text");
    case cleanLink:
        return QStringLiteral("Copy clean link");
    case uppercase:
        return QStringLiteral("Copy UPPERCASE");
    case lowercase:
        return QStringLiteral("Copy lowercase");
    case screenshotText:
        return QStringLiteral("Copy screenshot text");
    }
    // Reaching this is undefined behaviour, so a new case needs a string above, and a place in
    // `allCases` for `fromRawValue` to find it.
    Q_UNREACHABLE();
}

std::optional<ClipQuickAction> ClipQuickAction::fromRawValue(const QString& text)
{
    for (ClipQuickAction action : allCases()) {
        if (action.rawValue() == text) {
            return action;
        }
    }
    return std::nullopt;
}

QList<ClipQuickAction> ClipQuickAction::allCases()
{
    return {plain, cleanLink, uppercase, lowercase, screenshotText};
}

std::optional<QString> ClipQuickAction::text(const Clip& clip) const
{
    if (m_case == screenshotText) {
        if (clip.image() && clip.indexedText() && !clip.indexedText()->isEmpty()) {
            return clip.indexedText();
        }
        return std::nullopt;
    }
    if (clip.image() || clip.text.isEmpty()) {
        return std::nullopt;
    }
    switch (m_case) {
    case plain:
        return clip.text;
    case uppercase:
        return upperCased(clip.text);
    case lowercase:
        return lowerCased(clip.text);
    case cleanLink:
        return cleanedLink(clip.text);
    case screenshotText:
        break;
    }
    return std::nullopt;
}

} // namespace quorvel
