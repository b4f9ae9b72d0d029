#include "records/RecordJson.h"

#include "records/ClipboardLimits.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace quorvel {

namespace {

// Shorter texts cost little through the JSON object.
constexpr qsizetype longTextChars = 512;

// Narrows `count` characters into `target`; false when any of them is one that the JSON writer does not
// copy as it is: a control character, a quote, a backslash or anything beyond ASCII (it copies 0x7f). In
// blocks of a fixed length, so that the compiler checks and narrows many characters at once.
bool narrowUnescaped(char* __restrict target, const char16_t* __restrict source, qsizetype count)
{
    const auto escaped = [](unsigned u) {
        return unsigned(u - 0x20u > 0x5fu) | unsigned(u == u'"') | unsigned(u == u'\\');
    };
    constexpr qsizetype block = 32;
    unsigned any = 0;
    qsizetype i = 0;
    for (; i + block <= count; i += block) {
        unsigned inBlock = 0;
        for (qsizetype k = 0; k < block; ++k) {
            inBlock |= escaped(source[i + k]);
            target[i + k] = char(source[i + k]);
        }
        any |= inBlock;
    }
    for (; i < count; ++i) {
        any |= escaped(source[i]);
        target[i] = char(source[i]);
    }
    return any == 0;
}

// Appends `text` as the JSON writer writes it when it writes it unchanged; otherwise appends nothing and
// returns false.
bool appendUnescaped(QByteArray& out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size());
    if (!narrowUnescaped(out.data() + start, text.utf16(), text.size())) {
        out.resize(start);
        return false;
    }
    return true;
}

// A long text taken out of the record, written where the empty text left in its member stands.
struct HeldText {
    QLatin1StringView key;
    QString text;
    qsizetype at = -1; // after the empty value's opening quote in the record's JSON
};

struct HeldTexts {
    std::array<HeldText, 4> texts;
    qsizetype count = 0;

    void hold(QLatin1StringView key, QString& text)
    {
        if (text.size() >= longTextChars) {
            texts[size_t(count++)] = {key, std::exchange(text, QString()), -1};
        }
    }
    void hold(QLatin1StringView key, ClipText& text)
    {
        if (text.size() >= longTextChars) {
            texts[size_t(count++)] = {key, std::exchange(text, ClipText()).toString(), -1};
        }
    }
    void hold(QLatin1StringView key, OptionalText text)
    {
        if (text) {
            hold(key, *text);
        }
    }
};

// Where the empty value of member `key` stands in `json`, after its opening quote; -1 when it does not. A
// member's name follows '{' or ',' and is followed by ':', and an unescaped quote never stands inside a
// string, so what is found is the member itself, never text inside another value.
qsizetype emptyValueOf(QByteArrayView json, QLatin1StringView key)
{
    QByteArray member = "\"";
    member += QByteArrayView(key.data(), key.size());
    member += "\":\"\"";
    for (qsizetype at = json.indexOf(member); at > 0; at = json.indexOf(member, at + 1)) {
        if (json[at - 1] == '{' || json[at - 1] == ',') {
            return at + member.size() - 1;
        }
    }
    return -1;
}

// `rest` is the record with the held texts emptied; `whole` the record as it is.
template <typename Record>
void appendWithHeldTexts(QByteArray& out, const Record& whole, const Record& rest, HeldTexts& held)
{
    if (held.count == 0) {
        out += encodeRecord(whole);
        return;
    }
    const QByteArray shell = encodeRecord(rest);
    const auto texts = std::span(held.texts).first(size_t(held.count));
    qsizetype extra = 0;
    for (HeldText& text : texts) {
        text.at = emptyValueOf(shell, text.key);
        if (text.at < 0) { // never for a member of the record's own
            out += encodeRecord(whole);
            return;
        }
        extra += text.text.size();
    }
    std::sort(texts.begin(), texts.end(), [](const HeldText& a, const HeldText& b) { return a.at < b.at; });
    const qsizetype start = out.size();
    out.reserve(start + shell.size() + extra);
    qsizetype written = 0;
    for (const HeldText& text : texts) {
        out += QByteArrayView(shell).sliced(written, text.at - written);
        if (!appendUnescaped(out, text.text)) { // a text the JSON writer escapes: it writes the record
            out.resize(start);
            out += encodeRecord(whole);
            return;
        }
        written = text.at;
    }
    out += QByteArrayView(shell).sliced(written);
}

} // namespace

void appendRecordJson(QByteArray& out, const Clip& record)
{
    Clip rest = record; // shares every text
    HeldTexts held;
    held.hold(QLatin1StringView("text"), rest.text);
    held.hold(QLatin1StringView("image"), rest.image());
    held.hold(QLatin1StringView("indexedText"), rest.indexedText());
    held.hold(QLatin1StringView("vaultBlob"), rest.vaultBlob());
    appendWithHeldTexts(out, record, rest, held);
}

void appendRecordJson(QByteArray& out, const Mutation& change)
{
    Mutation rest = change;
    HeldTexts held;
    held.hold(QLatin1StringView("blob"), rest.blob);
    appendWithHeldTexts(out, change, rest, held);
}

bool withinRecordLimit(const Clip& record, std::optional<qint64> encodedBytes)
{
    constexpr qint64 fieldsAndTimes = 4096; // keys, punctuation, numbers and flags
    if (encodedBytes) {
        if (*encodedBytes + fieldsAndTimes <= ClipboardLimits::recordBytes) {
            return true;
        }
    } else {
        qint64 units = record.id.size() + record.text.size() + record.source.size();
        for (const QString& text : record.optionalTexts.present()) {
            units += text.size();
        }
        if (6 * units + fieldsAndTimes <= ClipboardLimits::recordBytes) {
            return true;
        }
    }
    return recordJson(record).size() <= ClipboardLimits::recordBytes;
}

} // namespace quorvel
