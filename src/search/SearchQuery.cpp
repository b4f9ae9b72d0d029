/*
 * Tells whether two search requests are the same, so that "é" given as one scalar or as two makes
 * equal requests.
 */
#include "search/SearchQuery.h"

#include "search/SearchDocument.h"

namespace quorvel {

bool SearchQuery::operator==(const SearchQuery& other) const
{
    return equalAsUnicodeText(text, other.text) && equalAsUnicodeText(kind, other.kind) &&
           days == other.days && pinnedOnly == other.pinnedOnly &&
           equalAsUnicodeText(categoryID, other.categoryID) && includeOCR == other.includeOCR;
}

} // namespace quorvel
