#pragma once

#include "records/Clip.h"

#include <QString>
#include <cstdint>

namespace quorvel {

// The search's text functions: folding, the one-edit word comparison and the check of a single item
// against a query. Pure functions, callable from any thread.
struct ClipSearch {
    ClipSearch() = delete;

    // Folds a text for searching: letter case and diacritics are dropped, independent of the user's locale;
    // digits, punctuation, white space and line breaks stay as they are.
    static QString normalized(const QString& text);

    // Whether two words differ by at most one replaced, added, left-out or neighbour-swapped character
    // (user-perceived characters, canonically equivalent ones being equal).
    static bool oneEditApart(const QString& a, const QString& b);

    // Whether one item matches a query text (the key:value tokens "type", "app", "category", "device",
    // "after" and "before", other tokens as words found as substrings or, from 4 to 32 characters, by one
    // edit) and the kind and age filters. `days` 0 or below applies no age filter.
    static bool matches(const Clip& clip, const QString& query, const QString& category = QString(),
                        const QString& kind = QStringLiteral("All"), int64_t days = 0,
                        double now = currentTime(), bool includeImageText = true);
};

} // namespace quorvel
