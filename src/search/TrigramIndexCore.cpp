#include "search/TrigramIndexCore.h"

#include "search/ParallelChunks.h"
#include "search/SearchKeys.h"
#include "search/SearchText.h"
#include "search/Varint.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <malloc.h>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <unicode/utf8.h>

namespace quorvel {

using searchtext::containsBytes;
using searchtext::foldUtf8;

namespace {

constexpr size_t vocabularyCharacterLimit = 32768;
// How many entries ahead a scan asks for the summaries it will read: where they are depends on the entry,
// which the processor's own prefetching cannot know.
constexpr uint32_t summaryLookahead = 32;

const TrigramIndexCore::CancelCheck neverCancelled = [] {};

// Later documents are newer when their time is greater; a time that is not a number sorts as the oldest so
// that the order stays total.
double orderTime(double created)
{
    return std::isnan(created) ? -INFINITY : created;
}

// Whether the scalar that ends at `end`, and starts at or after `from`, is a letter, mark or number.
bool wordScalarBefore(std::string_view text, size_t from, size_t end)
{
    if (end <= from) {
        return false;
    }
    const size_t start = end - std::min<size_t>(end - from, 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + start);
    auto i = static_cast<int32_t>(end - start);
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    return c >= 0 && searchtext::isWordScalar(static_cast<char32_t>(c));
}

// Whether the scalar that starts at `at`, and ends at or before `to`, is a letter, mark or number.
bool wordScalarAt(std::string_view text, size_t at, size_t to)
{
    if (at >= to) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(std::min<size_t>(to - at, 4)), c);
    return c >= 0 && searchtext::isWordScalar(static_cast<char32_t>(c));
}

// Whether occurrences of a word in text[from, to) stand alone, with no letter, mark or number right before
// or after them, and lie among the words of the part's first characters, as the vocabulary has them. Each
// takes at least one byte, so only an occurrence that reaches past that many bytes needs them counted.
class WholeWords {
public:
    WholeWords(std::string_view text, size_t from, size_t to)
        : m_text(text), m_from(from), m_to(to),
          m_wordsEnd(to - from <= vocabularyCharacterLimit ? to : unknown)
    {
    }

    bool standsAlone(size_t at, size_t length)
    {
        const size_t end = at + length;
        if (m_wordsEnd == unknown && end >= m_from + vocabularyCharacterLimit) {
            m_wordsEnd = m_from + searchtext::graphemePrefixBytes(m_text.substr(m_from, m_to - m_from),
                                                                  vocabularyCharacterLimit);
        }
        if (m_wordsEnd != unknown && end > m_wordsEnd) {
            return false;
        }
        const bool cut = end == m_wordsEnd;
        return !wordScalarBefore(m_text, m_from, at) && (cut || !wordScalarAt(m_text, end, m_to));
    }

    // Whether any occurrence in the part stands alone.
    bool anyStandsAlone(std::string_view word)
    {
        for (size_t at = m_from; at + word.size() <= m_to;) {
            const void* hit = memmem(m_text.data() + at, m_to - at, word.data(), word.size());
            if (hit == nullptr) {
                return false;
            }
            const auto position = static_cast<size_t>(static_cast<const char*>(hit) - m_text.data());
            if (standsAlone(position, word.size())) {
                return true;
            }
            at = position + 1;
        }
        return false;
    }

private:
    std::string_view m_text;
    size_t m_from;
    size_t m_to;
    static constexpr size_t unknown = SIZE_MAX;
    size_t m_wordsEnd; // where the words end, once known
};

// A change of at least this many documents is a large one: the arenas and lists are sized for it once, and
// the memory of its preparation is handed back at its end.
constexpr size_t largeChange = 1024;

// The postings of a batch are added on several threads from this many on.
constexpr size_t parallelPostings = 65536;

// Documents are prepared in batches of up to this many, or of about this many units of text: every batch
// waits for its slowest thread several times, which on a busy machine costs a time slice each, so batches
// are large. Their working memory bounds them: freed between the index's own allocations, it is kept by the
// heap where those split it.
constexpr size_t batchDocuments = 16384;
constexpr size_t batchUnits = size_t{8} << 20;

// The units of text a document brings, before folding (a folded ASCII text has one byte per unit), with its
// five separators and the three lengths after it.
size_t unitsOf(const SearchDocument& d)
{
    return static_cast<size_t>(d.title.size() + d.text.size() + d.source.size() + d.category.size() +
                               d.device.size() + d.ocr.size()) +
           8;
}

// How many of the `changed` documents from `first` on make the next batch.
size_t batchFrom(const SearchDocumentSource& documents, const std::vector<size_t>& changed, size_t first)
{
    size_t units = 0;
    size_t count = 0;
    while (first + count < changed.size() && count < batchDocuments && units < batchUnits) {
        units += documents.units(changed[first + count]);
        ++count;
    }
    return count;
}

// Whether a run of units holds one at or above U+0300, four units at a time: a unit's top bit, or a carry
// into it when its low 15 bits reach 0x300 (no sum of a unit's low bits and the lift carries out of it).
// Every text of a list fed again is read here, so it keeps to a few operations per word.
bool reachesCombiningMarks(const char16_t* units, size_t count)
{
    constexpr uint64_t top = 0x8000800080008000ull;
    constexpr uint64_t low = 0x7FFF7FFF7FFF7FFFull;
    constexpr uint64_t lift = 0x7D007D007D007D00ull; // 0x8000 - 0x300 in every unit
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t word = 0;
        std::memcpy(&word, units + i, sizeof word);
        seen |= word | ((word & low) + lift);
    }
    for (; i < count; ++i) {
        seen |= units[i] >= 0x300 ? top : 0;
    }
    return (seen & top) != 0;
}

// The units as they are: utf16() would copy a text made from static data, to end it with a null, and so
// write to the caller's documents from every thread that reads them.
const char16_t* utf16Of(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.constData());
}

// A text as canonical equivalence sees it: units below U+0300 never compose or decompose, so most texts
// are their own composed form.
QString composedForm(const QString& text)
{
    return reachesCombiningMarks(utf16Of(text), static_cast<size_t>(text.size()))
               ? text.normalized(QString::NormalizationForm_C)
               : text;
}

// A digest of a text's composed form, equal for canonically equivalent texts. The text is read once: a
// block at a time, each checked for units that may compose and then hashed while it is in the cache.
size_t composedDigest(const QString& text, size_t seed, bool composed = false)
{
    constexpr size_t block = 256;
    const char16_t* units = utf16Of(text);
    const auto size = static_cast<size_t>(text.size());
    size_t h = qHash(size, seed);
    for (size_t at = 0; at < size; at += block) {
        const size_t count = std::min(block, size - at);
        if (!composed && reachesCombiningMarks(units + at, count)) {
            return composedDigest(text.normalized(QString::NormalizationForm_C), seed, true);
        }
        h = qHashBits(units + at, count * sizeof(char16_t), h);
    }
    return h;
}

// A 64-bit digest of every field, equal for documents that are equal: texts in their composed form, the
// time as a number (0 and -0 alike). A time that is not a number equals nothing, so such a document gets
// the digest 0, which no other document gets and which never counts as unchanged.
uint64_t fingerprintOf(const SearchDocument& d)
{
    if (std::isnan(d.created)) {
        return 0;
    }
    size_t h = 0x9E3779B97F4A7C15ull;
    for (const QString* text :
         {&d.key, &d.text, &d.title, &d.source, &d.category, &d.device, &d.ocr, &d.kind}) {
        h = composedDigest(*text, h);
    }
    h = composedDigest(d.categoryID ? *d.categoryID : QString(), h + (d.categoryID ? 1 : 0));
    const double created = d.created == 0 ? 0.0 : d.created;
    h = qHashMulti(h, std::bit_cast<uint64_t>(created), d.pinned, d.incoming);
    return h == 0 ? 1 : h;
}

