#pragma once

#include <QString>

namespace quorvel {

// The text as one line a user can read safely: runs of white space and line breaks become one space, control
// and format characters (terminal escapes, bidirectional overrides, zero-width marks) are dropped, and a
// text of more than `limit` user-perceived characters is cut to `limit - 1` of them and "…".
QString plainExcerpt(const QString& text, qsizetype limit);

// The most characters of a server's text that a sentence shows.
inline constexpr qsizetype serverTextLimit = 160;

// A text a server sent (a refusal's message), for a sentence the user sees: its plainExcerpt of
// serverTextLimit characters. Only the start of a long text is looked at.
QString serverTextExcerpt(const QString& text);

} // namespace quorvel
