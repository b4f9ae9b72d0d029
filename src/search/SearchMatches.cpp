/*
 * Packs the encoded keys of a result list end to end into one byte buffer, with the start of each
 * in an offset list, and decodes them when asked. A Builder fills both buffers, and finish() moves
 * them into a constant block that copies of the result share.
 */
#include "search/SearchMatches.h"

#include "search/SearchKeys.h"

#include <stdexcept>

namespace quorvel {

QString SearchMatches::keyAt(qsizetype index) const
{
    // The offset marks just the start; the end comes from the key's own bytes. `index` must be
    // below size().
    const char* at = m_data->bytes.data() + m_data->offsets[static_cast<size_t>(index)];
    return SearchKeys::decode({at, SearchKeys::encodedLength(at)});
}

QStringList SearchMatches::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        keys.push_back(keyAt(i));
    }
    return keys;
}

size_t SearchMatches::heapBytes() const
{
    return m_data ? m_data->bytes.capacity() + m_data->offsets.capacity() * sizeof(uint32_t) : 0;
}

void SearchMatches::Builder::append(std::string_view encoded)
{
    // Each start has to fit a 32-bit offset.
    if (m_data.bytes.size() > UINT32_MAX - encoded.size()) {
        throw std::length_error("too many search matches");
    }
    m_data.offsets.push_back(static_cast<uint32_t>(m_data.bytes.size()));
    m_data.bytes.append(encoded);
}

SearchMatches SearchMatches::Builder::finish()
{
    m_data.bytes.shrink_to_fit();
    SearchMatches matches;
    matches.m_data = std::make_shared<const Data>(std::move(m_data));
    return matches;
}

} // namespace quorvel
