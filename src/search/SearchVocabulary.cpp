#include "search/SearchVocabulary.h"

#include "search/OpenAddressing.h"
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

uint32_t hashOf(std::string_view word)
{
    return static_cast<uint32_t>(std::hash<std::string_view>()(word));
}

} // namespace

size_t SearchVocabulary::Shard::placeOf(std::string_view word, uint32_t hash) const
{
    const size_t mask = table.size() - 1;
    for (size_t place = hash & mask;; place = (place + 1) & mask) {
        const uint32_t held = table[place];
        if (held == 0) {
            return place;
        }
        const Entry& entry = words[held - 1];
        if (entry.hash == hash && textOf(entry) == word) {
            return place;
        }
    }
}

void SearchVocabulary::Shard::grow()
{
    // Kept at most half full, so that a probe ends after a place or two.
    openaddressing::grow(table, 64, [this](uint32_t held) { return words[held - 1].hash; });
}

void SearchVocabulary::Shard::erasePlace(size_t place)
{
    openaddressing::erasePlace(table, place, [this](uint32_t held) { return words[held - 1].hash; });
    --tableCount;
}

void SearchVocabulary::Shard::compactTexts()
{
    std::string kept;
    kept.reserve(texts.size() - garbage);
    for (Entry& word : words) {
        if (word.refs == 0) {
            continue;
        }
        const std::string_view text = textOf(word);
        word.offset = static_cast<uint32_t>(kept.size());
        kept.append(text);
    }
    texts.swap(kept);
    garbage = 0;
}

uint32_t SearchVocabulary::Shard::intern(std::string_view word, size_t length)
{
    if ((tableCount + 1) * 2 > table.size()) {
        grow();
    }
    const uint32_t hash = hashOf(word);
    const size_t place = placeOf(word, hash);
    if (table[place] != 0) {
        return table[place] - 1;
    }
    if (texts.size() + word.size() > UINT32_MAX) {
        throw std::length_error("search vocabulary is full");
    }
    uint32_t id = 0;
    if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        if (words.size() >= UINT32_MAX - 1) {
            throw std::length_error("search vocabulary is full");
        }
        id = static_cast<uint32_t>(words.size());
        words.emplace_back();
    }
    std::vector<uint32_t>& bucket = byLength[length];
    words[id] = Entry{static_cast<uint32_t>(texts.size()),
                      static_cast<uint32_t>(word.size()),
                      hash,
                      0,
                      static_cast<uint32_t>(bucket.size()),
                      static_cast<uint8_t>(length),
                      searchtext::isAscii(word)};
    texts.append(word);
    table[place] = id + 1;
    ++tableCount;
    bucket.push_back(id);
    return id;
}

void SearchVocabulary::Shard::add(const Word& word)
{
    ++words[intern(word.text, word.length)].refs;
}

void SearchVocabulary::Shard::release(std::string_view text)
{
    if (table.empty()) {
        return;
    }
    const size_t place = placeOf(text, hashOf(text));
    if (table[place] == 0) {
        return;
    }
    const uint32_t id = table[place] - 1;
    Entry& word = words[id];
    if (--word.refs > 0) {
        return;
    }
    std::vector<uint32_t>& bucket = byLength[word.length];
    const uint32_t moved = bucket.back();
    bucket[word.bucketPosition] = moved;
    words[moved].bucketPosition = word.bucketPosition;
    bucket.pop_back();
    erasePlace(place);
    garbage += word.bytes;
    word = Entry{};
    freeIds.push_back(id);
    // Rewriting the kept words costs no more than the garbage they leave behind.
    if (garbage > 4096 && garbage * 2 > texts.size()) {
        compactTexts();
    }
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

size_t SearchVocabulary::heapBytes() const
{
    size_t bytes = 0;
    for (const Shard& shard : m_shards) {
        bytes += shard.texts.capacity() + shard.words.capacity() * sizeof(Entry) +
                 (shard.table.capacity() + shard.freeIds.capacity()) * sizeof(uint32_t);
        for (const std::vector<uint32_t>& bucket : shard.byLength) {
            bytes += bucket.capacity() * sizeof(uint32_t);
        }
    }
    return bytes;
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
                const std::string_view text = shard.textOf(word);
                const bool near = asciiToken && word.ascii
                                      ? searchtext::oneEditApartSequences(text, token)
                                      : searchtext::oneEditApartSequences(
                                            searchtext::characters(text),
                                            asciiToken ? searchtext::characters(token) : tokenCharacters);
                if (near) {
                    result.emplace_back(text);
                }
            }
        }
    }
    return result;
}

} // namespace quorvel
