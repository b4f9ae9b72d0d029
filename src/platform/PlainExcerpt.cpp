/*
 * Flattens text to one visible line first, then measures and cuts it in user-perceived characters
 * rather than in QChars.
 */
#include "platform/PlainExcerpt.h"

#include "platform/UnicodeText.h"

namespace quorvel {

namespace {

bool isHidden(QChar c)
{
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString plainExcerpt(const QString& text, qsizetype limit)
{
    QString plain;
    bool pendingSpace = false;
    for (const QChar c : text) {
        // Tested before isHidden because tabs and newlines are control characters too: " a\n\tb "
        // gives "a b".
        if (isWhitespaceOrNewline(c)) {
            pendingSpace = !plain.isEmpty();
        } else if (!isHidden(c)) {
            if (pendingSpace) {
                plain += u' ';
                pendingSpace = false;
            }
            plain += c;
        }
    }
    if (graphemeCount(plain) <= limit) {
        return plain;
    }
    // With a limit of 6, "abcd efgh" is cut to "abcd ", trimmed, and becomes "abcd…".
    return trimmedWhitespaceAndNewlines(graphemePrefix(plain, limit - 1)) + QStringLiteral("…");
}

QString serverTextExcerpt(const QString& text)
{
    // A server's megabytes are not walked character by character: far more than can be shown is enough.
    constexpr qsizetype looked = 64 * serverTextLimit;
    return plainExcerpt(text.left(looked), serverTextLimit);
}

} // namespace quorvel
