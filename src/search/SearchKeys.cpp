/*
 * Packs document keys into compact byte strings and reads, compares and orders them in that form.
 * The first byte tells the form: a "clip:" or "file:" key with a lower-case UUID becomes 17 bytes,
 * and any other key is a unit count followed by one or two bytes per unit. encode picks the form,
 * and the other methods branch on that byte, so they need input that encode wrote. Matching and
 * the common orderings work on the bytes directly; only mixed or wide pairs are decoded to be
 * ordered.
 */
#include "search/SearchKeys.h"

#include "search/Varint.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quorvel {

namespace {

// The first byte of a compact key.
enum Form : uint8_t { ClipId = 0, FileId = 1, Latin1 = 2, Utf16 = 3 };

// Both "clip:" and "file:" have five units, so one length test serves the two.
constexpr qsizetype prefixLength = 5;
constexpr qsizetype uuidLength = 36;
// 36 characters less 4 dashes leave 32 hex digits, two to a byte.
constexpr size_t uuidBytes = 16;

bool isDashAt(qsizetype i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Upper-case digits are refused because decoding writes lower case: a key with "A" in its id would
// come back changed, so it is stored as plain units instead.
int lowerHexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return -1;
}

// The 16 bytes of an id in the canonical text of a UUID, when it is one.
bool parseUuid(QStringView id, uint8_t* out)
{
    if (id.size() != uuidLength) {
        return false;
    }
    size_t nibble = 0;
    for (qsizetype i = 0; i < uuidLength; ++i) {
        const char16_t c = id[i].unicode();
        if (isDashAt(i)) {
            if (c != u'-') {
                return false;
            }
            continue;
        }
        const int value = lowerHexValue(c);
        if (value < 0) {
            return false;
        }
        // The high digit comes first and overwrites the byte, which the caller leaves
        // uninitialised; the low digit is then merged in. "3f" gives 0x30, then 0x3f. When a later
        // character fails, out is left partly written, so its contents count only on true.
        out[nibble / 2] = static_cast<uint8_t>(nibble % 2 == 0 ? value << 4 : out[nibble / 2] | value);
        ++nibble;
    }
    return true;
}

} // namespace

// Works from the bytes alone, so the caller needs no stored length. An id key is 17 bytes; a Utf16
// key of 3 units is 1 byte of form, the bytes of its count and 6 bytes of units.
size_t SearchKeys::encodedLength(const char* at)
{
    const auto form = static_cast<uint8_t>(at[0]);
    if (form == ClipId || form == FileId) {
        return 1 + uuidBytes;
    }
    size_t used = 0;
    const size_t units = varint::read(at + 1, used);
    return 1 + used + (form == Latin1 ? units : 2 * units);
}

namespace {

// The canonical text of the UUID of these 16 bytes.
void writeUuidText(const uint8_t* id, char16_t* out)
{
    static constexpr char hex[] = "0123456789abcdef";
    size_t nibble = 0;
    for (qsizetype i = 0; i < uuidLength; ++i) {
        if (isDashAt(i)) {
            out[i] = u'-';
            continue;
        }
        const uint8_t byte = id[nibble / 2];
        out[i] = static_cast<char16_t>(hex[nibble % 2 == 0 ? byte >> 4 : byte & 0xF]);
        ++nibble;
    }
}

// Keys compare by their Unicode scalars: UTF-16 order, except that surrogates (scalars above U+FFFF) come
// after U+E000..U+FFFF.
bool unitsScalarLess(const QString& a, const QString& b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            auto rank = [](char16_t u) -> uint32_t {
                return u < 0xD800 ? u : (u >= 0xE000 ? u - 0x800u : u + 0x2000u);
            };
            // The ranks keep units below U+D800 in place, move U+E000..U+FFFF down to
            // 0xD800..0xF7FF and lift surrogates to 0xF800..0xFFFF. So U+FF5E (rank 0xF75E) comes
            // before a pair that starts with 0xD83D (rank 0xF83D), though its unit is larger.
            return rank(x) < rank(y);
        }
    }
    return a.size() < b.size();
}

} // namespace

