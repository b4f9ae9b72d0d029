#include "records/RecordId.h"

#include <QHash>
#include <array>
#include <optional>

namespace quorvel {

namespace {

constexpr qsizetype uuidLength = 36;

// Where the hyphens of a canonical UUID stand; every other place holds a lower-case hex digit.
bool isHyphenPlace(qsizetype at)
{
    return at == 8 || at == 13 || at == 18 || at == 23;
}

// The places of the 32 digits, most significant first.
constexpr std::array<quint8, 32> digitPlaces = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11,
                                                12, 14, 15, 16, 17, 19, 20, 21, 22, 24, 25,
                                                26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

// The value of each character that is a lower-case hex digit; 0xff for any other below 128.
constexpr std::array<quint8, 128> lowerHexValues = [] {
    std::array<quint8, 128> values{};
    values.fill(0xff);
    for (int digit = 0; digit < 10; ++digit) {
        values[size_t('0' + digit)] = quint8(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        values[size_t('a' + digit)] = quint8(10 + digit);
    }
    return values;
}();

int lowerHexDigit(char16_t unit)
{
    return unit < 128 && lowerHexValues[unit] != 0xff ? lowerHexValues[unit] : -1;
}

struct UuidBits {
    quint64 high = 0;
    quint64 low = 0;
};

// The bits of a canonical UUID of RFC 4122's variant in lower case; nothing for any other text, which is
// then kept as it stands. Every library read parses each record's id, so this reads the digits without a
// branch per character and checks them all at the end.
std::optional<UuidBits> canonicalUuid(QStringView text)
{
    if (text.size() != uuidLength || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' ||
        text[23] != u'-') {
        return std::nullopt;
    }
    const char16_t* units = text.utf16();
    quint64 halves[2] = {0, 0};
    unsigned invalid = 0;
    for (size_t digit = 0; digit < digitPlaces.size(); ++digit) {
        const char16_t unit = units[digitPlaces[digit]];
        const quint8 value = lowerHexValues[unit & 0x7f];
        invalid |= unsigned(unit >> 7) | unsigned(value >> 4);
        halves[digit / 16] = (halves[digit / 16] << 4) | (value & 0xf);
    }
    if (invalid != 0 || (halves[1] >> 62) != 0b10) {
        return std::nullopt;
    }
    return UuidBits{halves[0], halves[1]};
}

void writeHex(quint64 half, char16_t* digits)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        digits[i] = hex[half & 0xf];
        half >>= 4;
    }
}

} // namespace

RecordId::RecordId(const RecordId& other) : m_high(other.m_high), m_low(other.m_low)
{
    if (const QString* text = other.fallback()) {
        m_high = quint64(reinterpret_cast<quintptr>(new QString(*text)));
    }
}

RecordId& RecordId::operator=(const RecordId& other)
{
    if (this != &other) {
        RecordId copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RecordId& RecordId::operator=(RecordId&& other) noexcept
{
    if (this != &other) {
        release();
        m_high = std::exchange(other.m_high, 0);
        m_low = std::exchange(other.m_low, 0);
    }
    return *this;
}

void RecordId::assign(QStringView text)
{
    if (const auto bits = canonicalUuid(text)) {
        m_high = bits->high;
        m_low = bits->low;
    } else if (!text.isEmpty()) {
        m_high = quint64(reinterpret_cast<quintptr>(new QString(text.toString())));
    }
}

void RecordId::release() noexcept
{
    delete fallback();
    m_high = m_low = 0;
}

const QString* RecordId::fallback() const noexcept
{
    return isUuid() ? nullptr : reinterpret_cast<const QString*>(quintptr(m_high));
}

QString RecordId::text() const
{
    if (!isUuid()) {
        const QString* kept = fallback();
        return kept ? *kept : QString();
    }
    char16_t digits[32];
    writeHex(m_high, digits);
    writeHex(m_low, digits + 16);
    QString text(uuidLength, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    int digit = 0;
    for (qsizetype at = 0; at < uuidLength; ++at) {
        out[at] = isHyphenPlace(at) ? u'-' : digits[digit++];
    }
    return text;
}

bool operator==(const RecordId& a, const RecordId& b) noexcept
{
    if (a.isUuid() || b.isUuid()) {
        return a.m_high == b.m_high && a.m_low == b.m_low;
    }
    const QString* left = a.fallback();
    const QString* right = b.fallback();
    return (left ? QStringView(*left) : QStringView()) == (right ? QStringView(*right) : QStringView());
}

std::strong_ordering operator<=>(const RecordId& a, const RecordId& b)
{
    if (a.isUuid() && b.isUuid()) {
        // Lower-case hex digits and hyphens in the same places sort as the bits do.
        return a.m_high != b.m_high ? a.m_high <=> b.m_high : a.m_low <=> b.m_low;
    }
    const int order = QString::compare(a.text(), b.text());
    return order <=> 0;
}

bool operator==(const RecordId& a, QStringView b) noexcept
{
    if (a.isUuid()) {
        // Digit by digit, leaving at the first difference as a comparison of texts does: lists are searched
        // for an id this way.
        if (b.size() != uuidLength) {
            return false;
        }
        int digit = 0;
        for (qsizetype at = 0; at < uuidLength; ++at) {
            if (isHyphenPlace(at)) {
                if (b[at] != u'-') {
                    return false;
                }
                continue;
            }
            const quint64 half = digit < 16 ? a.m_high : a.m_low;
            const int nibble = int((half >> (4 * (15 - digit % 16))) & 0xf);
            if (lowerHexDigit(b[at].unicode()) != nibble) {
                return false;
            }
            ++digit;
        }
        return true;
    }
    const QString* kept = a.fallback();
    return (kept ? QStringView(*kept) : QStringView()) == b;
}

size_t RecordId::hash(size_t seed) const noexcept
{
    if (const QString* kept = fallback()) {
        return qHash(*kept, seed);
    }
    return qHashMulti(seed, m_high, m_low);
}

} // namespace quorvel