// The key of an origin: its three texts, each after its length.
std::string originKey(const std::string& source, const std::string& category, const std::string& device)
{
    std::string key;
    key.reserve(source.size() + category.size() + device.size() + 3);
    for (const std::string* part : {&source, &category, &device}) {
        varint::append(key, part->size());
        key += *part;
    }
    return key;
}

// Puts the source, the category and the device after the searchable text, each on a line of its own.
void appendOriginLines(std::string& text, const std::array<const std::string*, 3>& parts)
{
    for (const std::string* part : parts) {
        text += '\n';
        text += *part;
    }
}

// The cancellation points of the trigram extraction over an entry's whole indexed text: its title, text,
// source, category and device, each on a line of its own, then a line break and its recognised text. The
// entry posts the codes of the text it holds (`heldLength` bytes, `codes`) alone, as its source, category
// and device are found through its origin; its cancellation points are counted as if their lines were
// there, so that where a replacement may stop does not depend on how the index keeps them.
size_t wholeTextPolls(std::string_view searchable, std::string_view ocr, size_t heldLength,
                      const std::optional<std::vector<uint32_t>>& codes)
{
    const size_t length = searchable.size() + 1 + ocr.size(); // five line breaks at least
    const size_t points = (length - 3) / trigramsig::pollInterval + 1;
    if (points == 1) {
        return 1; // it comes before any code
    }
    // The origin's lines touch at most this many positions, each of which may add a code. When the held
    // codes stay that far within the limit, the whole text's stay within it as well and the extraction
    // reaches its end; otherwise the whole text is walked to where it would stop.
    const size_t originPositions = length - heldLength + 3;
    if (codes && codes->size() + originPositions <= TrigramIndexCore::distinctCodeLimit) {
        return points;
    }
    return trigramsig::pollsOf({searchable, "\n", ocr}, TrigramIndexCore::distinctCodeLimit);
}

// Offsets into the text arena take 35 bits.
constexpr size_t maxArenaBytes = size_t{1} << 35;

uint32_t checkedLength(size_t length)
{
    if (length > UINT32_MAX) {
        throw std::length_error("search text too long");
    }
    return static_cast<uint32_t>(length);
}

// A list of documents the caller holds, read in place.
class DocumentList : public SearchDocumentSource {
public:
    explicit DocumentList(const std::vector<SearchDocument>& documents) : m_documents(documents) {}

    size_t size() const override { return m_documents.size(); }
    SearchDocument document(size_t index) const override { return m_documents[index]; }
    size_t units(size_t index) const override { return unitsOf(m_documents[index]); }
    const SearchDocument* held(size_t index) const override { return &m_documents[index]; }

private:
    const std::vector<SearchDocument>& m_documents;
};

} // namespace

bool TrigramIndexCore::Origin::holdsWholeWord(std::string_view word) const
{
    const auto all = parts();
    return std::any_of(all.begin(), all.end(), [word](const std::string* part) {
        return WholeWords(*part, 0, part->size()).anyStandsAlone(word);
    });
}

// Everything one search works out once: the tokens, their dates, their narrowing and their neighbours.
struct TrigramIndexCore::SearchPlan {
    struct Neighbour {
        std::string word;
        trigramsig::Mask mask;
    };
    struct Token {
        QueryToken token;
        size_t length = 0;                             // characters, for the one-edit rule
        trigramsig::Mask mask{};                       // the summary bits of a word token
        std::optional<double> date;                    // for "after" and "before"
        std::optional<std::vector<uint64_t>> possible; // slots where the strict word rules may match
        std::optional<std::vector<Neighbour>> neighbours;
        std::vector<uint64_t> strictFailed; // slots where the first pass saw the strict word rules fail
        std::vector<uint8_t> inOrigins; // by origin: whether its source, category or device holds the word
        // By origin, for each neighbour in turn: whether it stands alone in its source, category or device;
        // and whether any neighbour does.
        std::vector<std::vector<uint8_t>> neighboursInOrigins;
        std::vector<uint8_t> anyNeighbourInOrigin;
    };
    const SearchQuery& query;
    double now;
    bool anyKind;
    int kind;         // the query kind's id, -1 when no entry has it
    int64_t category; // the query category's id, -1 when no entry has it
    std::vector<Token> tokens;
    std::optional<std::vector<uint64_t>> narrowing;
    // By origin: whether it holds a word token, which then needs neither the entry's trigrams nor its
    // summary.
    std::vector<uint8_t> anyInOrigin;
};

// Everything that preparing a document works out before it changes the index: its folded parts as the
// index keeps them, their trigram codes and their words. Pure, so a batch of documents is worked out on
// several threads at once. Filled in place: the words point into `indexed`. Its place in the arenas is
// given out afterwards, and the text and its summaries are written there on several threads too.
struct TrigramIndexCore::Prepared {
    std::string indexed;
    size_t arenaAt = 0;
    size_t summaryAt = 0;
    bool entered = false;
    uint32_t textLength = 0;
    std::string partLengths; // and the compact key, as the arena keeps them after the text
    std::string source;      // folded, as are the category and device
    std::string category;
    std::string device;
    std::string searchable; // the words of the searchable text point into it
    std::optional<std::vector<uint32_t>> codes;
    size_t polls = 0; // cancellation points of the extraction over the whole indexed text
    std::vector<SearchVocabulary::Word> textWords;
    std::vector<SearchVocabulary::Word> ocrWords;
    uint64_t fingerprint = 0;
    uint32_t slot = 0; // where it was entered
    const SearchDocument* document = nullptr;
    SearchDocument made; // the document, when the source made it for the preparation

    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    void read(const SearchDocumentSource& source, size_t index)
    {
        document = source.held(index);
        if (document == nullptr) {
            made = source.document(index);
            document = &made;
        }
        fill(*document);
    }

    void fill(const SearchDocument& document)
    {
        source = foldUtf8(document.source);
        category = foldUtf8(document.category);
        device = foldUtf8(document.device);
        const std::string body = foldUtf8(document.text);
        const std::string title = foldUtf8(document.title);
        const std::string ocr = foldUtf8(document.ocr);
        indexed.reserve(title.size() + body.size() + (ocr.empty() ? 1 : ocr.size() + 2));
        indexed = title;
        indexed += '\n';
        indexed += body;
        textLength = checkedLength(indexed.size());
        searchable.reserve(textLength + source.size() + category.size() + device.size() + 3);
        searchable = indexed;
        appendOriginLines(searchable, {&source, &category, &device});
        checkedLength(searchable.size());
        partLengths.clear();
        if (!ocr.empty()) {
            varint::append(partLengths, ocr.size());
            indexed += '\n';
            indexed += ocr;
        }
        SearchKeys::encode(document.key, partLengths);
        checkedLength(indexed.size());
        // Posting needs the set alone, and most documents of a large library go to the fallback set.
        codes = trigramsig::unorderedCodesOf(indexed, distinctCodeLimit, neverCancelled);
        polls = wholeTextPolls(searchable, ocr, indexed.size(), codes);
        const std::string_view view(indexed);
        textWords = SearchVocabulary::distinctWords(searchable);
        ocrWords =
            SearchVocabulary::distinctWords(view.substr(std::min<size_t>(textLength + 1, view.size())));
        fingerprint = fingerprintOf(document);
    }

