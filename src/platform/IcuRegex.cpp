/*
 * Compiles an ICU pattern once in the constructor, then answers search() and matchesWhole()
 * through run(), which makes a new matcher for each call. Pattern and text reach ICU as aliases of
 * the QString's buffer. Failures come out as exceptions, whether the text is too long, the pattern
 * does not compile or the matching itself breaks off.
 */
#include "platform/IcuRegex.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quorvel {

namespace {

// A read-only UnicodeString over the QString's own buffer: no copy, the QString must outlive it.
icu::UnicodeString aliasOf(const QString& text)
{
    // ICU counts in 32 bits; without this check the cast below would turn a longer size into a
    // wrong length.
    if (text.size() > std::numeric_limits<int32_t>::max()) {
        throw std::length_error("Text too long for a regular expression");
    }
    const auto* units = reinterpret_cast<const UChar*>(text.constData());
    // The false tells ICU not to rely on a terminating zero.
    return icu::UnicodeString(false, units, static_cast<int32_t>(text.size()));
}

} // namespace

IcuRegex::IcuRegex(const QString& pattern)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(aliasOf(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        throw std::invalid_argument("Regular expression does not compile (" +
                                    std::string(u_errorName(status)) + " at offset " +
                                    std::to_string(parseError.offset) + "): " + pattern.toStdString());
    }
    m_pattern = std::move(compiled);
}

bool IcuRegex::search(const QString& text) const
{
    return run(text, Mode::Search);
}

bool IcuRegex::matchesWhole(const QString& text) const
{
    return run(text, Mode::Whole);
}

bool IcuRegex::run(const QString& text, Mode mode) const
{
    // Kept in a named variable because the matcher refers to it without copying; a temporary would
    // be gone before find() runs.
    const icu::UnicodeString input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    bool found = false;
    if (U_SUCCESS(status)) {
        found = mode == Mode::Search ? matcher->find(status) : matcher->matches(status);
    }
    if (U_FAILURE(status)) {
        // Only resource limits (backtracking stack, memory) get here; a silent "no match" would hide them.
        throw std::runtime_error("Regular expression matching failed: " + std::string(u_errorName(status)));
    }
    return found;
}

} // namespace quorvel
