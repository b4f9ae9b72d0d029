#pragma once

#include "search/KeySlots.h"
#include "search/QueryToken.h"
#include "search/RawArena.h"
#include "search/SearchDocument.h"
#include "search/SearchDocumentSource.h"
#include "search/SearchMatches.h"
#include "search/SearchQuery.h"
#include "search/SearchVocabulary.h"
#include "search/SlotKeys.h"
#include "search/TrigramPostings.h"
#include "search/TrigramSignature.h"

#include <QHash>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The search index without its executor: byte-trigram postings within a budget, a fallback set for what
// does not fit, prepared entries in display order and the query language. The owner serialises calls; a
// large replacement works out its documents on threads of its own meanwhile. `CancelCheck` runs at every
// cancellation point, always on the calling thread, and throws to stop the operation.
class TrigramIndexCore : private SlotKeys {
public:
    using CancelCheck = std::function<void()>;
    static constexpr int64_t defaultPostingLimit = 1'000'000;
    static constexpr size_t distinctCodeLimit = 1024;

    explicit TrigramIndexCore(int64_t postingLimit = defaultPostingLimit);

    // Makes the index hold exactly `documents` (new and changed ones prepared again) unless `revision` equals
    // that of the last completed replacement. A throw from `check` leaves the work done so far in place and
    // the revision and display order as they were.
    void replace(const std::vector<SearchDocument>& documents, std::optional<uint64_t> revision,
                 const CancelCheck& check);
    // The same for documents that `documents` makes as they are prepared.
    void replace(const SearchDocumentSource& documents, std::optional<uint64_t> revision,
                 const CancelCheck& check);

    // Brings in these documents (new keys added, held keys replaced when they differ) and moves each into
    // its place in the display order, without looking at the other entries: the work is that of the given
    // documents alone. Leaves no revision, so the next replacement runs.
    void upsert(const std::vector<SearchDocument>& documents, const CancelCheck& check);
    // Takes out the entries of these keys (unknown keys are skipped), each from its place in the order.
    void remove(const QStringList& keys, const CancelCheck& check);

    // Keys of the matching entries in display order; a one-edit pass runs only when nothing matches strictly.
    SearchMatches matches(const SearchQuery& query, double now, const CancelCheck& check);
    // The same keys as strings.
    QStringList search(const SearchQuery& query, double now, const CancelCheck& check);

    int64_t preparations() const { return m_preparations; }
    void setPreparations(int64_t value) { m_preparations = value; }

    // Read-only views of the state, for checks of the invariants and for measurements.
    int64_t postingLimit() const { return m_postingLimit; }
    int64_t postingCount() const { return m_postingCount; }
    std::optional<uint64_t> sourceRevision() const { return m_sourceRevision; }
    size_t documentCount() const { return m_slotOfKey.size(); }
    QStringList orderedKeys() const;
    // The slot that holds `key`: a key keeps its slot while it stays, and a freed slot goes to a later key.
    std::optional<uint32_t> slotOf(const QString& key) const;
    // The posted trigram codes of an entry, sorted; nothing when it is unknown or in the fallback set.
    std::optional<std::vector<uint32_t>> gramsOf(const QString& key) const;
    // Keys of the entries in the fallback set, and of those posted under `code`; sorted.
    QStringList fallbackKeys() const;
    QStringList postingKeys(uint32_t code) const;
    size_t fallbackCount() const;
    size_t postingCodeCount() const { return m_postings.codeCount(); }

    // The heap bytes the index holds, by holder, for measurements; the allocator's own overhead is left out.
    struct MemoryUse {
        size_t postings = 0;   // the trigrams' lists of slots, and the table that finds them
        size_t entries = 0;    // what every search reads of an entry
        size_t keys = 0;       // the keys in their compact form, kept after the texts
        size_t keyTable = 0;   // the table that finds a key's slot
        size_t slotLists = 0;  // digests and the display order
        size_t texts = 0;      // the folded texts, the lengths of their parts and the shared origins
        size_t summaries = 0;  // their trigram summaries
        size_t vocabulary = 0; // the distinct words, for the one-edit rule
    };
    MemoryUse memoryUse() const;