    void release()
    {
        made = SearchDocument{};
        std::string().swap(indexed);
        std::string().swap(searchable);
        codes.reset();
        std::vector<SearchVocabulary::Word>().swap(textWords);
        std::vector<SearchVocabulary::Word>().swap(ocrWords);
    }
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
    return trigramsig::codesOf(text, limit, check);
}

TrigramIndexCore::PartLengths TrigramIndexCore::partLengthsOf(const Entry& entry) const
{
    PartLengths lengths;
    if (!entry.withOcr) {
        lengths.text = entry.length;
        return lengths;
    }
    lengths.ocr = varint::read(m_arena.data() + entry.offset + entry.length, lengths.bytes);
    lengths.text = entry.length - 1 - lengths.ocr;
    return lengths;
}

size_t TrigramIndexCore::spanOf(const Entry& entry) const
{
    const size_t lengths = partLengthsOf(entry).bytes;
    return entry.length + lengths +
           SearchKeys::encodedLength(m_arena.data() + entry.offset + entry.length + lengths);
}

std::string_view TrigramIndexCore::encodedKeyAt(uint32_t slot) const
{
    const Entry& entry = m_entries[slot];
    const char* at = m_arena.data() + entry.offset + entry.length + partLengthsOf(entry).bytes;
    return {at, SearchKeys::encodedLength(at)};
}

QString TrigramIndexCore::keyAt(uint32_t slot) const
{
    return SearchKeys::decode(encodedKeyAt(slot));
}

std::string TrigramIndexCore::searchableOf(const Entry& entry) const
{
    const Origin& origin = originOf(entry);
    std::string searchable(indexedOf(entry).substr(0, partLengthsOf(entry).text));
    searchable.reserve(searchable.size() + origin.bytes() + 3);
    appendOriginLines(searchable, origin.parts());
    return searchable;
}

bool TrigramIndexCore::originHoldsWord(const Entry& entry, size_t textLength, const std::string& word) const
{
    const Origin& origin = originOf(entry);
    // Within the first characters of the searchable text the parts stand alone, the line breaks between
    // them being no letters; beyond, the searchable text is put together and its characters counted.
    if (textLength + origin.bytes() + 3 <= vocabularyCharacterLimit) {
        return origin.holdsWholeWord(word);
    }
    const std::string searchable = searchableOf(entry);
    return WholeWords(searchable, 0, searchable.size()).anyStandsAlone(word);
}

int32_t TrigramIndexCore::heldSlot(const QString& key, size_t position, int64_t& shift) const
{
    const int64_t guess = static_cast<int64_t>(position) + shift;
    if (guess >= 0 && static_cast<size_t>(guess) < m_entries.size()) {
        const auto candidate = static_cast<uint32_t>(guess);
        if (m_entries[candidate].live && SearchKeys::holdsKey(encodedKeyAt(candidate), key)) {
            return static_cast<int32_t>(candidate);
        }
    }
    const auto found = m_slotOfKey.find(key);
    if (!found) {
        return -1;
    }
    shift = static_cast<int64_t>(*found) - static_cast<int64_t>(position);
    return static_cast<int32_t>(*found);
}

TrigramIndexCore::Listing TrigramIndexCore::findListed(const SearchDocumentSource& documents)
{
    Listing listing;
    if (m_slotOfKey.size() == 0) {
        // Every document is new: nothing of them is read here.
        listing.held.assign(documents.size(), -1);
        listing.changed.resize(documents.size());
        std::iota(listing.changed.begin(), listing.changed.end(), size_t{0});
        return listing;
    }
    // Each document's slot, found where the last list had it (allowing for a shift when keys came or went
    // before it) or else by its key, and whether it changed, told by its digest. A key has one live slot,
    // so the slot found does not depend on the path: the list is worked through in chunks on several
    // threads, each chunk finding its own shift, since comparing every key and hashing every text of a
    // long list is the bulk of feeding it again.
    listing.held.assign(documents.size(), -1);
    std::vector<uint8_t> unchanged(documents.size(), 0);
    inParallelChunks(documents.size(), 2048, 4096, [&](size_t begin, size_t end) {
        int64_t shift = 0;
        SearchDocument made;
        for (size_t i = begin; i < end; ++i) {
            const SearchDocument* document = documents.held(i);
            if (document == nullptr) {
                made = documents.document(i);
                document = &made;
            }
            const int32_t slot = heldSlot(document->key, i, shift);
            listing.held[i] = slot;
            unchanged[i] = slot >= 0 && this->unchanged(static_cast<uint32_t>(slot), *document);
        }
    });
    std::vector<uint64_t> seen((m_entries.size() + 63) / 64, 0);
    size_t found = 0;
    for (size_t i = 0; i < documents.size(); ++i) {
        const int32_t slot = listing.held[i];
        if (slot >= 0 && !testBit(seen, static_cast<uint32_t>(slot))) {
            setBit(seen, static_cast<uint32_t>(slot), true);
            ++found;
        }
        if (!unchanged[i]) {
            listing.changed.push_back(i);
        }
    }
    if (found != m_slotOfKey.size()) {
        removeMissing(seen);
    }
    return listing;
}

void TrigramIndexCore::release(uint32_t slot)
{
    Entry& entry = m_entries[slot];
    removePostings(slot);
    const std::string_view indexed = indexedOf(entry);
    const size_t textLength = partLengthsOf(entry).text;
    m_vocabulary.release(searchableOf(entry));
    m_vocabulary.release(indexed.substr(std::min(textLength + 1, indexed.size())));
    leaveOrigin(groupOf(entry).origin);
    m_arenaGarbage += spanOf(entry);
    m_summaryGarbage += trigramsig::summaryWords(entry.length);
}

void TrigramIndexCore::removeMissing(const std::vector<uint64_t>& listed)
{
    bool vacating = false;
    for (uint32_t slot = 0; slot < m_entries.size() && !vacating; ++slot) {
        vacating = m_entries[slot].listed && !testBit(listed, slot);
    }
    if (vacating) {
        vacatePlaces(listed);
    }
    for (uint32_t slot = 0; slot < m_entries.size(); ++slot) {
        if (!m_entries[slot].live || testBit(listed, slot)) {
            continue;
        }
        release(slot);
        m_slotOfKey.erase(slot);
        freeSlot(slot);
    }
}

void TrigramIndexCore::vacatePlaces(const std::vector<uint64_t>& staying)
{
    // One pass, in place: positions stay put, so every vacated place keeps the position it was given.
    for (size_t position = 0; position < m_ordered.size(); ++position) {
        const uint32_t slot = m_ordered[position];
        if (slot != vacatedPlace && !testBit(staying, slot)) {
            m_vacatedPlaces.insert(keyAt(slot), position);
            m_ordered[position] = vacatedPlace;
        }
    }
    m_orderedKeys.reset();
}

void TrigramIndexCore::reclaimPlace(uint32_t slot)
{
    const auto found = m_vacatedPlaces.constFind(keyAt(slot));
    if (found == m_vacatedPlaces.cend()) {
        return;
    }
    m_ordered[*found] = slot;
    m_entries[slot].listed = true;
    m_vacatedPlaces.erase(found);
    m_orderedKeys.reset();
}

