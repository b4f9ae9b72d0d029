#pragma once

#include <QString>

#include <memory>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quorvel {

// A regular expression in ICU's dialect, compiled once and then shared.
//
// Matching is const and thread-safe: every call makes its own matcher over the immutable compiled pattern,
// and reads the QString's UTF-16 buffer in place. Flags go into the pattern itself, e.g. "(?i)".
class IcuRegex {
public:
    // Throws std::invalid_argument when the pattern does not compile: patterns are fixed in the code, so a
    // bad one is a programming error that must surface at once instead of matching nothing.
    explicit IcuRegex(const QString& pattern);

    // Whether the pattern occurs anywhere in the text.
    bool search(const QString& text) const;

    // Whether the pattern matches the entire text (no trailing line break allowed, unlike "^...$").
    bool matchesWhole(const QString& text) const;

private:
    enum class Mode { Search, Whole };
    bool run(const QString& text, Mode mode) const;

    std::shared_ptr<const icu::RegexPattern> m_pattern;
};

} // namespace quorvel
