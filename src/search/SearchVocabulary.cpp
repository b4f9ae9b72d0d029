/*
 * Counts how many texts hold each distinct word and finds the known words within one edit of a
 * token. distinctWords() splits and hashes a text, add() or addAll() passes each word to the shard
 * its hash picks, and release() splits the same text again to take the counts back. A shard stores
 * each word's bytes once, finds them by a hash table and lists the ids by length, which are the
 * lists oneEditNeighbours() walks. Words are views, so their text has to live until the add
 * returns. No member takes a lock.
 */
#include "search/SearchVocabulary.h"

#include "runtime/OpenAddressing.h"
#include "search/ParallelChunks.h"
#include "search/SearchText.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace quorvel {

namespace {

// A word holds only letters, marks and numbers, so an ASCII word has one character per byte.
size_t wordLength(std::string_view word, bool ascii)
{
    return ascii ? word.size() : searchtext::graphemeCount(word);
}

uint8_t shardOf(uint64_t hash)
{
    // The high bits: the table of a shard places its words by the low ones.
    return static_cast<uint8_t>((hash >> 56) % SearchVocabulary::shardCount);
}

// Keeps the first of each run of equal pieces, told apart by their hashes first: a table of the pieces seen,
// one per thread and emptied after use, instead of a sort that compares the bytes of long texts' words.
void keepDistinct(std::vector<std::string_view>& pieces, std::vector<uint64_t>& hashes)
{
    thread_local std::vector<uint32_t> table;
    size_t size = 16;
    // At least half of the places stay empty, so each probe ends. Nine pieces give 32 places,
    // since 16 is below 18.
    while (size < pieces.size() * 2) {
        size *= 2;
    }
    // The table must be all zeros on entry, which the clearing at the end ensures for the next
    // call. One left larger by an earlier text is used only up to `size`, through the mask.
    if (table.size() < size) {
        table.assign(size, 0);
    }
    const size_t mask = size - 1;
    std::vector<size_t> used;
    used.reserve(pieces.size());
    size_t kept = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        size_t place = hashes[i] & mask;
        bool seen = false;
        for (; table[place] != 0; place = (place + 1) & mask) {
            const size_t held = table[place] - 1;
            if (hashes[held] == hashes[i] && pieces[held] == pieces[i]) {
                seen = true;
                break;
            }
        }
        if (seen) {
            continue;
        }
        // `kept` never passes `i`, so packing the pieces forward overwrites none that is still to
        // be read.
        pieces[kept] = pieces[i];
        hashes[kept] = hashes[i];
        table[place] = static_cast<uint32_t>(kept + 1);
        used.push_back(place);
        ++kept;
    }
    // Clearing just the places used costs as much as this text has distinct pieces, however large
    // the table has grown.
    for (const size_t place : used) {
        table[place] = 0;
    }
    pieces.resize(kept);
    hashes.resize(kept);
}

} // namespace

// Needs a table whose size is a power of two and which has an empty place, or the probe would not
// end. intern() grows the table first, and release() turns back on an empty one.
size_t SearchVocabulary::Shard::placeOf(std::string_view word, uint32_t hash) const
{
    const size_t mask = table.size() - 1;
    for (size_t place = hash & mask;; place = (place + 1) & mask) {
        const uint32_t held = table[place];
        if (held == 0) {
            return place;
        }
        const Entry& entry = words[held - 1];
        if (entry.bytes == word.size() && textOf(entry) == word) {
            return place;
        }
    }
}

// `held` is a table value, the id + 1. The cut to 32 bits has to match the one intern() and
// release() make, or a word would be sought from another place than the one it was put in.
uint32_t SearchVocabulary::Shard::homeOf(uint32_t held) const
{
    return static_cast<uint32_t>(std::hash<std::string_view>()(textOf(words[held - 1])));
}

void SearchVocabulary::Shard::grow()
{
    // Kept at most half full, so that a probe ends after a place or two.
    openaddressing::grow(table, 64, [this](uint32_t held) { return homeOf(held); });
}

void SearchVocabulary::Shard::erasePlace(size_t place)
{
    openaddressing::erasePlace(table, place, [this](uint32_t held) { return homeOf(held); });
    --tableCount;
}

void SearchVocabulary::Shard::compactTexts()
{
    std::string kept;
    kept.reserve(texts.size() - garbage);
    for (Entry& word : words) {
        // A count of zero marks an id that waits in `freeIds` and has no text.
        if (word.refs == 0) {
            continue;
        }
        // The view is taken before the offset changes, because textOf() reads the old offset in
        // the old buffer.
        const std::string_view text = textOf(word);
        word.offset = static_cast<uint32_t>(kept.size());
        kept.append(text);
    }
    texts.swap(kept);
    garbage = 0;
}

