#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The distinct words of every indexed entry, counted by the entries that hold them and grouped by length,
// so that a one-edit search compares each distinct word of nearby length once, not once per entry that
// holds it. Entries keep no list of their own: an entry's words are those of its folded text, split again
// when it leaves. The table is split by the words' hashes into shards of their own, so that the words of a
// large batch of entries are counted on several threads at once.
class SearchVocabulary {
public:
    static constexpr size_t maxWordLength = 33;
    static constexpr size_t shardCount = 16;
    // The texts of a large batch are tallied in runs of this many, each on one thread.
    static constexpr size_t tallyRun = 512;

    struct Word {
        std::string_view text;
        uint64_t hash =
            0; // of the text, worked out once: its high bits pick the shard, the low ones the place
        uint8_t length = 0; // characters
        uint8_t shard = 0;
    };

    // The words of a folded text: its first 32,768 characters split at every scalar that is not a letter,
    // mark or number, pieces of 1 to 33 characters, each distinct piece once. Pure, so texts are split on
    // any thread; the words point into `folded`.
    static std::vector<Word> distinctWords(std::string_view folded);

    // Counts the words of a text, as distinctWords() gave them.
    void add(const std::vector<Word>& words);
    // Counts the words of several texts, as add() of each in turn would, on several threads when there are
    // many.
    void addAll(const std::vector<const std::vector<Word>*>& texts);

    // Gives back the words of a folded text that was added before.
    void release(std::string_view folded);

    // Every word that is one edit apart from `token` (of `length` characters); `poll` runs before every
    // comparison and may throw to stop.
    // Heap bytes the vocabulary holds, for measurements.
    size_t heapBytes() const;

    std::vector<std::string> oneEditNeighbours(std::string_view token, size_t length,
                                               const std::function<void()>& poll) const;

private:
    // A word's bytes live in its shard's text buffer; the shard's table finds a word by its bytes. Its
    // length in characters is that of the bucket that lists it, and it is ASCII when that length is its
    // number of bytes (any other scalar takes two bytes or more), so neither is held. Nor is its hash: the
    // table works it out again from the bytes when it grows or closes a gap.
    struct Entry {
        uint32_t offset = 0; // in the shard's text buffer
        uint32_t bytes = 0;
        uint32_t refs = 0;
        uint32_t bucketPosition = 0;
    };

    struct Shard {
        std::string texts;
        std::vector<Entry> words;
        std::vector<uint32_t> table; // open addressing: a word's id + 1, or 0 for an empty place
        size_t tableCount = 0;
        size_t garbage = 0; // bytes of `texts` that released words left behind
        std::vector<uint32_t> freeIds;
        std::array<std::vector<uint32_t>, maxWordLength + 1> byLength;

        std::string_view textOf(const Entry& word) const { return {texts.data() + word.offset, word.bytes}; }
        // The bits of the word's hash that place it in the table.
        uint32_t homeOf(uint32_t held) const;
        // The table place of `word`, or of the empty place where it would go.
        size_t placeOf(std::string_view word, uint32_t hash) const;
        void grow();
        void erasePlace(size_t place);
        void compactTexts();
        uint32_t intern(const Word& word);
        void add(const Word& word, uint32_t texts);
        void release(const Word& word);
    };

    // The distinct words of a run of texts, by shard in the order the texts bring them, each with the
    // number of texts that hold it.
    struct Tally {
        struct Counted {
            Word word;
            uint32_t texts = 0;
        };
        std::array<std::vector<Counted>, shardCount> byShard;
        // Open addressing: a word's position in its shard's list * shardCount + its shard, + 1.
        std::vector<uint32_t> table;
        size_t count = 0;

        Counted& counted(uint32_t held) { return byShard[(held - 1) % shardCount][(held - 1) / shardCount]; }
        void add(const std::vector<Word>& words);
    };

    std::array<Shard, shardCount> m_shards;
};

} // namespace quorvel
