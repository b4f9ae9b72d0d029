/*
 * Splits a query into tokens, sorts each into a key filter or a plain word, and reads the day that
 * a date filter names. parseQuery passes each piece to parseQueryToken, which looks up its key
 * with keyNamed. Values are kept as text here, and a date is checked only once SearchDateReader is
 * given it.
 */
#include "search/QueryToken.h"

#include "search/SearchText.h"

#include <stdexcept>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace quorvel {

namespace {

// Names match exactly, so "Type" gives Key::None and its token stays a word.
QueryToken::Key keyNamed(std::string_view name, QueryKeys keys)
{
    using Key = QueryToken::Key;
    if (name == "type") {
        return Key::Type;
    }
    if (name == "app") {
        return Key::App;
    }
    if (name == "category") {
        return Key::Category;
    }
    if (name == "device") {
        return Key::Device;
    }
    if (name == "after") {
        return Key::After;
    }
    if (name == "before") {
        return Key::Before;
    }
    if (name == "to" && keys == QueryKeys::WithTo) {
        return Key::To;
    }
    return Key::None;
}

} // namespace

QueryToken parseQueryToken(std::string token, QueryKeys keys)
{
    QueryToken result;
    const std::string_view view(token);
    const size_t start = view.find_first_not_of(':');
    if (start != std::string_view::npos) {
        const size_t colon = view.find(':', start);
        // For "::type:a:b", start is 2 and colon is 6, so the key is "type" and the value "a:b";
        // "type:" fails the last test and stays a word.
        if (colon != std::string_view::npos && colon > start && colon + 1 < view.size()) {
            const QueryToken::Key key = keyNamed(view.substr(start, colon - start), keys);
            if (key != QueryToken::Key::None) {
                result.key = key;
                result.value = std::string(view.substr(colon + 1));
            }
        }
    }
    // The view points into token, so the move has to wait until key and value are read.
    result.text = std::move(token);
    return result;
}

std::vector<QueryToken> parseQuery(std::string_view foldedText, QueryKeys keys)
{
    std::vector<QueryToken> tokens;
    for (std::string& piece : searchtext::splitTokens(foldedText)) {
        tokens.push_back(parseQueryToken(std::move(piece), keys));
    }
    return tokens;
}

SearchDateReader::SearchDateReader()
{
    UErrorCode status = U_ZERO_ERROR;
    m_format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd"),
                                                       icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not make a date reader");
    }
    // The reader follows the time zone in effect now, not the one cached when the process started.
    m_format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    // Without this, 2023-02-30 would roll over into March instead of failing.
    m_format->setLenient(false);
}

SearchDateReader::~SearchDateReader() = default;

std::optional<double> SearchDateReader::startOfDay(std::string_view value) const
{
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
    icu::ParsePosition position(0);
    const UDate date = m_format->parse(text, position);
    // A parse can stop early without an error: "2024-01-05x" ends at position 10 of 11 and is
    // refused here.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) {
        return std::nullopt;
    }
    return date / 1000.0;
}

} // namespace quorvel