// Appends to out and leaves what it already holds. An id key is tried first and the narrow form
// before the wide one, so the same key is encoded the same way every time.
void SearchKeys::encode(QStringView key, std::string& out)
{
    uint8_t id[uuidBytes];
    if (key.size() == prefixLength + uuidLength && parseUuid(key.mid(prefixLength), id)) {
        const QStringView prefix = key.left(prefixLength);
        const bool clip = prefix == u"clip:";
        if (clip || prefix == u"file:") {
            out += static_cast<char>(clip ? ClipId : FileId);
            out.append(reinterpret_cast<const char*>(id), uuidBytes);
            return;
        }
    }
    const bool narrow = std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x100; });
    out += static_cast<char>(narrow ? Latin1 : Utf16);
    varint::append(out, static_cast<size_t>(key.size()));
    const size_t at = out.size();
    out.resize(at + (narrow ? 1 : 2) * static_cast<size_t>(key.size()));
    // Taken after the resize, which may move the buffer. Wide units are written low byte first,
    // whatever the machine's own order, and the readers below join them the same way.
    char* units = out.data() + at;
    for (const QChar c : key) {
        const char16_t unit = c.unicode();
        *units++ = static_cast<char>(unit & 0xFF);
        if (!narrow) {
            *units++ = static_cast<char>(unit >> 8);
        }
    }
}

QString SearchKeys::decode(std::string_view encoded)
{
    const char* at = encoded.data();
    const auto form = static_cast<uint8_t>(at[0]);
    if (form == ClipId || form == FileId) {
        char16_t text[uuidLength];
        writeUuidText(reinterpret_cast<const uint8_t*>(at + 1), text);
        QString key;
        key.reserve(prefixLength + uuidLength);
        key.append(form == ClipId ? u"clip:" : u"file:");
        key.append(reinterpret_cast<const QChar*>(text), uuidLength);
        return key;
    }
    size_t used = 0;
    const size_t units = varint::read(at + 1, used);
    // Read as unsigned bytes, since a signed char of 0x80 or more would spread its sign bit over
    // the high half when the two are joined. U+03B1 is stored as B1 03 and comes back as 0xB1 |
    // 0x03 << 8.
    const auto* bytes = reinterpret_cast<const uint8_t*>(at + 1 + used);
    if (form == Latin1) {
        return QString::fromLatin1(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(units));
    }
    QString key(static_cast<qsizetype>(units), Qt::Uninitialized);
    for (size_t i = 0; i < units; ++i) {
        key[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    return key;
}

bool SearchKeys::holdsKey(std::string_view encoded, QStringView key)
{
    // Compared as whole runs of units, since a list fed again compares every one of its keys.
    const char* at = encoded.data();
    const auto form = static_cast<uint8_t>(at[0]);
    if (form == ClipId || form == FileId) {
        char16_t text[uuidLength];
        writeUuidText(reinterpret_cast<const uint8_t*>(at + 1), text);
        // The length is tested first because the memcmp reads 36 units after the prefix, which a
        // shorter key does not have.
        return key.size() == prefixLength + uuidLength &&
               key.left(prefixLength) == (form == ClipId ? u"clip:" : u"file:") &&
               std::memcmp(key.utf16() + prefixLength, text, sizeof text) == 0;
    }
    size_t used = 0;
    const size_t units = varint::read(at + 1, used);
    // Equal lengths are also what keeps the loop below within key.
    if (units != static_cast<size_t>(key.size())) {
        return false;
    }
    const char* bytes = at + 1 + used;
    if (form == Latin1) {
        return key == QLatin1String(bytes, static_cast<qsizetype>(units));
    }
    for (size_t i = 0; i < units; ++i) {
        const auto low = static_cast<uint8_t>(bytes[2 * i]);
        const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
        if (key[static_cast<qsizetype>(i)].unicode() != static_cast<char16_t>(low | high << 8)) {
            return false;
        }
    }
    return true;
}

bool SearchKeys::scalarLess(std::string_view a, std::string_view b)
{
    const auto formA = static_cast<uint8_t>(a[0]);
    const auto formB = static_cast<uint8_t>(b[0]);
    // "clip:" sorts before "file:", and the bytes of two ids in the order of their hex digits.
    if ((formA == ClipId || formA == FileId) && (formB == ClipId || formB == FileId)) {
        return formA != formB ? formA < formB : std::memcmp(a.data() + 1, b.data() + 1, uuidBytes) < 0;
    }
    // Units below U+0100 are their own scalars.
    if (formA == Latin1 && formB == Latin1) {
        size_t usedA = 0;
        size_t usedB = 0;
        const size_t lengthA = varint::read(a.data() + 1, usedA);
        const size_t lengthB = varint::read(b.data() + 1, usedB);
        // memcmp compares bytes as unsigned, so 0xE9 sorts after "z". When the shared part is
        // equal the shorter key comes first, as "ab" before "abc".
        const int order = std::memcmp(a.data() + 1 + usedA, b.data() + 1 + usedB, std::min(lengthA, lengthB));
        return order != 0 ? order < 0 : lengthA < lengthB;
    }
    // The form bytes cannot settle a mixed pair: "apple" is Latin1 (2) and a clip id is 0, yet
    // "apple" sorts first. Both keys are therefore rebuilt as text, which costs two strings for
    // each comparison.
    return unitsScalarLess(decode(a), decode(b));
}

} // namespace quorvel
