#include "search/TrigramIndexCore.h"

#include "search/SearchText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

namespace quorvel {

using searchtext::containsBytes;
using searchtext::foldUtf8;

namespace {

constexpr size_t pollInterval = 4096;

// Later documents are newer when their time is greater; a time that is not a number sorts as the oldest so
// that the order stays total.
double orderTime(double created)
{
    return std::isnan(created) ? -INFINITY : created;
}

bool containsPacked(const std::vector<uint32_t>& words, const std::vector<uint32_t>& wanted)
{
    for (uint32_t entry : wanted) {
        if (std::binary_search(words.begin(), words.end(), entry)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Everything one search works out once: the tokens, their dates, their narrowing and their neighbours.
struct TrigramIndexCore::SearchPlan {
    struct Token {
        QueryToken token;
        size_t length = 0;                             // characters, for the one-edit rule
        std::optional<double> date;                    // for "after" and "before"
        std::optional<std::vector<uint64_t>> possible; // slots where the strict word rules may match
        std::optional<std::vector<uint32_t>> neighbours;
        std::vector<uint64_t> strictFailed; // slots where the first pass saw the strict word rules fail
    };
    const SearchQuery& query;
    double now;
    bool anyKind;
    int kind;         // the query kind's id, -1 when no entry has it
    int64_t category; // the query category's id, -1 when no entry has it
    std::vector<Token> tokens;
    std::optional<std::vector<uint64_t>> narrowing;
};

TrigramIndexCore::TrigramIndexCore(int64_t postingLimit) : m_postingLimit(postingLimit) {}

void TrigramIndexCore::setBit(std::vector<uint64_t>& bits, uint32_t slot, bool on)
{
    if (slot / 64 >= bits.size()) {
        bits.resize(slot / 64 + 1, 0);
    }
    const uint64_t mask = uint64_t{1} << (slot % 64);
    bits[slot / 64] = on ? bits[slot / 64] | mask : bits[slot / 64] & ~mask;
}

std::optional<std::vector<uint32_t>> TrigramIndexCore::trigrams(std::string_view text, size_t limit,
                                                                const CancelCheck& check)
{
    std::vector<uint32_t> codes;
    if (text.size() < 3) {
        return codes;
    }
    if (m_seenCodes.empty()) {
        m_seenCodes.assign((size_t{1} << 24) / 64, 0);
    }
    auto clearSeen = [&] {
        for (uint32_t code : codes) {
            m_seenCodes[code / 64] = 0;
        }
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    try {
        for (size_t i = 0; i + 2 < text.size(); ++i) {
            if (i % pollInterval == 0) {
                check();
            }
            const uint32_t code = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
            uint64_t& word = m_seenCodes[code / 64];
            const uint64_t mask = uint64_t{1} << (code % 64);
            if ((word & mask) != 0) {
                continue;
            }
            word |= mask;
            codes.push_back(code);
            if (codes.size() > limit) {
                clearSeen();
                return std::nullopt;
            }
        }
    } catch (...) {
        clearSeen();
        throw;
    }
    clearSeen();
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::vector<int32_t> TrigramIndexCore::stampListedSlots(const std::vector<SearchDocument>& documents)
{
    ++m_stamp;
    std::vector<int32_t> listed(documents.size(), -1);
    for (size_t i = 0; i < documents.size(); ++i) {
        const auto found = m_slotOfKey.constFind(documents[i].key);
        if (found != m_slotOfKey.cend()) {
            listed[i] = static_cast<int32_t>(*found);
            m_slots[*found].stamp = m_stamp;
        }
    }
    return listed;
}

void TrigramIndexCore::release(uint32_t slot)
{
    Prepared& record = m_slots[slot];
    removePostings(record);
    m_vocabulary.release(record.words);
    m_vocabulary.release(record.ocrWords);
}

void TrigramIndexCore::removeMissing()
{
    for (uint32_t slot = 0; slot < m_slots.size(); ++slot) {
        Prepared& record = m_slots[slot];
        if (!m_hot[slot].live || record.stamp == m_stamp) {
            continue;
        }
        release(slot);
        m_slotOfKey.remove(record.raw.key);
        m_removedSlots.insert(record.raw.key, slot);
        record = Prepared{};
        const uint32_t rank = m_hot[slot].rank;
        m_hot[slot] = Hot{};
        m_hot[slot].rank = rank; // the key may come back into this slot before the order is computed again
        m_orderDirty = true;
    }
}

void TrigramIndexCore::removePostings(Prepared& record)
{
    const uint32_t slot = static_cast<uint32_t>(&record - m_slots.data());
    if (!record.posted) {
        setBit(m_fallback, slot, false);
        return;
    }
    for (uint32_t code : record.grams) {
        const auto found = m_postings.find(code);
        if (found == m_postings.end()) {
            continue;
        }
        std::vector<uint32_t>& set = found->second;
        const auto at = std::lower_bound(set.begin(), set.end(), slot);
        if (at != set.end() && *at == slot) {
            set.erase(at);
        }
        if (set.empty()) {
            m_postings.erase(found);
        }
    }
    m_postingCount -= static_cast<int64_t>(record.grams.size());
    record.grams.clear();
    record.posted = false;
}

uint32_t TrigramIndexCore::allocateSlot(const QString& key)
{
    if (const auto removed = m_removedSlots.constFind(key); removed != m_removedSlots.cend()) {
        const uint32_t slot = *removed;
        m_removedSlots.erase(removed);
        return slot;
    }
    if (!m_freeSlots.empty()) {
        const uint32_t slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        return slot;
    }
    m_slots.emplace_back();
    m_hot.emplace_back();
    m_hot.back().rank = unlisted;
    return static_cast<uint32_t>(m_slots.size() - 1);
}

void TrigramIndexCore::post(Prepared& record, uint32_t slot, std::optional<std::vector<uint32_t>> codes)
{
    if (!codes || m_postingCount + static_cast<int64_t>(codes->size()) > m_postingLimit) {
        record.posted = false;
        setBit(m_fallback, slot, true);
        return;
    }
    for (uint32_t code : *codes) {
        std::vector<uint32_t>& set = m_postings[code];
        if (set.empty() || set.back() < slot) {
            set.push_back(slot);
        } else {
            set.insert(std::lower_bound(set.begin(), set.end(), slot), slot);
        }
    }
    m_postingCount += static_cast<int64_t>(codes->size());
    record.grams = std::move(*codes);
    record.posted = true;
}

uint16_t TrigramIndexCore::kindId(const QString& kind)
{
    // Keyed by the composed form, so that canonically equivalent kinds share one id.
    const QString composed = kind.normalized(QString::NormalizationForm_C);
    if (const auto found = m_kindIds.constFind(composed); found != m_kindIds.cend()) {
        return *found;
    }
    const auto id = static_cast<uint16_t>(m_foldedKinds.size());
    if (m_foldedKinds.size() >= UINT16_MAX) {
        throw std::length_error("too many entry kinds");
    }
    m_kindIds.insert(composed, id);
    m_foldedKinds.push_back(foldUtf8(kind));
    return id;
}

uint32_t TrigramIndexCore::categoryId(const std::optional<QString>& categoryID)
{
    if (!categoryID) {
        return noCategory;
    }
    const QString composed = categoryID->normalized(QString::NormalizationForm_C);
    if (const auto found = m_categoryIds.constFind(composed); found != m_categoryIds.cend()) {
        return *found;
    }
    const auto id = static_cast<uint32_t>(m_categoryIds.size());
    m_categoryIds.insert(composed, id);
    return id;
}

void TrigramIndexCore::prepare(const SearchDocument& document, int32_t slot, const CancelCheck& check)
{
    const int64_t ordinal = slot >= 0 ? m_slots[static_cast<size_t>(slot)].ordinal : m_nextOrdinal++;
    std::string source = foldUtf8(document.source);
    std::string category = foldUtf8(document.category);
    std::string device = foldUtf8(document.device);
    const std::string body = foldUtf8(document.text);
    std::string indexed = foldUtf8(document.title);
    for (const std::string_view part : {std::string_view(body), std::string_view(source),
                                        std::string_view(category), std::string_view(device)}) {
        indexed += '\n';
        indexed += part;
    }
    const auto textLength = static_cast<uint32_t>(indexed.size());
    indexed += '\n';
    indexed += foldUtf8(document.ocr);
    std::optional<std::vector<uint32_t>> codes = trigrams(indexed, distinctCodeLimit, check);
    check();

    if (slot >= 0) {
        release(static_cast<uint32_t>(slot));
        if (m_hot[static_cast<size_t>(slot)].created != document.created) {
            m_orderDirty = true;
        }
    } else {
        slot = static_cast<int32_t>(allocateSlot(document.key));
        m_slotOfKey.insert(document.key, static_cast<uint32_t>(slot));
        m_orderDirty = true;
    }
    Prepared& record = m_slots[static_cast<size_t>(slot)];
    Hot& hot = m_hot[static_cast<size_t>(slot)];
    post(record, static_cast<uint32_t>(slot), std::move(codes));
    record.ordinal = ordinal;
    record.stamp = m_stamp;
    record.raw = document;
    record.keyUtf8 = document.key.toStdString();
    hot.indexed = std::move(indexed);
    hot.textLength = textLength;
    record.words = m_vocabulary.add(hot.text());
    record.ocrWords = m_vocabulary.add(hot.ocr());
    record.source = std::move(source);
    record.category = std::move(category);
    record.device = std::move(device);
    hot.created = document.created;
    hot.kind = kindId(document.kind);
    hot.category = categoryId(document.categoryID);
    hot.live = true;
    hot.pinned = document.pinned;
    hot.incoming = document.incoming;
    hot.isFile = document.kind == QLatin1String("File");
    ++m_preparations;
}

void TrigramIndexCore::computeDisplayOrder()
{
    m_ordered.clear();
    for (uint32_t slot = 0; slot < m_slots.size(); ++slot) {
        m_hot[slot].rank = unlisted;
        if (m_hot[slot].live) {
            m_ordered.push_back(slot);
        }
    }
    std::sort(m_ordered.begin(), m_ordered.end(), [this](uint32_t a, uint32_t b) {
        const double leftTime = orderTime(m_hot[a].created);
        const double rightTime = orderTime(m_hot[b].created);
        if (leftTime != rightTime) {
            return leftTime > rightTime;
        }
        return m_slots[a].keyUtf8 < m_slots[b].keyUtf8;
    });
    m_orderedKeys.clear();
    m_orderedKeys.reserve(static_cast<qsizetype>(m_ordered.size()));
    for (uint32_t rank = 0; rank < m_ordered.size(); ++rank) {
        m_hot[m_ordered[rank]].rank = rank;
        m_orderedKeys.push_back(m_slots[m_ordered[rank]].raw.key);
    }
    for (uint32_t slot : m_removedSlots) {
        m_freeSlots.push_back(slot);
    }
    m_removedSlots.clear();
    m_orderDirty = false;
}

void TrigramIndexCore::replace(const std::vector<SearchDocument>& documents, std::optional<uint64_t> revision,
                               const CancelCheck& check)
{
    if (revision && m_sourceRevision && *revision == *m_sourceRevision) {
        return;
    }
    std::vector<int32_t> listed = stampListedSlots(documents);
    removeMissing();
    for (size_t i = 0; i < documents.size(); ++i) {
        check();
        const SearchDocument& document = documents[i];
        int32_t slot = listed[i];
        if (slot < 0) {
            // New when listed, unless an earlier entry of this same list brought the key in.
            const auto found = m_slotOfKey.constFind(document.key);
            slot = found != m_slotOfKey.cend() ? static_cast<int32_t>(*found) : -1;
        }
        if (slot >= 0 && m_slots[static_cast<size_t>(slot)].raw == document) {
            continue;
        }
        prepare(document, slot, check);
    }
    check();
    if (m_orderDirty) {
        computeDisplayOrder();
    }
    m_sourceRevision = revision;
}

std::optional<std::vector<uint32_t>> TrigramIndexCore::candidates(SearchPlan& plan, const CancelCheck& check)
{
    std::optional<std::vector<uint32_t>> result;
    for (SearchPlan::Token& planned : plan.tokens) {
        if (!planned.token.isWord() || planned.token.text.size() < 3) {
            continue;
        }
        const std::optional<std::vector<uint32_t>> codes =
            trigrams(planned.token.text, std::numeric_limits<size_t>::max(), check);
        static const std::vector<uint32_t> none;
        std::vector<const std::vector<uint32_t>*> sets;
        for (uint32_t code : *codes) {
            const auto found = m_postings.find(code);
            sets.push_back(found == m_postings.end() ? &none : &found->second);
        }
        std::sort(sets.begin(), sets.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
        std::vector<uint32_t> common = sets.empty() ? std::vector<uint32_t>{} : *sets.front();
        for (size_t i = 1; i < sets.size() && !common.empty(); ++i) {
            std::vector<uint32_t> next;
            std::set_intersection(common.begin(), common.end(), sets[i]->begin(), sets[i]->end(),
                                  std::back_inserter(next));
            common.swap(next);
        }
        std::vector<uint64_t> possible = m_fallback;
        for (uint32_t slot : common) {
            setBit(possible, slot, true);
        }
        planned.possible = std::move(possible);
        if (!result) {
            result = std::move(common);
        } else {
            std::vector<uint32_t> next;
            std::set_intersection(result->begin(), result->end(), common.begin(), common.end(),
                                  std::back_inserter(next));
            result->swap(next);
        }
    }
    return result;
}

bool TrigramIndexCore::passesFilters(const Hot& hot, const SearchPlan& plan) const
{
    const SearchQuery& query = plan.query;
    if (!plan.anyKind && hot.kind != plan.kind) {
        return false;
    }
    if (query.days != 0 && !(hot.created >= plan.now - static_cast<double>(query.days) * 86400.0)) {
        return false;
    }
    if (query.categoryID) {
        return plan.category >= 0 && hot.category == static_cast<uint32_t>(plan.category);
    }
    return !query.pinnedOnly || hot.pinned;
}

bool TrigramIndexCore::tokenMatches(const Hot& hot, uint32_t slot, size_t index, SearchPlan& plan,
                                    bool oneEdit, const CancelCheck& check) const
{
    using Key = QueryToken::Key;
    SearchPlan::Token& planned = plan.tokens[index];
    const QueryToken& token = planned.token;
    switch (token.key) {
    case Key::Type:
        return m_foldedKinds[hot.kind] == token.value;
    case Key::App:
        return containsBytes(m_slots[slot].source, token.value);
    case Key::Category:
        return containsBytes(m_slots[slot].category, token.value);
    case Key::Device:
        return containsBytes(m_slots[slot].device, token.value);
    case Key::To:
        return token.value == "me" && hot.incoming;
    case Key::After:
        return planned.date && hot.created >= *planned.date;
    case Key::Before:
        return planned.date && hot.created < *planned.date;
    case Key::None:
        break;
    }
    // An entry outside the token's narrowing lacks one of its trigrams, so no strict word rule can hold; nor
    // can one that the first pass already saw fail.
    const bool strictPossible = (!planned.possible || testBit(*planned.possible, slot)) &&
                                !(oneEdit && testBit(planned.strictFailed, slot));
    // A token holds no white space, so it cannot reach across the line break between text and OCR text.
    if (strictPossible &&
        containsBytes(plan.query.includeOCR ? std::string_view(hot.indexed) : hot.text(), token.text)) {
        return true;
    }
    if (!oneEdit) {
        setBit(planned.strictFailed, slot, true);
        return false;
    }
    if (hot.isFile || planned.length < 4 || planned.length > 32) {
        return false;
    }
    if (!planned.neighbours) {
        planned.neighbours = m_vocabulary.oneEditNeighbours(token.text, planned.length, check);
    }
    if (planned.neighbours->empty()) {
        return false;
    }
    const Prepared& record = m_slots[slot];
    return containsPacked(record.words, *planned.neighbours) ||
           (plan.query.includeOCR && containsPacked(record.ocrWords, *planned.neighbours));
}

QStringList TrigramIndexCore::visit(SearchPlan& plan, bool oneEdit, const CancelCheck& check)
{
    // Entries are visited in storage order, which keeps the scan sequential in memory, and the matches are
    // handed out in display order afterwards.
    std::vector<uint64_t> matchedRanks((m_ordered.size() + 63) / 64, 0);
    bool any = false;
    for (uint32_t slot = 0; slot < m_hot.size(); ++slot) {
        const Hot& hot = m_hot[slot];
        if (hot.rank == unlisted) {
            continue;
        }
        check();
        if (!hot.live || (!oneEdit && plan.narrowing && !testBit(*plan.narrowing, slot)) ||
            !passesFilters(hot, plan)) {
            continue;
        }
        bool matched = true;
        for (size_t i = 0; i < plan.tokens.size() && matched; ++i) {
            matched = tokenMatches(hot, slot, i, plan, oneEdit, check);
        }
        if (matched) {
            matchedRanks[hot.rank / 64] |= uint64_t{1} << (hot.rank % 64);
            any = true;
        }
    }
    QStringList keys;
    if (!any) {
        return keys;
    }
    for (size_t word = 0; word < matchedRanks.size(); ++word) {
        for (uint64_t bits = matchedRanks[word]; bits != 0; bits &= bits - 1) {
            keys.push_back(m_orderedKeys[static_cast<qsizetype>(word * 64 + std::countr_zero(bits))]);
        }
    }
    return keys;
}

QStringList TrigramIndexCore::search(const SearchQuery& query, double now, const CancelCheck& check)
{
    const auto kind = m_kindIds.constFind(query.kind.normalized(QString::NormalizationForm_C));
    const auto category =
        query.categoryID ? m_categoryIds.constFind(query.categoryID->normalized(QString::NormalizationForm_C))
                         : m_categoryIds.cend();
    SearchPlan plan{query,
                    now,
                    query.kind == QLatin1String("All"),
                    kind == m_kindIds.cend() ? -1 : int(*kind),
                    category == m_categoryIds.cend() ? int64_t{-1} : int64_t{*category},
                    {},
                    std::nullopt};
    std::optional<SearchDateReader> dates;
    std::map<std::string, std::optional<double>> dateTable;
    for (QueryToken& token : parseQuery(foldUtf8(query.text), QueryKeys::WithTo)) {
        SearchPlan::Token planned{std::move(token)};
        const QueryToken& parsed = planned.token;
        if (parsed.key == QueryToken::Key::After || parsed.key == QueryToken::Key::Before) {
            if (!dates) {
                dates.emplace();
            }
            auto [entry, added] = dateTable.try_emplace(parsed.text);
            if (added) {
                entry->second = dates->startOfDay(parsed.value);
            }
            planned.date = entry->second;
        } else if (parsed.isWord()) {
            planned.length = searchtext::graphemeCount(parsed.text);
        }
        plan.tokens.push_back(std::move(planned));
    }
    if (std::optional<std::vector<uint32_t>> narrowed = candidates(plan, check)) {
        std::vector<uint64_t> bits = m_fallback;
        for (uint32_t slot : *narrowed) {
            setBit(bits, slot, true);
        }
        plan.narrowing = std::move(bits);
    }
    QStringList strict = visit(plan, false, check);
    if (!strict.isEmpty()) {
        return strict;
    }
    return visit(plan, true, check);
}

QStringList TrigramIndexCore::orderedKeys() const
{
    QStringList keys;
    for (uint32_t slot : m_ordered) {
        if (m_hot[slot].live) {
            keys.push_back(m_slots[slot].raw.key);
        }
    }
    return keys;
}

std::optional<int64_t> TrigramIndexCore::ordinalOf(const QString& key) const
{
    const auto found = m_slotOfKey.constFind(key);
    if (found == m_slotOfKey.cend()) {
        return std::nullopt;
    }
    return m_slots[*found].ordinal;
}

std::optional<std::vector<uint32_t>> TrigramIndexCore::gramsOf(const QString& key) const
{
    const auto found = m_slotOfKey.constFind(key);
    if (found == m_slotOfKey.cend() || !m_slots[*found].posted) {
        return std::nullopt;
    }
    return m_slots[*found].grams;
}

std::vector<int64_t> TrigramIndexCore::fallbackOrdinals() const
{
    std::vector<int64_t> ordinals;
    for (uint32_t slot = 0; slot < m_slots.size(); ++slot) {
        if (testBit(m_fallback, slot)) {
            ordinals.push_back(m_slots[slot].ordinal);
        }
    }
    std::sort(ordinals.begin(), ordinals.end());
    return ordinals;
}

std::vector<int64_t> TrigramIndexCore::postingOrdinals(uint32_t code) const
{
    std::vector<int64_t> ordinals;
    if (const auto found = m_postings.find(code); found != m_postings.end()) {
        for (uint32_t slot : found->second) {
            ordinals.push_back(m_slots[slot].ordinal);
        }
    }
    std::sort(ordinals.begin(), ordinals.end());
    return ordinals;
}

size_t TrigramIndexCore::memoryBytes() const
{
    auto text = [](const std::string& s) { return s.size() > 15 ? s.capacity() + 1 : 0; };
    size_t bytes = m_slots.capacity() * sizeof(Prepared) + m_hot.capacity() * sizeof(Hot) +
                   m_vocabulary.memoryBytes() + m_fallback.capacity() * 8 + m_ordered.capacity() * 4 +
                   m_seenCodes.capacity() * 8;
    for (const auto& [code, set] : m_postings) {
        bytes += sizeof(code) + sizeof(set) + 2 * sizeof(void*) + set.capacity() * sizeof(uint32_t);
    }
    for (const Hot& hot : m_hot) {
        bytes += text(hot.indexed);
    }
    for (const Prepared& record : m_slots) {
        bytes += record.grams.capacity() * 4 + record.words.capacity() * 4 + record.ocrWords.capacity() * 4;
        bytes += text(record.keyUtf8) + text(record.source) + text(record.category) + text(record.device);
    }
    return bytes;
}

} // namespace quorvel