    // Trigram codes of UTF-8 bytes (three bytes packed into the low 24 bits), sorted; nothing when more
    // than `limit` distinct codes occur. Polls `check` at every 4,096th position.
    static std::optional<std::vector<uint32_t>> trigrams(std::string_view text, size_t limit,
                                                         const CancelCheck& check);

private:
    // What every search reads of an entry, kept small and contiguous so that scans stay sequential. The
    // folded texts live in one arena: title and text joined with "\n", then "\n" and the folded recognised
    // text when there is one, followed in the arena by the length of that recognised text. Their summaries
    // live in a second arena in the same order (a short text's narrow summary, a long one's block summaries),
    // so that a scan for a word sets most entries aside reading the entries and those alone. The source,
    // category and device, which many entries share, are kept once for all of them (`Origin`); the searchable
    // text is the text with them, and a word found in them is found in every entry of theirs.
    struct Entry {
        double created = 0;
        uint64_t offset : 35 = 0; // of the indexed text in the text arena
        uint64_t group : 22 = 0;  // its kind and category
        uint64_t live : 1 = 0;
        uint64_t listed : 1 = 0; // in the display order
        uint64_t posted : 1 = 0;
        uint64_t pinned : 1 = 0;
        uint64_t incoming : 1 = 0;
        uint64_t isFile : 1 = 0;
        uint64_t withOcr : 1 = 0; // a recognised text follows the searchable part
        uint32_t length = 0;      // of the whole indexed text
        uint32_t summaryAt = 0;   // of the text's summaries in their arena
    };
    static_assert(sizeof(Entry) == 24, "an entry is read by every scan: keep it small");
    // The length of an entry's recognised text, kept after its text when it has one.
    struct PartLengths {
        size_t ocr = 0;
        size_t bytes = 0; // that it takes in the arena
        size_t text = 0;  // of the title and text, up to the recognised text
    };
    // The folded source, category and device that entries share, kept while an entry has them.
    struct Origin {
        std::string source;
        std::string category;
        std::string device;
        uint32_t entries = 0;
        size_t bytes() const { return source.size() + category.size() + device.size(); }
        std::array<const std::string*, 3> parts() const { return {&source, &category, &device}; }
        // Whether `word` stands alone, as a whole word, in the source, the category or the device.
        bool holdsWholeWord(std::string_view word) const;
    };
    // A kind, category and origin that entries share; each entry keeps the number of its group.
    struct Group {
        uint16_t kind = 0;
        uint32_t category = noCategory;
        uint32_t origin = 0;
    };
    static constexpr uint32_t noCategory = UINT32_MAX;
    static constexpr uint32_t groupLimit = uint32_t{1} << 22;
    struct SearchPlan;
    struct Prepared;

    static bool testBit(const std::vector<uint64_t>& bits, uint32_t slot)
    {
        return slot / 64 < bits.size() && ((bits[slot / 64] >> (slot % 64)) & 1u) != 0;
    }
    static void setBit(std::vector<uint64_t>& bits, uint32_t slot, bool on);

    std::string_view indexedOf(const Entry& entry) const
    {
        return std::string_view(m_arena.data() + entry.offset, entry.length);
    }
    const uint64_t* summariesOf(const Entry& entry) const { return m_summaries.data() + entry.summaryAt; }
    PartLengths partLengthsOf(const Entry& entry) const;
    // The bytes an entry takes in the text arena: its text and the lengths and key after it.
    size_t spanOf(const Entry& entry) const;
    // The compact key of a live slot, kept in the text arena after the lengths of its text's parts.
    std::string_view encodedKeyAt(uint32_t slot) const override;
    QString keyAt(uint32_t slot) const;
    const Origin& originOf(const Entry& entry) const { return m_origins[groupOf(entry).origin]; }
    // The searchable text of an entry as one: its title and text, source, category and device joined with
    // "\n".
    std::string searchableOf(const Entry& entry) const;
    // Whether `word` occurs as a whole word in the part of the searchable text after the title and text,
    // counting only the words of its first characters as the vocabulary does.
    bool originHoldsWord(const Entry& entry, size_t textLength, const std::string& word) const;

    // Where each document of a list is held (-1 for a new key) and which documents are new or changed.
    struct Listing {
        std::vector<int32_t> held;
        std::vector<size_t> changed;
    };
    Listing findListed(const SearchDocumentSource& documents);
    // The live slot of `key`, tried first at the slot `position` + `shift`; a key found by its hash elsewhere
    // sets `shift` for the keys after it. A list is entered in its order, new keys taking slots one after the
    // other, and a later list mostly holds the same keys in the same order, perhaps shifted by a few, so its
    // keys are found without hashing and without keeping the last list's order.
    int32_t heldSlot(const QString& key, size_t position, int64_t& shift) const;
    void removeMissing(const std::vector<uint64_t>& listed);
    // Works out the `changed` documents a batch at a time on several threads, then calls
    // enter(position, prepared) for each, in order.
    template <typename Enter>
    void prepareInBatches(const SearchDocumentSource& documents, const std::vector<size_t>& changed,
                          Enter enter);
    static void replayPolls(const Prepared& prepared, const CancelCheck& check);
    // Stores a prepared document in its slot (a new one when `slot` is negative); the order is the caller's.
    uint32_t enter(const SearchDocument& document, Prepared& prepared, int32_t slot);
    uint32_t allocateSlot();
    void freeSlot(uint32_t slot);
    bool unchanged(uint32_t slot, const SearchDocument& document) const;
    // Display order: newer first, then the smaller key.
    bool orderedBefore(uint32_t a, uint32_t b) const;
    void unlist(uint32_t slot);
    void list(uint32_t slot);
    void release(uint32_t slot);
    void removePostings(uint32_t slot);
    // Sends an entry to the fallback set, or marks it posted; its postings are added by addEntered().
    void post(Entry& entry, uint32_t slot, const std::optional<std::vector<uint32_t>>& codes);
    // Adds the postings and words of the documents entered since the last call, on several threads when
    // there are many.
    void addEntered();
    void postOnThreads();
    void store(Entry& entry, const Prepared& prepared);
    // The garbage of prepared documents that were not entered after all.
    void discard(const Prepared& prepared);
    void reserveFor(const SearchDocumentSource& documents, const std::vector<size_t>& changed);
    void reserveSlots(size_t capacity);
    const SearchMatches& listedKeys();
    void compactArenas();
    void computeDisplayOrder();
    // Puts the display order in sorted form again after a cancelled replacement left it behind.
    void settleOrder();
    // A key that a replacement takes out keeps its place in the display order until the order is worked
    // out again (`vacatedPlace` there): when it comes back before then, its new slot takes that place.
    void vacatePlaces(const std::vector<uint64_t>& staying);
    void reclaimPlace(uint32_t slot);

