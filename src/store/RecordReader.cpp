/*
 * Reads one clip record straight from its JSON bytes in a single pass, without building a JSON
 * document. readClipRecord() walks the members, fieldNamed() turns each name into a Field, and
 * readMember() has RecordText read the value into the clip. The text object holds the one position
 * they all advance, so the reads must follow the order of the text. Whatever the reader does not
 * handle ends the whole reading with nothing, which leaves the text to the ordinary JSON reader
 * and says nothing about whether it is valid.
 */
#include "store/RecordReader.h"

#include <QStringDecoder>
#include <array>
#include <charconv>
#include <cstdint>

namespace quorvel {

namespace {

// The values double as bit positions in the 32-bit masks below, so the list must not outgrow 32
// entries.
enum class Field : std::uint8_t {
    id,
    text,
    image,
    vaultBlob,
    vaultKey,
    keepForever,
    title,
    indexedText,
    deviceName,
    deviceID,
    source,
    sourceBundleID,
    categoryID,
    recordType,
    created,
    modified,
    pinned,
    deleted,
    unknown,
};

struct Member {
    QByteArrayView name;
    Field field;
};

// The size is fixed by hand: a new field needs its Field value, its row here with the size raised,
// and its case in readMember(). Until then a record that holds it is refused as a whole.
constexpr std::array<Member, 18> members{{
    {"id", Field::id},
    {"text", Field::text},
    {"image", Field::image},
    {"vaultBlob", Field::vaultBlob},
    {"vaultKey", Field::vaultKey},
    {"keepForever", Field::keepForever},
    {"title", Field::title},
    {"indexedText", Field::indexedText},
    {"deviceName", Field::deviceName},
    {"deviceID", Field::deviceID},
    {"source", Field::source},
    {"sourceBundleID", Field::sourceBundleID},
    {"categoryID", Field::categoryID},
    {"recordType", Field::recordType},
    {"created", Field::created},
    {"modified", Field::modified},
    {"pinned", Field::pinned},
    {"deleted", Field::deleted},
}};

// Field::source is the eleventh value, number 10, so its bit is 1 << 10 = 1024.
constexpr std::uint32_t bit(Field field)
{
    return std::uint32_t(1) << unsigned(field);
}

// A record lacking one of these is refused. The other members may be absent, and then the clip
// keeps what a fresh Clip holds for them.
constexpr std::uint32_t requiredFields = bit(Field::id) | bit(Field::text) | bit(Field::source) |
                                         bit(Field::created) | bit(Field::modified) | bit(Field::pinned) |
                                         bit(Field::deleted);

// The match is exact, case included: "ID" is unknown.
Field fieldNamed(QByteArrayView name)
{
    for (const Member& member : members) {
        if (member.name == name) {
            return member.field;
        }
    }
    return Field::unknown;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digit's value from 0 to 15, or -1 for any other character, which escape() takes as a broken
// escape.
int hexValue(char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Walks the text of one object; every read answers false where the text is not what it handles.
class RecordText {
public:
    // Keeps pointers into the caller's bytes, which must outlive this object. Each read checks
    // against the end, so the text needs no closing null.
    explicit RecordText(QByteArrayView text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    // Space before the character is used up even when the character is not there; that is
    // harmless, as the other reads skip space too.
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_end;
    }
    bool peekIs(char c)
    {
        skipSpace();
        return m_at < m_end && *m_at == c;
    }
    // A member name without escapes, as it stands in the text.
    bool name(QByteArrayView& name)
    {
        if (!take('"')) {
            return false;
        }
        const char* start = m_at;
        // Control characters and bad UTF-8 are not looked for here: a name holding them matches no
        // member, so the record is refused anyway.
        while (m_at < m_end && *m_at != '"') {
            if (*m_at == '\\') {
                return false;
            }
            ++m_at;
        }
        if (m_at == m_end) {
            return false;
        }
        name = QByteArrayView(start, m_at - start);
        ++m_at;
        return true;
    }
    // What follows the word is not checked. In "nullx" the word is taken, and the x then fails
    // where a comma or closing brace is due.
    bool literal(QByteArrayView word)
    {
        skipSpace();
        if (m_end - m_at < word.size() || QByteArrayView(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }
    bool boolean(bool& value)
    {
        if (literal("true")) {
            value = true;
            return true;
        }
        if (literal("false")) {
            value = false;
            return true;
        }
        return false;
    }
    // Checks the JSON grammar by hand before converting, since from_chars() alone is more lenient:
    // it would take "01", "1." or "inf".
    bool number(double& value)
    {
        skipSpace();
        const char* start = m_at;
        if (m_at < m_end && *m_at == '-') {
            ++m_at;
        }
        if (m_at == m_end || !isDigit(*m_at)) {
            return false;
        }
        const bool leadingZero = *m_at == '0';
        const char* digits = m_at;
        skipDigits();
        // "0" and "0.5" have one digit before the point and pass; "01" has two and is refused.
        if (leadingZero && m_at - digits > 1) {
            return false;
        }
        // Stays true only without a fraction and an exponent, so "-0.0" is read here while "-0" is
        // not.
        bool whole = true;
        if (m_at < m_end && *m_at == '.') {
            whole = false;
            ++m_at;
            if (!skipAtLeastOneDigit()) {
                return false;
            }
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            whole = false;
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-')) {
                ++m_at;
            }
            if (!skipAtLeastOneDigit()) {
                return false;
            }
        }
        // A whole "-0" is the one number whose reading could differ in its sign: left to the JSON reader.
        if (whole && *start == '-' && leadingZero) {
            return false;
        }
        // A number outside the range of a double, such as 1e999, gives an error here and so
        // refuses the record.
        const auto [end, error] = std::from_chars(start, m_at, value);
        return error == std::errc() && end == m_at;
    }
    // A text of ASCII characters is kept as its bytes, without a detour through UTF-16.
    bool string(ClipText& value)
    {
        // Remembered before the opening quote is taken, so that the second attempt below can read
        // the string from its beginning.
        const char* start = m_at;
        if (!take('"')) {
            return false;
        }
        const char* first = m_at;
        // The casts matter: where char is signed, bytes from 0x80 up would compare as negative
        // numbers.
        while (m_at < m_end && static_cast<unsigned char>(*m_at) >= 0x20 &&
               static_cast<unsigned char>(*m_at) < 0x80 && *m_at != '"' && *m_at != '\\') {
            ++m_at;
        }
        if (m_at < m_end && *m_at == '"') {
            value = ClipText::fromLatin1(QByteArrayView(first, m_at - first));
            ++m_at;
            return true;
        }
        // The run ended at an escape, a non-ASCII byte, a control character or the end of the
        // text. The QString overload starts over and decides which of these it can read.
        m_at = start;
        QString text;
        const bool read = string(text);
        value = std::move(text);
        return read;
    }
    // Looks for the closing quote and notes on the way whether every byte was ASCII, so plain text
    // needs no UTF-8 decoding. The first escape hands the whole string to escapedString().
    bool string(QString& value)
    {
        if (!take('"')) {
            return false;
        }
        const char* start = m_at;
        bool ascii = true;
        while (m_at < m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                value = ascii ? QString::fromLatin1(start, m_at - start) : QString();
                const bool decoded = ascii || appendUtf8(value, QByteArrayView(start, m_at - start));
                ++m_at;
                return decoded;
            }
            if (c == '\\') {
                // escapedString() only appends, so anything the caller's string held has to go
                // first.
                value.clear();
                return escapedString(value, start);
            }
            if (c < 0x20) {
                return false;
            }
            ascii = ascii && c < 0x80;
            ++m_at;
        }
        return false;
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) {
            ++m_at;
        }
    }
    void skipDigits()
    {
        while (m_at < m_end && isDigit(*m_at)) {
            ++m_at;
        }
    }
    bool skipAtLeastOneDigit()
    {
        const char* start = m_at;
        skipDigits();
        return m_at != start;
    }
    // Strict UTF-8, with a leading U+FEFF kept as a character, the way the JSON reader reads it.
    static bool appendUtf8(QString& value, QByteArrayView bytes)
    {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        value += decoder.decode(bytes);
        return !decoder.hasError();
    }
    // The rest of a string from its first escape on; `start` is where its text began.
    bool escapedString(QString& value, const char* start)
    {
        // Start of the bytes not yet decoded. For ab\ncd the loop appends "ab", then the line feed
        // from escape(), then "cd". Cutting there never splits a character, as no byte of a
        // multi-byte UTF-8 sequence equals a quote or a backslash.
        const char* piece = start;
        while (m_at < m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"' || c == '\\') {
                if (!appendUtf8(value, QByteArrayView(piece, m_at - piece))) {
                    return false;
                }
                ++m_at;
                if (c == '"') {
                    return true;
                }
                if (!escape(value)) {
                    return false;
                }
                piece = m_at;
                continue;
            }
            // JSON allows control characters in a string only as escapes.
            if (c < 0x20) {
                return false;
            }
            ++m_at;
        }
        return false;
    }
    // Called with the position just behind the backslash; appends one character and leaves the
    // position behind the escape.
    bool escape(QString& value)
    {
        if (m_at == m_end) {
            return false;
        }
        const char c = *m_at++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            value += QLatin1Char(c);
            return true;
        case 'b':
            value += QLatin1Char('\b');
            return true;
        case 'f':
            value += QLatin1Char('\f');
            return true;
        case 'n':
            value += QLatin1Char('\n');
            return true;
        case 'r':
            value += QLatin1Char('\r');
            return true;
        case 't':
            value += QLatin1Char('\t');
            return true;
        case 'u': {
            // Checked once for all four digits, as the loop below moves on without looking at the
            // end.
            if (m_end - m_at < 4) {
                return false;
            }
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(*m_at++);
                if (digit < 0) {
                    return false;
                }
                // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 0xe, 0xe9.
                unit = char16_t((unit << 4) | digit);
            }
            // Halves of a pair are not joined here, so even a correct pair, as for an emoji,
            // refuses the record.
            if (QChar::isSurrogate(unit)) {
                return false;
            }
            value += QChar(unit);
            return true;
        }
        default:
            return false;
        }
    }

