#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The distinct words of every indexed entry, counted by the entries that hold them and grouped by length,
// so that a one-edit search compares each distinct word of nearby length once, not once per entry that
// holds it. Entries keep no list of their own: an entry's words are those of its folded text, split again
// when it leaves.
class SearchVocabulary {
public:
    static constexpr size_t maxWordLength = 33;

    struct Word {
        std::string_view text;
        uint8_t length = 0; // characters
    };

    // The words of a folded text: its first 32,768 characters split at every scalar that is not a letter,
    // mark or number, pieces of 1 to 33 characters, each distinct piece once. Pure, so texts are split on
    // any thread; the words point into `folded`.
    static std::vector<Word> distinctWords(std::string_view folded);

    // Counts the words of a text, as distinctWords() gave them.
    void add(const std::vector<Word>& words);

    // Gives back the words of a folded text that was added before.
    void release(std::string_view folded);

    // Every word that is one edit apart from `token` (of `length` characters); `poll` runs before every
    // comparison and may throw to stop.
    std::vector<std::string> oneEditNeighbours(std::string_view token, size_t length,
                                               const std::function<void()>& poll) const;

    size_t size() const { return m_ids.size(); }
    size_t memoryBytes() const;

private:
    struct Entry {
        const std::string* text = nullptr;
        uint32_t refs = 0;
        uint32_t bucketPosition = 0;
        uint8_t length = 0;
        bool ascii = false;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    uint32_t intern(std::string_view word, size_t length);

    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> m_ids;
    std::vector<Entry> m_words;
    std::vector<uint32_t> m_freeIds;
    std::array<std::vector<uint32_t>, maxWordLength + 1> m_byLength;
};

} // namespace quorvel