void TrigramIndexCore::settleOrder()
{
    if (m_orderDirty) {
        computeDisplayOrder();
    } else if (!m_vacatedPlaces.isEmpty()) {
        std::erase(m_ordered, vacatedPlace);
        m_vacatedPlaces.clear();
        m_orderedKeys.reset();
    }
}

void TrigramIndexCore::removePostings(uint32_t slot)
{
    Entry& entry = m_entries[slot];
    if (!entry.posted) {
        setBit(m_fallback, slot, false);
        return;
    }
    // The posted codes are those of the stored text, which fitted the limit when it was posted.
    const std::vector<uint32_t> codes =
        *trigramsig::unorderedCodesOf(indexedOf(entry), distinctCodeLimit, neverCancelled);
    for (uint32_t code : codes) {
        m_postings.erase(code, slot);
    }
    m_postingCount -= static_cast<int64_t>(codes.size());
    entry.posted = false;
}

uint32_t TrigramIndexCore::allocateSlot()
{
    if (!m_freeSlots.empty()) {
        const uint32_t slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        return slot;
    }
    // The table of keys holds slots up to its limit: a key beyond it is refused before anything changes.
    if (m_entries.size() >= KeySlots::slotLimit) {
        throw std::length_error("too many search keys");
    }
    if (m_entries.size() == m_entries.capacity()) {
        // Grown by an eighth rather than doubled: a library that gains one item after a full load would
        // otherwise keep twice the room of every list by slot from then on.
        reserveSlots(m_entries.size() + m_entries.size() / 8 + 16);
    }
    m_entries.emplace_back();
    m_fingerprints.push_back(0);
    return static_cast<uint32_t>(m_entries.size() - 1);
}

void TrigramIndexCore::freeSlot(uint32_t slot)
{
    m_entries[slot] = Entry{};
    m_fingerprints[slot] = 0;
    m_freeSlots.push_back(slot);
}

bool TrigramIndexCore::unchanged(uint32_t slot, const SearchDocument& document) const
{
    const uint64_t stored = m_fingerprints[slot];
    return stored != 0 && stored == fingerprintOf(document);
}

bool TrigramIndexCore::orderedBefore(uint32_t a, uint32_t b) const
{
    const double left = orderTime(m_entries[a].created);
    const double right = orderTime(m_entries[b].created);
    if (left != right) {
        return left > right;
    }
    return SearchKeys::scalarLess(encodedKeyAt(a), encodedKeyAt(b));
}

void TrigramIndexCore::unlist(uint32_t slot)
{
    auto at = std::lower_bound(m_ordered.begin(), m_ordered.end(), slot,
                               [this](uint32_t a, uint32_t b) { return orderedBefore(a, b); });
    if (at == m_ordered.end() || *at != slot) {
        at = std::find(m_ordered.begin(), m_ordered.end(), slot);
    }
    if (at != m_ordered.end()) {
        m_ordered.erase(at);
    }
    m_entries[slot].listed = false;
    m_orderedKeys.reset();
}

void TrigramIndexCore::list(uint32_t slot)
{
    const auto at = std::upper_bound(m_ordered.begin(), m_ordered.end(), slot,
                                     [this](uint32_t a, uint32_t b) { return orderedBefore(a, b); });
    m_ordered.insert(at, slot);
    m_entries[slot].listed = true;
    m_orderedKeys.reset();
}

void TrigramIndexCore::post(Entry& entry, uint32_t slot, const std::optional<std::vector<uint32_t>>& codes)
{
    if (!codes || m_postingCount + static_cast<int64_t>(codes->size()) > m_postingLimit) {
        entry.posted = false;
        setBit(m_fallback, slot, true);
        return;
    }
    // Its postings are added with those of the others entered beside it, see addEntered().
    m_postingCount += static_cast<int64_t>(codes->size());
    entry.posted = true;
}

void TrigramIndexCore::addEntered()
{
    size_t postings = 0;
    std::vector<const std::vector<SearchVocabulary::Word>*> words;
    words.reserve(m_entered.size() * 2);
    for (const Prepared* prepared : m_entered) {
        if (m_entries[prepared->slot].posted) {
            postings += prepared->codes->size();
        }
        words.push_back(&prepared->textWords);
        words.push_back(&prepared->ocrWords);
    }
    m_vocabulary.addAll(words);
    if (postings >= parallelPostings) {
        postOnThreads();
    } else {
        for (const Prepared* prepared : m_entered) {
            if (m_entries[prepared->slot].posted) {
                for (uint32_t code : *prepared->codes) {
                    m_postings.insert(code, prepared->slot);
                }
            }
        }
    }
    m_entered.clear();
}

void TrigramIndexCore::postOnThreads()
{
    // The codes are split among threads by their parts, each thread adding the postings of its own parts in
    // the order the entries came, so that every list takes in its slots as one after the other would add
    // them. The passes read the entries' codes rather than keep a copy of the postings, whose room the heap
    // would keep between the lists.
    inParallelChunks(TrigramPostings::partCount, 1, 1, [&](size_t begin, size_t end) {
        for (size_t part = begin; part < end; ++part) {
            for (const Prepared* prepared : m_entered) {
                if (!m_entries[prepared->slot].posted) {
                    continue;
                }
                for (uint32_t code : *prepared->codes) {
                    if (TrigramPostings::partOf(code) == part) {
                        m_postings.insert(code, prepared->slot);
                    }
                }
            }
        }
    });
}

void TrigramIndexCore::store(Entry& entry, const Prepared& prepared)
{
    if (prepared.arenaAt >= maxArenaBytes) {
        throw std::length_error("search texts too long");
    }
    entry.offset = prepared.arenaAt;
    entry.length = checkedLength(prepared.indexed.size());
    entry.withOcr = prepared.textLength < prepared.indexed.size();
    entry.summaryAt = checkedLength(prepared.summaryAt);
}

void TrigramIndexCore::discard(const Prepared& prepared)
{
    m_arenaGarbage += prepared.indexed.size() + prepared.partLengths.size();
    m_summaryGarbage += trigramsig::summaryWords(prepared.indexed.size());
}

void TrigramIndexCore::reserveFor(const SearchDocumentSource& documents, const std::vector<size_t>& changed)
{
    // Growing by doubling would copy the arenas and touch their memory twice; a large replacement sizes
    // them once, from the texts' lengths (a folded ASCII text has one byte per unit).
    if (changed.size() < largeChange) {
        return;
    }
    // Summed on several threads: a source may have to look into each of its entries for their length.
    constexpr size_t chunk = 4096;
    std::vector<std::pair<size_t, size_t>> sums((changed.size() + chunk - 1) / chunk); // units and words
    inParallelChunks(changed.size(), chunk, 2 * chunk, [&](size_t begin, size_t end) {
        auto& [units, words] = sums[begin / chunk];
        for (size_t at = begin; at < end; ++at) {
            const size_t length = documents.units(changed[at]);
            units += length;
            words += trigramsig::summaryWords(length);
        }
    });
    size_t units = 0;
    size_t words = 0;
    for (const auto& [chunkUnits, chunkWords] : sums) {
        units += chunkUnits;
        words += chunkWords;
    }
    // An eighth more, so that the edits that follow a full load do not copy the arena at once; the room is
    // address space until it is written.
    // Each entry's key follows its text: a row key (an item's or a file card's id) takes 17 bytes.
    constexpr size_t keyBytes = 17;
    m_arena.reserve(m_arena.size() + units + units / 8 + changed.size() * keyBytes);
    m_summaries.reserve(m_summaries.size() + words + words / 8);
    reserveSlots(m_entries.size() + changed.size());
    m_slotOfKey.reserve(m_slotOfKey.size() + changed.size());
}