    const char* m_at;
    const char* m_end;
};

// Takes null as no value and otherwise insists on a string; a number or an object refuses the
// record.
bool readOptionalString(RecordText& text, OptionalText value)
{
    if (text.literal("null")) {
        value.reset();
        return true;
    }
    return text.string(value.emplace());
}

// After a false answer the clip may be partly filled, so the caller must drop it, as
// readClipRecord() does.
bool readMember(RecordText& text, Field field, Clip& clip)
{
    switch (field) {
    case Field::id: {
        QString id;
        const bool read = text.string(id);
        clip.id = id;
        return read;
    }
    case Field::text:
        return text.string(clip.text);
    case Field::source:
        return text.string(clip.source);
    case Field::image:
        return readOptionalString(text, clip.image());
    case Field::vaultBlob:
        return readOptionalString(text, clip.vaultBlob());
    case Field::vaultKey:
        return readOptionalString(text, clip.vaultKey());
    case Field::title:
        return readOptionalString(text, clip.title());
    case Field::indexedText:
        return readOptionalString(text, clip.indexedText());
    case Field::deviceName:
        return readOptionalString(text, clip.deviceName());
    case Field::deviceID:
        return readOptionalString(text, clip.deviceID());
    case Field::sourceBundleID:
        return readOptionalString(text, clip.sourceBundleID());
    case Field::categoryID:
        return readOptionalString(text, clip.categoryID());
    case Field::recordType:
        return readOptionalString(text, clip.recordType());
    // Three states are kept apart: null leaves it without a value, while true and false are both
    // set values.
    case Field::keepForever:
        if (text.literal("null")) {
            clip.keepForever.reset();
            return true;
        }
        return text.boolean(clip.keepForever.emplace());
    case Field::created:
        return text.number(clip.created);
    case Field::modified:
        return text.number(clip.modified);
    case Field::pinned:
        return text.boolean(clip.pinned);
    case Field::deleted:
        return text.boolean(clip.deleted);
    case Field::unknown:
        // A member this reader does not know (one a newer record has, or another writer added) goes to the
        // ordinary reader, so that a field added to the record is never dropped here unnoticed.
        return false;
    }
    return false;
}

} // namespace

std::optional<Clip> readClipRecord(QByteArrayView json)
{
    RecordText text(json);
    Clip clip;
    std::uint32_t seen = 0;
    if (!text.take('{')) {
        return std::nullopt;
    }
    // An empty object skips the loop and is then refused below for its missing members.
    if (!text.peekIs('}')) {
        do {
            QByteArrayView name;
            if (!text.name(name) || !text.take(':')) {
                return std::nullopt;
            }
            const Field field = fieldNamed(name);
            if (field != Field::unknown) {
                // Known names may come in any order, but each only once.
                if (seen & bit(field)) {
                    return std::nullopt; // which of the two counts is the JSON reader's to say
                }
                seen |= bit(field);
            }
            if (!readMember(text, field, clip)) {
                return std::nullopt;
            }
        } while (text.take(','));
    }
    // A comma before the closing brace has already failed above, where a name was due. Here
    // anything but space behind the object is refused, and all the bits of the required fields
    // must be set, not just some.
    if (!text.take('}') || !text.atEnd() || (seen & requiredFields) != requiredFields) {
        return std::nullopt;
    }
    return clip;
}

} // namespace quorvel
