/*
 * Decides whether a clip fits a query by folding both to plain UTF-8 and testing every query token
 * against it. The kind and age filters run first, since they need no folding. Then each key token
 * is checked against its own field, and each word against all the text fields joined together,
 * first as a substring and then by one edit. The first token that fails ends the check.
 */
#include "search/ClipSearch.h"

#include "search/QueryToken.h"
#include "search/SearchText.h"

#include <QStringDecoder>

namespace quorvel {

namespace {

using searchtext::containsBytes;
using searchtext::foldUtf8;

// Whether the clip is at most `days` old, the limit included: with now = 100000 and days = 1 the
// cutoff is 13600, and a clip created at exactly 13600 passes.
bool passesAge(const Clip& clip, int64_t days, double now)
{
    if (days <= 0) {
        return true;
    }
    int64_t span = 0;
    if (__builtin_mul_overflow(days, int64_t{86400}, &span)) {
        // A span beyond the 64-bit range reaches back before any time a clip can carry.
        return true;
    }
    // Negated rather than written as <=, so that a time that is not a number lets the clip
    // through.
    return !(now - static_cast<double>(span) > clip.created);
}

// Expects a token parsed from folded text, since only the clip's side is folded here. The type
// must be equal as a whole; app, category and device need only contain the value.
bool keyTokenMatches(const QueryToken& token, const Clip& clip, const QString& category)
{
    using Key = QueryToken::Key;
    switch (token.key) {
    case Key::Type:
        return foldUtf8(clip.kind()) == token.value;
    case Key::App:
        return containsBytes(foldUtf8(clip.source), token.value);
    case Key::Category:
        return containsBytes(foldUtf8(category), token.value);
    case Key::Device:
        return containsBytes(foldUtf8(clip.deviceName().value_or(QString())), token.value);
    case Key::After:
    case Key::Before: {
        const SearchDateReader reader;
        const std::optional<double> day = reader.startOfDay(token.value);
        if (!day) {
            // A date that cannot be read matches no clip, rather than dropping the condition.
            return false;
        }
        // The start of the day belongs to "after" and not to "before", so the two split the clips
        // of one date without overlap.
        return token.key == Key::After ? clip.created >= *day : clip.created < *day;
    }
    case Key::To:
    case Key::None:
        break;
    }
    return false;
}

} // namespace

QString ClipSearch::normalized(const QString& text)
{
    const std::string folded = foldUtf8(text);
    // A leading U+FEFF is part of the text, not a byte-order mark: the default decoder would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(folded.data(), static_cast<qsizetype>(folded.size())));
}

bool ClipSearch::oneEditApart(const QString& a, const QString& b)
{
    return searchtext::oneEditApartUtf8(a.toStdString(), b.toStdString());
}

bool ClipSearch::matches(const Clip& clip, const QString& query, const QString& category, const QString& kind,
                         int64_t days, double now, bool includeImageText)
{
    // Compared as written, without the folding that the "type" token gets.
    if (kind != QLatin1String("All") && clip.kind() != kind) {
        return false;
    }
    if (!passesAge(clip, days, now)) {
        return false;
    }
    if (query.isEmpty()) {
        return true;
    }
    const std::vector<QueryToken> tokens = parseQuery(foldUtf8(query), QueryKeys::WithoutTo);
    // The line breaks keep the end of one field and the start of the next from forming a word that
    // neither holds.
    const QString joined = QStringList{clip.title().value_or(QString()),
                                       clip.text,
                                       clip.source,
                                       category,
                                       clip.deviceName().value_or(QString()),
                                       includeImageText ? clip.indexedText().value_or(QString()) : QString()}
                               .join(u'\n');
    const std::string searchable = foldUtf8(joined);
    // Filled at most once, and only when some word is not found as a substring.
    std::optional<std::vector<std::string_view>> words;
    for (const QueryToken& token : tokens) {
        if (!token.isWord()) {
            if (!keyTokenMatches(token, clip, category)) {
                return false;
            }
            continue;
        }
        if (containsBytes(searchable, token.text)) {
            continue;
        }
        const size_t length = searchtext::graphemeCount(token.text);
        // Counted in graphemes, not bytes; a word of three must be found as it stands, because one
        // edit would match too much.
        if (length < 4 || length > 32) {
            return false;
        }
        if (!words) {
            words = searchtext::splitWords(searchable);
        }
        bool found = false;
        for (std::string_view word : *words) {
            if (searchtext::oneEditApartUtf8(word, token.text)) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

} // namespace quorvel
