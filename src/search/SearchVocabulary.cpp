#include "search/SearchVocabulary.h"

#include "search/ParallelChunks.h"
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

uint8_t shardOf(std::string_view word)
{
    // The high bits: the table of a shard places its words by the low ones.
    return static_cast<uint8_t>((std::hash<std::string_view>()(word) >> 56) % SearchVocabulary::shardCount);
}

} // namespace

uint32_t SearchVocabulary::Shard::intern(std::string_view word, size_t length)
{
    if (auto found = ids.find(word); found != ids.end()) {
        return found->second;
    }
    uint32_t id = 0;
    if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        if (words.size() >= UINT32_MAX) {
            throw std::length_error("search vocabulary is full");
        }
        id = static_cast<uint32_t>(words.size());
        words.emplace_back();
    }
    auto [it, inserted] = ids.emplace(std::string(word), id);
    std::vector<uint32_t>& bucket = byLength[length];
    words[id] = Entry{&it->first, 0, static_cast<uint32_t>(bucket.size()), static_cast<uint8_t>(length),
                      searchtext::isAscii(word)};
    bucket.push_back(id);
    return id;
}

void SearchVocabulary::Shard::add(const Word& word)
{
    ++words[intern(word.text, word.length)].refs;
}

void SearchVocabulary::Shard::release(std::string_view text)
{
    const auto found = ids.find(text);
    if (found == ids.end()) {
        return;
    }
    const uint32_t id = found->second;
    Entry& word = words[id];
    if (--word.refs > 0) {
        return;
    }
    std::vector<uint32_t>& bucket = byLength[word.length];
    const uint32_t moved = bucket.back();
    bucket[word.bucketPosition] = moved;
    words[moved].bucketPosition = word.bucketPosition;
    bucket.pop_back();
    // Erase through the iterator: the key the word points at lives in the node being erased.
    ids.erase(found);
    word = Entry{};
    freeIds.push_back(id);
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
            words.push_back(Word{piece, static_cast<uint8_t>(length), shardOf(piece)});
        }
    }
    return words;
}

void SearchVocabulary::add(const std::vector<Word>& words)
{
    for (const Word& word : words) {
        m_shards[word.shard].add(word);
    }
}

void SearchVocabulary::addAll(const std::vector<const std::vector<Word>*>& texts)
{
    size_t total = 0;
    for (const std::vector<Word>* words : texts) {
        total += words->size();
    }
    // Each thread counts the words of its own shards, so no two touch one table.
    inParallelChunks(shardCount, 1, total >= 16384 ? 1 : shardCount, [&](size_t begin, size_t end) {
        for (size_t shard = begin; shard < end; ++shard) {
            for (const std::vector<Word>* words : texts) {
                for (const Word& word : *words) {
                    if (word.shard == shard) {
                        m_shards[shard].add(word);
                    }
                }
            }
        }
    });
}

void SearchVocabulary::release(std::string_view folded)
{
    for (const Word& known : distinctWords(folded)) {
        m_shards[known.shard].release(known.text);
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
        for (const Shard& shard : m_shards) {
            for (uint32_t id : shard.byLength[wordLength]) {
                poll();
                const Entry& word = shard.words[id];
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
    }
    return result;
}

} // namespace quorvel
