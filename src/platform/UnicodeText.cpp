#include "platform/UnicodeText.h"

#include <QTextBoundaryFinder>

namespace quorvel {

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) {
            return text;
        }
        position = next;
    }
    return text.left(position);
}

bool isWhitespaceOrNewline(QChar c)
{
    // QChar::isSpace is exactly tab..CR, U+0085 and the Zs, Zl and Zp categories.
    return c.isSpace();
}

bool isHorizontalWhitespace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return text.trimmed();
}

QString trimmedHorizontalWhitespace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalWhitespace(text[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalWhitespace(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString upperCased(const QString& text)
{
    return text.toUpper();
}

QString lowerCased(const QString& text)
{
    return text.toLower();
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace quorvel