    std::optional<std::vector<uint32_t>> candidates(SearchPlan& plan, const CancelCheck& check);
    SearchMatches visit(SearchPlan& plan, bool oneEdit, const CancelCheck& check);
    bool passesFilters(const Entry& entry, const SearchPlan& plan) const;
    bool tokenMatches(const Entry& entry, uint32_t slot, size_t index, SearchPlan& plan, bool oneEdit,
                      const CancelCheck& check) const;
    // Whether the summary of a short entry admits a word of this mask anywhere; always for a long one.
    bool mayHoldAnywhere(const Entry& entry, const trigramsig::Mask& mask) const;
    bool holdsWord(const Entry& entry, size_t from, size_t to, const std::string& word,
                   const trigramsig::Mask& mask) const;
    // The union of the word tokens' masks, folded onto each width: what an entry's narrow summary must hold
    // for the strict pass to find every word in it. Nothing when no token has trigrams.
    static std::optional<trigramsig::Folds> strictFilter(const SearchPlan& plan);
    // Which origins hold each word token, and whether any does.
    void findInOrigins(SearchPlan& plan) const;
    // The one-edit neighbours of token `index` in the vocabulary, and the origins where each stands alone.
    void findNeighbours(SearchPlan& plan, size_t index, const CancelCheck& check) const;
    uint16_t kindId(const QString& kind);
    uint32_t categoryId(const std::optional<QString>& categoryID);
    uint32_t groupId(const SearchDocument& document, const Prepared& prepared);
    uint32_t originId(const Prepared& prepared);
    // An entry leaves its origin, which goes with the last of them (its number then serves a later origin).
    void leaveOrigin(uint32_t origin);
    const Group& groupOf(const Entry& entry) const { return m_groups[entry.group]; }

    TrigramPostings m_postings;
    std::vector<uint64_t> m_fallback; // bit per slot
    int64_t m_postingCount = 0;
    int64_t m_postingLimit;
    std::vector<Entry> m_entries;         // by slot
    std::vector<uint64_t> m_fingerprints; // by slot: of the documents as given, to tell what changed
    RawArena<char> m_arena;               // folded texts
    RawArena<uint64_t> m_summaries;       // the folded texts' summaries
    size_t m_arenaGarbage = 0;            // bytes of texts no entry uses any more
    size_t m_summaryGarbage = 0;          // words of such summaries
    QHash<QString, uint16_t> m_kindIds;   // composed kinds
    std::vector<std::string> m_foldedKinds;
    QHash<QString, uint32_t> m_categoryIds; // composed category ids; groups keep the number
    std::vector<Group> m_groups;
    std::unordered_map<std::string, uint32_t> m_groupIds; // by kind, category and origin
    std::vector<Origin> m_origins;
    std::unordered_map<std::string, uint32_t> m_originIds; // by the three texts, each after its length
    std::vector<uint32_t> m_freeOrigins;
    uint32_t m_lastOrigin = UINT32_MAX; // the origin and group found last
    uint32_t m_lastGroup = UINT32_MAX;
    KeySlots m_slotOfKey{*this};
    // The listed slots in display order, kept sorted in place by upsert() and remove(); a replacement
    // lists its new entries, and moves its changed ones, when it completes.
    std::vector<uint32_t> m_ordered; // may hold `vacatedPlace` while m_vacatedPlaces is not empty
    static constexpr uint32_t vacatedPlace = UINT32_MAX;
    QHash<QString, size_t> m_vacatedPlaces;     // the key that left each such place, and its position
    std::optional<SearchMatches> m_orderedKeys; // the keys of m_ordered, made when first asked for
    std::optional<uint64_t> m_sourceRevision;
    int64_t m_preparations = 0;

    SearchVocabulary m_vocabulary;
    bool m_orderDirty = false;
    std::vector<uint32_t> m_freeSlots;
    // Documents entered whose postings and words are not added yet, see addEntered().
    std::vector<const Prepared*> m_entered;
};

} // namespace quorvel
