#pragma once

#include "search/QueryToken.h"
#include "search/SearchDocument.h"
#include "search/SearchQuery.h"
#include "search/SearchVocabulary.h"

#include <QHash>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The search index without its executor: byte-trigram postings within a budget, a fallback set for what
// does not fit, prepared entries in display order and the query language. Single-threaded; the owner
// serialises calls. `CancelCheck` runs at every cancellation point and throws to stop the operation.
class TrigramIndexCore {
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

    // Keys of the matching entries in display order; a one-edit pass runs only when nothing matches strictly.
    QStringList search(const SearchQuery& query, double now, const CancelCheck& check);

    int64_t preparations() const { return m_preparations; }
    void setPreparations(int64_t value) { m_preparations = value; }

    // Read-only views of the state, for checks of the invariants and for measurements.
    int64_t postingLimit() const { return m_postingLimit; }
    int64_t postingCount() const { return m_postingCount; }
    int64_t nextOrdinal() const { return m_nextOrdinal; }
    std::optional<uint64_t> sourceRevision() const { return m_sourceRevision; }
    size_t documentCount() const { return static_cast<size_t>(m_slotOfKey.size()); }
    QStringList orderedKeys() const;
    std::optional<int64_t> ordinalOf(const QString& key) const;
    // The posted trigram codes of an entry, sorted; nothing when it is unknown or in the fallback set.
    std::optional<std::vector<uint32_t>> gramsOf(const QString& key) const;
    std::vector<int64_t> fallbackOrdinals() const;
    std::vector<int64_t> postingOrdinals(uint32_t code) const;
    size_t postingCodeCount() const { return m_postings.size(); }
    size_t memoryBytes() const;

    // Trigram codes of UTF-8 bytes (three bytes packed into the low 24 bits), sorted; nothing when more
    // than `limit` distinct codes occur. Polls `check` at every 4,096th position.
    std::optional<std::vector<uint32_t>> trigrams(std::string_view text, size_t limit,
                                                  const CancelCheck& check);

private:
    // What every search reads of an entry, kept small and contiguous so that scans stay sequential.
    struct Hot {
        std::string indexed;     // folded text, "\n", folded recognised text
        uint32_t textLength = 0; // the folded text's part of `indexed`
        uint32_t rank = 0;       // position in the display order; `unlisted` when not in it
        double created = 0;
        uint16_t kind = 0;
        uint32_t category = noCategory;
        bool live = false;
        bool pinned = false;
        bool incoming = false;
        bool isFile = false;

        std::string_view text() const { return std::string_view(indexed).substr(0, textLength); }
        std::string_view ocr() const
        {
            return textLength < indexed.size() ? std::string_view(indexed).substr(textLength + 1)
                                               : std::string_view();
        }
    };
    // The rest of a prepared entry.
    struct Prepared {
        int64_t ordinal = -1;
        bool posted = false;
        uint64_t stamp = 0;
        std::vector<uint32_t> grams;
        SearchDocument raw;
        std::string keyUtf8;
        std::string source;
        std::string category;
        std::string device;
        std::vector<uint32_t> words;
        std::vector<uint32_t> ocrWords;
    };
    static constexpr uint32_t unlisted = UINT32_MAX;
    static constexpr uint32_t noCategory = UINT32_MAX;
    struct SearchPlan;

    static bool testBit(const std::vector<uint64_t>& bits, uint32_t slot)
    {
        return slot / 64 < bits.size() && ((bits[slot / 64] >> (slot % 64)) & 1u) != 0;
    }
    static void setBit(std::vector<uint64_t>& bits, uint32_t slot, bool on);

    std::vector<int32_t> stampListedSlots(const std::vector<SearchDocument>& documents);
    void removeMissing();
    void prepare(const SearchDocument& document, int32_t slot, const CancelCheck& check);
    uint32_t allocateSlot(const QString& key);
    void removePostings(Prepared& record);
    void post(Prepared& record, uint32_t slot, std::optional<std::vector<uint32_t>> codes);
    void computeDisplayOrder();

    std::optional<std::vector<uint32_t>> candidates(SearchPlan& plan, const CancelCheck& check);
    QStringList visit(SearchPlan& plan, bool oneEdit, const CancelCheck& check);
    bool passesFilters(const Hot& hot, const SearchPlan& plan) const;
    bool tokenMatches(const Hot& hot, uint32_t slot, size_t index, SearchPlan& plan, bool oneEdit,
                      const CancelCheck& check) const;
    uint16_t kindId(const QString& kind);
    uint32_t categoryId(const std::optional<QString>& categoryID);
    void release(uint32_t slot);

    std::unordered_map<uint32_t, std::vector<uint32_t>> m_postings; // code → sorted slots
    std::vector<uint64_t> m_fallback;                               // bit per slot
    int64_t m_nextOrdinal = 0;
    int64_t m_postingCount = 0;
    int64_t m_postingLimit;
    std::vector<Prepared> m_slots;
    std::vector<Hot> m_hot;
    QHash<QString, uint16_t> m_kindIds;
    std::vector<std::string> m_foldedKinds;
    QHash<QString, uint32_t> m_categoryIds; // composed category ids; entries keep the number
    QHash<QString, uint32_t> m_slotOfKey;
    std::vector<uint32_t> m_ordered;
    QStringList m_orderedKeys; // the keys of m_ordered, for handing out results in order
    std::optional<uint64_t> m_sourceRevision;
    int64_t m_preparations = 0;

    SearchVocabulary m_vocabulary;
    bool m_orderDirty = false;
    uint64_t m_stamp = 0;
    std::vector<uint32_t> m_freeSlots;
    // Slots of keys removed since the display order was last computed: they may still be listed in it, so
    // they are not handed to other keys until it is computed again; the same key coming back takes its slot.
    QHash<QString, uint32_t> m_removedSlots;
    std::vector<uint64_t> m_seenCodes; // one bit per 24-bit code, cleared after every extraction
    std::string m_scratch;
};

} // namespace quorvel
