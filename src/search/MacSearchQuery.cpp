/*
 * Compares two queries field by field: the texts and the category through equalAsUnicodeText, the
 * numbers and flags by plain value.
 */
#include "search/MacSearchQuery.h"

#include "search/MacSearchDocument.h"

namespace quorvel {

bool MacSearchQuery::operator==(const MacSearchQuery& other) const
{
    return equalAsUnicodeText(text, other.text) && equalAsUnicodeText(kind, other.kind) &&
           days == other.days && pinnedOnly == other.pinnedOnly &&
           equalAsUnicodeText(categoryID, other.categoryID) && includeOCR == other.includeOCR;
}

} // namespace quorvel
