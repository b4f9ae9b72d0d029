#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

namespace quorvel {

// One token of a folded query: a key:value filter or a word.
struct QueryToken {
    enum class Key { None, Type, App, Category, Device, To, After, Before };

    std::string text; // the whole token as typed (folded)
    Key key = Key::None;
    std::string value; // what follows the key's colon; empty for a word

    bool isWord() const { return key == Key::None; }
};

// Which keys a token may carry: the index knows "to", the one-clip check does not.
enum class QueryKeys { WithTo, WithoutTo };

// Reads one token: leading colons dropped, the key up to the next colon, the value after it; a token with
// an unknown key or an empty key or value is a word, colon included.
QueryToken parseQueryToken(std::string token, QueryKeys keys);

// Folds a query text and splits it into tokens.
std::vector<QueryToken> parseQuery(std::string_view foldedText, QueryKeys keys);

// Reads "yyyy-MM-dd" strictly under "en_US_POSIX" in the current time zone and gives the first instant of
// that day in seconds since 1970; a day that does not exist, or anything else, gives nothing.
class SearchDateReader {
public:
    SearchDateReader();
    ~SearchDateReader();
    SearchDateReader(const SearchDateReader&) = delete;
    SearchDateReader& operator=(const SearchDateReader&) = delete;

    std::optional<double> startOfDay(std::string_view value) const;

private:
    std::unique_ptr<icu::SimpleDateFormat> m_format;
};

} // namespace quorvel