uint32_t SearchVocabulary::Shard::intern(const Word& word)
{
    // Grows before the probe, since growing moves words and would make a place found earlier
    // stale. An empty table also passes this test, so the first word creates it. With 64 places,
    // the call that finds 32 words grows it.
    if ((tableCount + 1) * 2 > table.size()) {
        grow();
    }
    const auto hash = static_cast<uint32_t>(word.hash);
    const size_t place = placeOf(word.text, hash);
    if (table[place] != 0) {
        return table[place] - 1;
    }
    if (texts.size() + word.text.size() > UINT32_MAX) {
        throw std::length_error("search vocabulary is full");
    }
    uint32_t id = 0;
    // Ids of released words are used again before the list gets longer.
    if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        // The table holds id + 1, which must not wrap to 0, the mark of an empty place.
        if (words.size() >= UINT32_MAX - 1) {
            throw std::length_error("search vocabulary is full");
        }
        id = static_cast<uint32_t>(words.size());
        words.emplace_back();
    }
    std::vector<uint32_t>& bucket = byLength[word.length];
    // The count starts at zero and add() raises it at once. Texts are compacted from release()
    // alone, so the new word cannot be taken for a free one in between.
    words[id] = Entry{static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(word.text.size()), 0,
                      static_cast<uint32_t>(bucket.size())};
    texts.append(word.text);
    table[place] = id + 1;
    ++tableCount;
    bucket.push_back(id);
    return id;
}

void SearchVocabulary::Shard::add(const Word& word, uint32_t texts)
{
    words[intern(word)].refs += texts;
}

void SearchVocabulary::Tally::add(const std::vector<Word>& words)
{
    // Kept at most half full.
    const size_t needed = std::bit_ceil(std::max<size_t>(64, (count + words.size()) * 2));
    if (table.size() < needed) {
        openaddressing::grow(table, needed, [this](uint32_t held) { return counted(held).word.hash; });
    }
    const size_t mask = table.size() - 1;
    for (const Word& word : words) {
        size_t place = word.hash & mask;
        for (; table[place] != 0; place = (place + 1) & mask) {
            Counted& held = counted(table[place]);
            if (held.word.hash == word.hash && held.word.text == word.text) {
                break;
            }
        }
        if (table[place] != 0) {
            // The words of one text are distinct, so a hit means another text that holds the word.
            ++counted(table[place]).texts;
            continue;
        }
        std::vector<Counted>& shard = byShard[word.shard];
        // Has to come before the push, while the list's size is still the new word's position.
        // Position 3 in shard 5 is stored as 3 * 16 + 5 + 1 = 54, and counted() gets 5 and 3 back
        // from 53.
        table[place] = static_cast<uint32_t>((shard.size() * shardCount + word.shard) + 1);
        shard.push_back(Counted{word, 1});
        ++count;
    }
}

void SearchVocabulary::Shard::release(const Word& released)
{
    if (table.empty()) {
        return;
    }
    const size_t place = placeOf(released.text, static_cast<uint32_t>(released.hash));
    // A word the shard does not know is passed over.
    if (table[place] == 0) {
        return;
    }
    const uint32_t id = table[place] - 1;
    Entry& word = words[id];
    if (--word.refs > 0) {
        return;
    }
    // The last id of the bucket fills the gap, so removal needs no search: taking 4 out of [4, 9,
    // 2] leaves [2, 9], and 2 gets position 0. The order in a bucket thus changes with releases.
    // When the word is itself the last, it is written onto itself and then popped.
    std::vector<uint32_t>& bucket = byLength[released.length];
    const uint32_t moved = bucket.back();
    bucket[word.bucketPosition] = moved;
    words[moved].bucketPosition = word.bucketPosition;
    bucket.pop_back();
    erasePlace(place);
    // Read before the entry is cleared, which resets its byte count and leaves the zero count that
    // compactTexts() skips.
    garbage += word.bytes;
    word = Entry{};
    freeIds.push_back(id);
    // Rewriting the kept words costs no more than the garbage they leave behind.
    if (garbage > 4096 && garbage * 2 > texts.size()) {
        // With 10,000 bytes of text this runs at 5,001 bytes of garbage and copies the 4,999 still
        // in use.
        compactTexts();
    }
}

