#include "search/SearchDocument.h"

#include "platform/UnicodeText.h"

namespace quorvel {

bool equalAsUnicodeText(const QString& a, const QString& b)
{
    // Shared copies settle at once; the exact comparison settles nearly every other case, and normalising is
    // only needed when the units differ.
    if (a.constData() == b.constData() && a.size() == b.size()) {
        return true;
    }
    return a == b || canonicallyEqual(a, b);
}

bool equalAsUnicodeText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a.has_value() || equalAsUnicodeText(*a, *b);
}

bool SearchDocument::operator==(const SearchDocument& other) const
{
    return equalAsUnicodeText(key, other.key) && equalAsUnicodeText(text, other.text) &&
           equalAsUnicodeText(title, other.title) && equalAsUnicodeText(source, other.source) &&
           equalAsUnicodeText(category, other.category) && equalAsUnicodeText(device, other.device) &&
           equalAsUnicodeText(ocr, other.ocr) && equalAsUnicodeText(kind, other.kind) &&
           created == other.created && pinned == other.pinned &&
           equalAsUnicodeText(categoryID, other.categoryID) && incoming == other.incoming;
}

} // namespace quorvel