void TrigramIndexCore::reserveSlots(size_t capacity)
{
    m_entries.reserve(capacity);
    m_fingerprints.reserve(capacity);
}

void TrigramIndexCore::compactArenas()
{
    RawArena<char> arena;
    arena.reserve(m_arena.size() - m_arenaGarbage);
    RawArena<uint64_t> summaries;
    summaries.reserve(m_summaries.size() - m_summaryGarbage);
    for (Entry& entry : m_entries) {
        if (!entry.live) {
            continue;
        }
        // Where the text and its summaries are, and how far its lengths reach, read before the entry moves.
        const uint64_t* from = summariesOf(entry);
        const char* text = m_arena.data() + entry.offset;
        const size_t span = spanOf(entry);
        entry.offset = arena.size();
        arena.append(text, span);
        entry.summaryAt = checkedLength(summaries.size());
        summaries.append(from, trigramsig::summaryWords(entry.length));
    }
    m_arena.swap(arena);
    m_summaries.swap(summaries);
    m_arenaGarbage = 0;
    m_summaryGarbage = 0;
}

uint16_t TrigramIndexCore::kindId(const QString& kind)
{
    // Keyed by the composed form, so that canonically equivalent kinds share one id.
    const QString composed = composedForm(kind);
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

uint32_t TrigramIndexCore::groupId(const SearchDocument& document, const Prepared& prepared)
{
    const Group group{kindId(document.kind), categoryId(document.categoryID), originId(prepared)};
    // Entries given one after the other mostly share their group.
    if (m_lastGroup < m_groups.size()) {
        const Group& last = m_groups[m_lastGroup];
        if (last.kind == group.kind && last.category == group.category && last.origin == group.origin) {
            return m_lastGroup;
        }
    }
    std::string key(sizeof group.kind + sizeof group.category + sizeof group.origin, '\0');
    std::memcpy(key.data(), &group.kind, sizeof group.kind);
    std::memcpy(key.data() + sizeof group.kind, &group.category, sizeof group.category);
    std::memcpy(key.data() + sizeof group.kind + sizeof group.category, &group.origin, sizeof group.origin);
    if (const auto found = m_groupIds.find(key); found != m_groupIds.end()) {
        m_lastGroup = found->second;
        return found->second;
    }
    if (m_groups.size() >= groupLimit) {
        throw std::length_error("too many entry kinds, categories and origins");
    }
    const auto id = static_cast<uint32_t>(m_groups.size());
    m_groupIds.emplace(std::move(key), id);
    m_groups.push_back(group);
    m_lastGroup = id;
    return id;
}

uint32_t TrigramIndexCore::originId(const Prepared& prepared)
{
    // Entries given one after the other mostly share their origin; one that no entry holds any more may be
    // gone from the table.
    if (m_lastOrigin < m_origins.size()) {
        const Origin& last = m_origins[m_lastOrigin];
        if (last.entries > 0 && last.source == prepared.source && last.category == prepared.category &&
            last.device == prepared.device) {
            return m_lastOrigin;
        }
    }
    std::string key = originKey(prepared.source, prepared.category, prepared.device);
    if (const auto found = m_originIds.find(key); found != m_originIds.end()) {
        m_lastOrigin = found->second;
        return found->second;
    }
    uint32_t id = static_cast<uint32_t>(m_origins.size());
    if (m_freeOrigins.empty()) {
        m_origins.emplace_back();
    } else {
        id = m_freeOrigins.back();
        m_freeOrigins.pop_back();
    }
    m_originIds.emplace(std::move(key), id);
    m_origins[id] = Origin{prepared.source, prepared.category, prepared.device};
    m_lastOrigin = id;
    return id;
}

void TrigramIndexCore::leaveOrigin(uint32_t origin)
{
    Origin& held = m_origins[origin];
    if (--held.entries > 0) {
        return;
    }
    // A group may still name the number: it then names the origin that takes the number next.
    m_originIds.erase(originKey(held.source, held.category, held.device));
    held = Origin{};
    m_freeOrigins.push_back(origin);
}

uint32_t TrigramIndexCore::categoryId(const std::optional<QString>& categoryID)
{
    if (!categoryID) {
        return noCategory;
    }
    const QString composed = composedForm(*categoryID);
    if (const auto found = m_categoryIds.constFind(composed); found != m_categoryIds.cend()) {
        return *found;
    }
    const auto id = static_cast<uint32_t>(m_categoryIds.size());
    m_categoryIds.insert(composed, id);
    return id;
}

void TrigramIndexCore::replayPolls(const Prepared& prepared, const CancelCheck& check)
{
    // The extraction ran ahead, on another thread; its cancellation points are passed here, in order.
    for (size_t i = 0; i < prepared.polls; ++i) {
        check();
    }
    check();
}

uint32_t TrigramIndexCore::enter(const SearchDocument& document, Prepared& prepared, int32_t slot)
{
    const uint32_t group = groupId(document, prepared); // may refuse a new group, before anything changes
    ++m_origins[m_groups[group].origin].entries;        // first, so that the entry's old place keeps it
    bool isNew = false;
    if (slot >= 0) {
        addEntered(); // the slot may have been entered earlier in the batch: its postings and words go first
        release(static_cast<uint32_t>(slot));
    } else {
        slot = static_cast<int32_t>(allocateSlot());
        isNew = true;
    }
    const auto at = static_cast<uint32_t>(slot);
    Entry& entry = m_entries[at];
    post(entry, at, prepared.codes);
    prepared.slot = at;
    m_entered.push_back(&prepared);
    store(entry, prepared);
    if (isNew) {
        m_slotOfKey.insert(at); // its key is found beside its text
    }
    entry.created = document.created;
    entry.group = group;
    entry.live = true;
    entry.pinned = document.pinned;
    entry.incoming = document.incoming;
    entry.isFile = document.kind == QLatin1String("File");
    m_fingerprints[at] = prepared.fingerprint;
    prepared.entered = true;
    ++m_preparations;
    return at;
}

void TrigramIndexCore::computeDisplayOrder()
{
    m_ordered.clear();
    for (uint32_t slot = 0; slot < m_entries.size(); ++slot) {
        m_entries[slot].listed = m_entries[slot].live;
        if (m_entries[slot].live) {
            m_ordered.push_back(slot);
        }
    }
    // A list is given newest first and a fresh index takes its slots in that order, so most slots are in
    // order already: what follows the sorted run at the front is sorted alone and merged in.
    const auto before = [this](uint32_t a, uint32_t b) { return orderedBefore(a, b); };
    const auto unsorted = std::is_sorted_until(m_ordered.begin(), m_ordered.end(), before);
    std::sort(unsorted, m_ordered.end(), before);
    std::inplace_merge(m_ordered.begin(), unsorted, m_ordered.end(), before);
    m_vacatedPlaces.clear();
    m_orderedKeys.reset();
    m_orderDirty = false;
}

const SearchMatches& TrigramIndexCore::listedKeys()
{
    if (!m_orderedKeys) {
        SearchMatches::Builder keys;
        keys.reserve(m_ordered.size());
        for (uint32_t slot : m_ordered) {
            if (slot != vacatedPlace) {
                keys.append(encodedKeyAt(slot));
            }
        }
        m_orderedKeys = keys.finish();
    }
    return *m_orderedKeys;
}

template <typename Enter>
void TrigramIndexCore::prepareInBatches(const SearchDocumentSource& documents,
                                        const std::vector<size_t>& changed, Enter enter)
{
    using Batch = std::vector<Prepared>;
    // Each prepared document holds a few allocations: freeing them one after the other on this thread would
    // cost as much as entering them.
    auto release = [](Batch& batch) {
        inParallelChunks(batch.size(), 256, 1024, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                batch[j].release();
            }
        });
        Batch().swap(batch);
    };
    auto fill = [&](size_t first) {
        Batch batch(batchFrom(documents, changed, first));
        inParallelChunks(batch.size(), 1, 16, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                batch[j].read(documents, changed[first + j]);
            }
        });
        return batch;
    };
    // The batch's room in the arenas, then its texts and their summaries written there in parallel, which
    // spreads the first touch of that memory over the threads as well.
    auto place = [this](Batch& batch) {
        for (Prepared& prepared : batch) {
            prepared.arenaAt = m_arena.extend(prepared.indexed.size() + prepared.partLengths.size());
            prepared.summaryAt = m_summaries.extend(trigramsig::summaryWords(prepared.indexed.size()));
        }
        inParallelChunks(batch.size(), 16, 64, [&](size_t begin, size_t end) {
            for (size_t j = begin; j < end; ++j) {
                const std::string& text = batch[j].indexed;
                std::memcpy(m_arena.data() + batch[j].arenaAt, text.data(), text.size());
                const std::string& lengths = batch[j].partLengths;
                std::memcpy(m_arena.data() + batch[j].arenaAt + text.size(), lengths.data(), lengths.size());
                trigramsig::sign(text, m_summaries.data() + batch[j].summaryAt);
            }
        });
    };
    // The postings and words of what was entered are added even when a cancellation ends the batch early.
    auto settle = [this](const Batch& batch) {
        addEntered();
        if (batch.size() >= largeChange) {
            m_postings.settle(); // a large batch moves many lists as they grow
        }
        for (const Prepared& prepared : batch) {
            if (!prepared.entered) {
                discard(prepared);
            }
        }
    };

    Batch batch = changed.empty() ? Batch() : fill(0);
    // The entered batch is freed on other threads while the next one is entered; declared first, so that it
    // goes after the task that frees it.
    Batch leaving;
    std::future<void> freeing;
    for (size_t first = 0; first < changed.size();) {
        place(batch);
        const size_t next = first + batch.size();
        // While this thread enters a batch, the next one is worked out on the others: entering takes one
        // thread, so the batch that follows keeps the rest busy. It touches only the source and its own
        // prepared documents.
        std::future<Batch> upcoming;
        if (next < changed.size()) {
            upcoming = std::async(std::launch::async, fill, next);
        }
        try {
            for (size_t j = 0; j < batch.size(); ++j) {
                enter(changed[first + j], batch[j]);
            }
        } catch (...) {
            settle(batch);
            throw; // the tasks are waited for as their futures go
        }
        settle(batch);
        if (freeing.valid()) {
            freeing.get();
        }
        leaving = std::move(batch);
        if (leaving.size() >= largeChange) {
            freeing = std::async(std::launch::async, release, std::ref(leaving));
        } else {
            release(leaving); // a thread of its own costs more than a small batch
        }
        batch = upcoming.valid() ? upcoming.get() : Batch();
        first = next;
    }
    if (freeing.valid()) {
        freeing.get();
    }
}

