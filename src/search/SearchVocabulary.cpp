#include "search/SearchVocabulary.h"

#include "search/SearchText.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

namespace {

// A word holds only letters, marks and numbers, so an ASCII word has one character per byte.
size_t wordLength(std::string_view word, bool ascii)
{
    return ascii ? word.size() : searchtext::graphemeCount(word);
}

} // namespace

uint32_t SearchVocabulary::intern(std::string_view word, size_t length)
{
    if (auto found = m_ids.find(word); found != m_ids.end()) {
        return found->second;
    }
    uint32_t id = 0;
    if (!m_freeIds.empty()) {
        id = m_freeIds.back();
        m_freeIds.pop_back();
    } else {
        if (m_words.size() >= UINT32_MAX) {
            throw std::length_error("search vocabulary is full");
        }
        id = static_cast<uint32_t>(m_words.size());
        m_words.emplace_back();
    }
    auto [it, inserted] = m_ids.emplace(std::string(word), id);
    std::vector<uint32_t>& bucket = m_byLength[length];
    m_words[id] = Entry{&it->first, 0, static_cast<uint32_t>(bucket.size()), static_cast<uint8_t>(length),
                        searchtext::isAscii(word)};
    bucket.push_back(id);
    return id;
}

std::vector<SearchVocabulary::Word> SearchVocabulary::distinctWords(std::string_view folded)
{
    std::vector<std::string_view> pieces = searchtext::splitWords(folded);
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    std::vector<Word> words;
    words.reserve(pieces.size());
    for (std::string_view piece : pieces) {
        const bool ascii = searchtext::isAscii(piece);
        if (ascii && piece.size() > maxWordLength) {
            continue;
        }
        const size_t length = wordLength(piece, ascii);
        if (length <= maxWordLength) {
            words.push_back(Word{piece, static_cast<uint8_t>(length)});
        }
    }
    return words;
}

void SearchVocabulary::add(const std::vector<Word>& words)
{
    for (const Word& word : words) {
        ++m_words[intern(word.text, word.length)].refs;
    }
}

void SearchVocabulary::release(std::string_view folded)
{
    for (const Word& known : distinctWords(folded)) {
        const auto found = m_ids.find(known.text);
        if (found == m_ids.end()) {
            continue;
        }
        const uint32_t id = found->second;
        Entry& word = m_words[id];
        if (--word.refs > 0) {
            continue;
        }
        std::vector<uint32_t>& bucket = m_byLength[word.length];
        const uint32_t moved = bucket.back();
        bucket[word.bucketPosition] = moved;
        m_words[moved].bucketPosition = word.bucketPosition;
        bucket.pop_back();
        // Erase through an iterator: the key the word points at lives in the node being erased.
        m_ids.erase(m_ids.find(std::string_view(*word.text)));
        word = Entry{};
        m_freeIds.push_back(id);
    }
}

std::vector<std::string> SearchVocabulary::oneEditNeighbours(std::string_view token, size_t length,
                                                             const std::function<void()>& poll) const
{
    std::vector<std::string> result;
    const bool asciiToken = searchtext::isAscii(token);
    std::vector<std::string> tokenCharacters;
    if (!asciiToken) {
        tokenCharacters = searchtext::characters(token);
    }
    const size_t lowest = length > 0 ? length - 1 : 0;
    for (size_t wordLength = lowest; wordLength <= std::min(length + 1, maxWordLength); ++wordLength) {
        for (uint32_t id : m_byLength[wordLength]) {
            poll();
            const Entry& word = m_words[id];
            const bool near = asciiToken && word.ascii
                                  ? searchtext::oneEditApartSequences(std::string_view(*word.text), token)
                                  : searchtext::oneEditApartSequences(
                                        searchtext::characters(*word.text),
                                        asciiToken ? searchtext::characters(token) : tokenCharacters);
            if (near) {
                result.push_back(*word.text);
            }
        }
    }
    return result;
}

size_t SearchVocabulary::memoryBytes() const
{
    size_t bytes = m_words.capacity() * sizeof(Entry) + m_freeIds.capacity() * sizeof(uint32_t);
    for (const auto& [text, id] : m_ids) {
        bytes += sizeof(text) + sizeof(id) + 2 * sizeof(void*) + (text.size() > 15 ? text.capacity() + 1 : 0);
    }
    for (const auto& bucket : m_byLength) {
        bytes += bucket.capacity() * sizeof(uint32_t);
    }
    return bytes;
}

} // namespace quorvel