std::vector<SearchVocabulary::Word> SearchVocabulary::distinctWords(std::string_view folded)
{
    std::vector<std::string_view> pieces = searchtext::splitWords(folded);
    std::vector<uint64_t> hashes(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        // homeOf() hashes the stored bytes the same way; a change of hash has to be made in both
        // places.
        hashes[i] = std::hash<std::string_view>()(pieces[i]);
    }
    keepDistinct(pieces, hashes);
    std::vector<Word> words;
    words.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const bool ascii = searchtext::isAscii(piece);
        // Long ASCII pieces need no counting. Other pieces do, since 20 Cyrillic letters take 40
        // bytes and are still short enough.
        if (ascii && piece.size() > maxWordLength) {
            continue;
        }
        const size_t length = wordLength(piece, ascii);
        if (length <= maxWordLength) {
            words.push_back(Word{piece, hashes[i], static_cast<uint8_t>(length), shardOf(hashes[i])});
        }
    }
    return words;
}

void SearchVocabulary::add(const std::vector<Word>& words)
{
    for (const Word& word : words) {
        m_shards[word.shard].add(word, 1);
    }
}

void SearchVocabulary::addAll(const std::vector<const std::vector<Word>*>& texts)
{
    // Words decide, not texts: a few long texts can be worth the threads, and many short ones may
    // not be.
    size_t total = 0;
    for (const std::vector<Word>* words : texts) {
        total += words->size();
    }
    if (total < 16384) {
        for (const std::vector<Word>* words : texts) {
            add(*words);
        }
        return;
    }
    // Most words of a large batch are a few common ones: each run of texts is tallied on a thread of its
    // own, and each thread then adds the tallies of its own shards, run after run, so that no two threads
    // touch one table and every shard takes in its new words in the order the texts bring them.
    const size_t runs = (texts.size() + tallyRun - 1) / tallyRun;
    // Made at full size beforehand, so that each thread fills elements of its own and the vector
    // never moves. With 1,100 texts there are three runs, the last of 76.
    std::vector<Tally> tallies(runs);
    inParallelChunks(runs, 1, 2, [&](size_t begin, size_t end) {
        for (size_t run = begin; run < end; ++run) {
            const size_t last = std::min(texts.size(), (run + 1) * tallyRun);
            for (size_t text = run * tallyRun; text < last; ++text) {
                tallies[run].add(*texts[text]);
            }
        }
    });
    inParallelChunks(shardCount, 1, 1, [&](size_t begin, size_t end) {
        for (size_t shard = begin; shard < end; ++shard) {
            for (const Tally& tally : tallies) {
                for (const Tally::Counted& counted : tally.byShard[shard]) {
                    // A word met in several runs is added once for each, and the counts sum up:
                    // 300 texts in one run and 200 in another give 500.
                    m_shards[shard].add(counted.word, counted.texts);
                }
            }
        }
    });
}

void SearchVocabulary::release(std::string_view folded)
{
    // Splitting gives the same words as when the text was added, so the counts match only if
    // `folded` is exactly that text.
    for (const Word& known : distinctWords(folded)) {
        m_shards[known.shard].release(known);
    }
}

size_t SearchVocabulary::heapBytes() const
{
    size_t bytes = 0;
    for (const Shard& shard : m_shards) {
        // Capacities, not sizes, because spare room takes up heap too.
        bytes += shard.texts.capacity() + shard.words.capacity() * sizeof(Entry) +
                 (shard.table.capacity() + shard.freeIds.capacity()) * sizeof(uint32_t);
        for (const std::vector<uint32_t>& bucket : shard.byLength) {
            bytes += bucket.capacity() * sizeof(uint32_t);
        }
    }
    return bytes;
}

// Returns words by rising length and then by shard, each once. The token itself is among them when
// it is known, because equal sequences pass the comparison too.
std::vector<std::string> SearchVocabulary::oneEditNeighbours(std::string_view token, size_t length,
                                                             const std::function<void()>& poll) const
{
    std::vector<std::string> result;
    const bool asciiToken = searchtext::isAscii(token);
    std::vector<std::string> tokenCharacters;
    if (!asciiToken) {
        tokenCharacters = searchtext::characters(token);
    }
    // One edit changes the length by at most one: a token of 5 characters is compared with words
    // of 4 to 6. At 35 characters or more no bucket is near enough and the result is empty.
    const size_t lowest = length > 0 ? length - 1 : 0;
    for (size_t wordLength = lowest; wordLength <= std::min(length + 1, maxWordLength); ++wordLength) {
        for (const Shard& shard : m_shards) {
            for (uint32_t id : shard.byLength[wordLength]) {
                // When this throws, just the local result is lost.
                poll();
                const Entry& word = shard.words[id];
                const std::string_view text = shard.textOf(word);
                const bool asciiWord = word.bytes == wordLength;
                // Bytes serve only when both sides are ASCII. "kπ" and "kp" are one replacement
                // apart as characters, but three bytes against two would not pass as one edit.
                const bool near = asciiToken && asciiWord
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