void TrigramIndexCore::replace(const std::vector<SearchDocument>& documents, std::optional<uint64_t> revision,
                               const CancelCheck& check)
{
    replace(DocumentList(documents), revision, check);
}

void TrigramIndexCore::replace(const SearchDocumentSource& documents, std::optional<uint64_t> revision,
                               const CancelCheck& check)
{
    if (revision && m_sourceRevision && *revision == *m_sourceRevision) {
        return;
    }
    const Listing listing = findListed(documents);
    const std::vector<int32_t>& listed = listing.held;
    const std::vector<size_t>& changed = listing.changed;
    reserveFor(documents, changed);
    // They are worked out a batch at a time on several threads and then entered in list order, polling
    // cancellation at the start of every document of the list, changed or not.
    size_t next = 0; // the next document of the list to visit
    auto visitUpTo = [&](size_t end) {
        for (; next < end; ++next) {
            check();
        }
    };
    prepareInBatches(documents, changed, [&](size_t position, Prepared& prepared) {
        visitUpTo(position);
        check();
        next = position + 1;
        const SearchDocument& document = *prepared.document;
        int32_t slot = listed[position];
        if (slot < 0) {
            // New when listed, unless an earlier entry of this same list brought the key in.
            const auto found = m_slotOfKey.find(document.key);
            slot = found ? static_cast<int32_t>(*found) : -1;
            if (slot >= 0 && unchanged(static_cast<uint32_t>(slot), document)) {
                return;
            }
        }
        replayPolls(prepared, check);
        // A new entry, or a listed one that moves, waits for the order to be worked out at the end.
        if (slot < 0 || !(m_entries[static_cast<size_t>(slot)].created == document.created)) {
            m_orderDirty = true;
        }
        const uint32_t at = enter(document, prepared, slot);
        if (slot < 0 && !m_vacatedPlaces.isEmpty()) {
            reclaimPlace(at);
        }
    });
    visitUpTo(documents.size());
    // Rewriting the live texts costs no more than the garbage they leave behind.
    if (m_arenaGarbage * 2 > m_arena.size()) {
        compactArenas();
    }
    check();
    settleOrder();
    m_sourceRevision = revision;
    if (changed.size() >= largeChange) {
        // The batches' working memory was freed on the threads that made it, whose heaps keep it: give it
        // back, so that a large build leaves only the index behind.
        malloc_trim(0);
    }
}

void TrigramIndexCore::upsert(const std::vector<SearchDocument>& documents, const CancelCheck& check)
{
    m_sourceRevision.reset();
    settleOrder(); // a replacement may have been cancelled before it put its entries in order
    // A key that comes again is entered again even when it equals what the index held before the call: an
    // earlier document of the same key may have replaced that by then.
    std::vector<size_t> changed;
    QSet<QString> given;
    for (size_t i = 0; i < documents.size(); ++i) {
        const auto found = m_slotOfKey.find(documents[i].key);
        bool again = false;
        if (documents.size() > 1) {
            const qsizetype before = given.size();
            given.insert(documents[i].key);
            again = given.size() == before;
        }
        if (!found || again || !unchanged(*found, documents[i])) {
            changed.push_back(i);
        }
    }
    prepareInBatches(DocumentList(documents), changed, [&](size_t position, Prepared& prepared) {
        check();
        const SearchDocument& document = documents[position];
        // The same key may come twice: the later document wins.
        const auto found = m_slotOfKey.find(document.key);
        const int32_t slot = found ? static_cast<int32_t>(*found) : -1;
        if (slot >= 0 && unchanged(static_cast<uint32_t>(slot), document)) {
            return;
        }
        replayPolls(prepared, check);
        if (slot >= 0 && m_entries[static_cast<size_t>(slot)].listed) {
            unlist(static_cast<uint32_t>(slot));
        }
        list(enter(document, prepared, slot));
    });
    if (m_arenaGarbage * 2 > m_arena.size()) {
        compactArenas();
    }
}

