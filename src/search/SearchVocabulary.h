#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The distinct words of every indexed entry, shared by all entries. An entry keeps its vocabulary as a
// sorted list of packed entries (word length in the top bits, word id below), so that the words of a few
// lengths are one contiguous range and a one-edit search compares each distinct word once, not once per
// entry that holds it.
class SearchVocabulary {
public:
    static constexpr unsigned lengthShift = 26;
    static constexpr uint32_t idMask = (1u << lengthShift) - 1;
    static constexpr size_t maxWordLength = 33;

    static uint32_t lengthOf(uint32_t packed) { return packed >> lengthShift; }

    // The vocabulary of a folded text: its first 32,768 characters split at every scalar that is not a
    // letter, mark or number, pieces of 1 to 33 characters, duplicates removed. Sorted packed entries.
    std::vector<uint32_t> add(std::string_view folded);

    // Gives back the words of an entry that leaves the index.
    void release(const std::vector<uint32_t>& packed);

    // Packed entries of every word that is one edit apart from `token` (of `length` characters), sorted;
    // `poll` runs before every comparison and may throw to stop.
    std::vector<uint32_t> oneEditNeighbours(std::string_view token, size_t length,
                                            const std::function<void()>& poll) const;

    size_t size() const { return m_ids.size(); }
    size_t memoryBytes() const;

private:
    struct Word {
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
    std::vector<Word> m_words;
    std::vector<uint32_t> m_freeIds;
    std::array<std::vector<uint32_t>, maxWordLength + 1> m_byLength;
};

} // namespace quorvel