void TrigramIndexCore::remove(const QStringList& keys, const CancelCheck& check)
{
    m_sourceRevision.reset();
    settleOrder();
    for (const QString& key : keys) {
        check();
        const auto found = m_slotOfKey.find(key);
        if (!found) {
            continue;
        }
        const uint32_t slot = *found;
        m_slotOfKey.erase(slot);
        if (m_entries[slot].listed) {
            unlist(slot);
        }
        release(slot);
        freeSlot(slot);
    }
    if (m_arenaGarbage * 2 > m_arena.size()) {
        compactArenas();
    }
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
        std::vector<std::pair<size_t, uint32_t>> sets; // each code's list size and code
        for (uint32_t code : *codes) {
            sets.emplace_back(m_postings.sizeOf(code), code);
        }
        // The shortest list is decoded whole; the others are read only where its slots fall.
        std::sort(sets.begin(), sets.end());
        std::vector<uint32_t> common;
        if (!sets.empty()) {
            m_postings.appendTo(sets.front().second, common);
        }
        for (size_t i = 1; i < sets.size() && !common.empty(); ++i) {
            m_postings.intersect(sets[i].second, common);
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

bool TrigramIndexCore::passesFilters(const Entry& entry, const SearchPlan& plan) const
{
    const SearchQuery& query = plan.query;
    const Group& group = groupOf(entry);
    if (!plan.anyKind && static_cast<int>(group.kind) != plan.kind) {
        return false;
    }
    if (query.days != 0 && !(entry.created >= plan.now - static_cast<double>(query.days) * 86400.0)) {
        return false;
    }
    if (query.categoryID) {
        return plan.category >= 0 && group.category == static_cast<uint32_t>(plan.category);
    }
    return !query.pinnedOnly || entry.pinned;
}

bool TrigramIndexCore::mayHoldAnywhere(const Entry& entry, const trigramsig::Mask& mask) const
{
    if (!trigramsig::isNarrow(entry.length)) {
        return true;
    }
    const size_t width = trigramsig::narrowWordsOf(entry.length);
    return trigramsig::mayHoldNarrow(summariesOf(entry), trigramsig::narrowed(mask, width), width);
}

bool TrigramIndexCore::holdsWord(const Entry& entry, size_t from, size_t to, const std::string& word,
                                 const trigramsig::Mask& mask) const
{
    const std::string_view text = indexedOf(entry);
    WholeWords words(text, from, to);
    return trigramsig::findOccurrence(text, summariesOf(entry), from, to, word, mask,
                                      [&](size_t at) { return words.standsAlone(at, word.size()); });
}

bool TrigramIndexCore::tokenMatches(const Entry& entry, uint32_t slot, size_t index, SearchPlan& plan,
                                    bool oneEdit, const CancelCheck& check) const
{
    using Key = QueryToken::Key;
    SearchPlan::Token& planned = plan.tokens[index];
    const QueryToken& token = planned.token;
    switch (token.key) {
    case Key::Type:
        return m_foldedKinds[groupOf(entry).kind] == token.value;
    case Key::App:
        return containsBytes(originOf(entry).source, token.value);
    case Key::Category:
        return containsBytes(originOf(entry).category, token.value);
    case Key::Device:
        return containsBytes(originOf(entry).device, token.value);
    case Key::To:
        return token.value == "me" && entry.incoming;
    case Key::After:
        return planned.date && entry.created >= *planned.date;
    case Key::Before:
        return planned.date && entry.created < *planned.date;
    case Key::None:
        break;
    }
    const uint32_t origin = groupOf(entry).origin;
    if (!planned.inOrigins.empty() && planned.inOrigins[origin] != 0) {
        return true;
    }
    // An entry outside the token's narrowing lacks one of its trigrams, so no strict word rule can hold; nor
    // can one that the first pass already saw fail.
    const bool strictPossible = (!planned.possible || testBit(*planned.possible, slot)) &&
                                !(oneEdit && testBit(planned.strictFailed, slot));
    // A whole word is also a substring, so the substring test settles the first four word rules. A token
    // holds no white space, so it cannot reach across the line break between text and recognised text.
    if (strictPossible &&
        trigramsig::findOccurrence(indexedOf(entry), summariesOf(entry), 0,
                                   plan.query.includeOCR ? entry.length : partLengthsOf(entry).text,
                                   token.text, planned.mask, [](size_t) { return true; })) {
        return true;
    }
    if (!oneEdit) {
        setBit(planned.strictFailed, slot, true);
        return false;
    }
    if (entry.isFile || planned.length < 4 || planned.length > 32) {
        return false;
    }
    if (!planned.neighbours) {
        findNeighbours(plan, index, check);
    }
    // Where the recognised text starts is read beside the text, and only once a summary or the origin
    // admits a neighbour.
    std::optional<size_t> textLength;
    const bool anyInOrigin = planned.anyNeighbourInOrigin[origin] != 0;
    for (size_t i = 0; i < planned.neighbours->size(); ++i) {
        const SearchPlan::Neighbour& neighbour = (*planned.neighbours)[i];
        const bool inOrigin = anyInOrigin && planned.neighboursInOrigins[i][origin] != 0;
        if (!inOrigin && !mayHoldAnywhere(entry, neighbour.mask)) {
            continue;
        }
        if (!textLength) {
            textLength = partLengthsOf(entry).text;
        }
        if (holdsWord(entry, 0, *textLength, neighbour.word, neighbour.mask) ||
            (inOrigin && originHoldsWord(entry, *textLength, neighbour.word)) ||
            (plan.query.includeOCR && entry.withOcr &&
             holdsWord(entry, *textLength + 1, entry.length, neighbour.word, neighbour.mask))) {
            return true;
        }
    }
    return false;
}

void TrigramIndexCore::findNeighbours(SearchPlan& plan, size_t index, const CancelCheck& check) const
{
    SearchPlan::Token& planned = plan.tokens[index];
    planned.neighbours.emplace();
    planned.anyNeighbourInOrigin.assign(m_origins.size(), 0);
    for (std::string& word : m_vocabulary.oneEditNeighbours(planned.token.text, planned.length, check)) {
        const trigramsig::Mask mask = trigramsig::maskOf(word);
        std::vector<uint8_t> inOrigins(m_origins.size(), 0);
        for (size_t origin = 0; origin < m_origins.size(); ++origin) {
            inOrigins[origin] = m_origins[origin].holdsWholeWord(word) ? 1 : 0;
            planned.anyNeighbourInOrigin[origin] |= inOrigins[origin];
        }
        planned.neighboursInOrigins.push_back(std::move(inOrigins));
        planned.neighbours->push_back({std::move(word), mask});
    }
}

void TrigramIndexCore::findInOrigins(SearchPlan& plan) const
{
    for (SearchPlan::Token& planned : plan.tokens) {
        if (!planned.token.isWord() || planned.token.text.empty()) {
            continue;
        }
        planned.inOrigins.assign(m_origins.size(), 0);
        for (size_t origin = 0; origin < m_origins.size(); ++origin) {
            for (const std::string* part : m_origins[origin].parts()) {
                planned.inOrigins[origin] |= containsBytes(*part, planned.token.text) ? 1 : 0;
            }
            if (planned.inOrigins[origin] != 0) {
                plan.anyInOrigin.resize(m_origins.size(), 0);
                plan.anyInOrigin[origin] = 1;
            }
        }
    }
}

SearchMatches TrigramIndexCore::visit(SearchPlan& plan, bool oneEdit, const CancelCheck& check)
{
    // Entries are visited in storage order, which keeps the scan sequential in memory, and the matches are
    // handed out in display order afterwards.
    std::vector<uint64_t> matched((m_entries.size() + 63) / 64, 0);
    size_t count = 0;
    // The strict pass sets aside, by their narrow summaries alone, the entries that cannot hold every word.
    const std::optional<trigramsig::Folds> filter = oneEdit ? std::nullopt : strictFilter(plan);
    const std::vector<uint64_t>* narrowing = oneEdit || !plan.narrowing ? nullptr : &*plan.narrowing;
    // An entry whose origin holds a word needs none of its trigrams, nor a summary that holds them.
    const bool originsHoldWords = !plan.anyInOrigin.empty();
    const auto originHoldsAWord = [&](const Entry& entry) {
        return originsHoldWords && plan.anyInOrigin[groupOf(entry).origin] != 0;
    };
    for (uint32_t slot = 0; slot < m_entries.size(); ++slot) {
        if (slot % 4096 == 0) {
            check(); // also while every entry is set aside
        }
        const Entry& entry = m_entries[slot];
        if (narrowing && !testBit(*narrowing, slot) && !originHoldsAWord(entry)) {
            continue;
        }
        if (slot + summaryLookahead < m_entries.size()) {
            __builtin_prefetch(summariesOf(m_entries[slot + summaryLookahead]));
        }
        if (!entry.listed) {
            continue;
        }
        // A wide text has no summary of the whole: its blocks are looked at by the tokens' own search.
        if (filter && trigramsig::isNarrow(entry.length) && !originHoldsAWord(entry)) {
            const size_t width = trigramsig::narrowWordsOf(entry.length);
            if (!trigramsig::mayHoldNarrow(summariesOf(entry), (*filter)[width - 1], width)) {
                continue;
            }
        }
        check();
        if (!passesFilters(entry, plan)) {
            continue;
        }
        bool matches = true;
        for (size_t i = 0; i < plan.tokens.size() && matches; ++i) {
            matches = tokenMatches(entry, slot, i, plan, oneEdit, check);
        }
        if (matches) {
            matched[slot / 64] |= uint64_t{1} << (slot % 64);
            ++count;
        }
    }
    SearchMatches::Builder keys;
    if (count == 0) {
        return keys.finish();
    }
    keys.reserve(count);
    if (m_orderDirty || !m_vacatedPlaces.isEmpty() || count * 8 > m_ordered.size()) {
        // Many matches (or an order that waits for a replacement to complete): one walk of the order.
        for (uint32_t slot : m_ordered) {
            if (slot != vacatedPlace && testBit(matched, slot)) {
                keys.append(encodedKeyAt(slot));
            }
        }
        return keys.finish();
    }
    std::vector<uint32_t> hits;
    hits.reserve(count);
    for (size_t word = 0; word < matched.size(); ++word) {
        for (uint64_t bits = matched[word]; bits != 0; bits &= bits - 1) {
            hits.push_back(static_cast<uint32_t>(word * 64 + std::countr_zero(bits)));
        }
    }
    std::sort(hits.begin(), hits.end(), [this](uint32_t a, uint32_t b) { return orderedBefore(a, b); });
    for (uint32_t slot : hits) {
        keys.append(encodedKeyAt(slot));
    }
    return keys.finish();
}

std::optional<trigramsig::Folds> TrigramIndexCore::strictFilter(const SearchPlan& plan)
{
    trigramsig::Mask combined{};
    bool any = false;
    for (const SearchPlan::Token& planned : plan.tokens) {
        if (planned.token.isWord() && planned.token.text.size() >= 3) {
            for (size_t i = 0; i < combined.size(); ++i) {
                combined[i] |= planned.mask[i];
            }
            any = true;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    return trigramsig::foldsOf(combined);
}

QStringList TrigramIndexCore::search(const SearchQuery& query, double now, const CancelCheck& check)
{
    return matches(query, now, check).keys();
}

SearchMatches TrigramIndexCore::matches(const SearchQuery& query, double now, const CancelCheck& check)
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
            planned.mask = trigramsig::maskOf(parsed.text);
        }
        plan.tokens.push_back(std::move(planned));
    }
    findInOrigins(plan);
    if (plan.tokens.empty() && plan.anyKind && query.days == 0 && !query.categoryID && !query.pinnedOnly) {
        // Every listed entry matches: the display order is the answer.
        check();
        return listedKeys();
    }
    if (std::optional<std::vector<uint32_t>> narrowed = candidates(plan, check)) {
        std::vector<uint64_t> bits = m_fallback;
        for (uint32_t slot : *narrowed) {
            setBit(bits, slot, true);
        }
        plan.narrowing = std::move(bits);
    }
    SearchMatches strict = visit(plan, false, check);
    if (!strict.isEmpty()) {
        return strict;
    }
    return visit(plan, true, check);
}

TrigramIndexCore::MemoryUse TrigramIndexCore::memoryUse() const
{
    MemoryUse use;
    use.postings = m_postings.heapBytes();
    use.entries = m_entries.capacity() * sizeof(Entry);
    for (uint32_t slot = 0; slot < m_entries.size(); ++slot) {
        if (m_entries[slot].live) {
            use.keys += encodedKeyAt(slot).size();
        }
    }
    use.keyTable = m_slotOfKey.heapBytes();
    use.slotLists = (m_fingerprints.capacity() + m_fallback.capacity()) * 8 +
                    (m_ordered.capacity() + m_freeSlots.capacity()) * 4;
    use.texts = m_arena.size() - use.keys;
    for (const Origin& origin : m_origins) {
        use.texts += origin.bytes();
    }
    use.summaries = m_summaries.size() * sizeof(uint64_t);
    use.vocabulary = m_vocabulary.heapBytes();
    return use;
}

QStringList TrigramIndexCore::orderedKeys() const
{
    QStringList keys;
    for (uint32_t slot : m_ordered) {
        if (slot != vacatedPlace) {
            keys.push_back(keyAt(slot));
        }
    }
    return keys;
}

std::optional<uint32_t> TrigramIndexCore::slotOf(const QString& key) const
{
    return m_slotOfKey.find(key);
}

std::optional<std::vector<uint32_t>> TrigramIndexCore::gramsOf(const QString& key) const
{
    const auto found = m_slotOfKey.find(key);
    if (!found || !m_entries[*found].posted) {
        return std::nullopt;
    }
    return trigrams(indexedOf(m_entries[*found]), distinctCodeLimit, neverCancelled);
}

QStringList TrigramIndexCore::fallbackKeys() const
{
    QStringList keys;
    for (uint32_t slot = 0; slot < m_entries.size(); ++slot) {
        if (testBit(m_fallback, slot)) {
            keys.push_back(keyAt(slot));
        }
    }
    keys.sort();
    return keys;
}

size_t TrigramIndexCore::fallbackCount() const
{
    size_t count = 0;
    for (const uint64_t bits : m_fallback) {
        count += static_cast<size_t>(std::popcount(bits));
    }
    return count;
}

QStringList TrigramIndexCore::postingKeys(uint32_t code) const
{
    std::vector<uint32_t> held;
    m_postings.appendTo(code, held);
    QStringList keys;
    for (uint32_t slot : held) {
        keys.push_back(keyAt(slot));
    }
    keys.sort();
    return keys;
}

} // namespace quorvel
