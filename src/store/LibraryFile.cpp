#include "store/LibraryFile.h"

#include "platform/PrivateFiles.h"
#include "records/Json.h"
#include "records/SealedStream.h"
#include "runtime/AppError.h"
#include "runtime/UserFacingError.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLockFile>
#include <algorithm>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

const QString fileName = QStringLiteral("vault.enc");
const QString lockName = QStringLiteral("vault.lock");
const QString associatedData = QStringLiteral("local");
// The library has no size limit of its own; its file is read up to the size it has when opened.
constexpr qint64 maxFileBytes = std::numeric_limits<qsizetype>::max() - 1;
// Plaintext gathered before it goes to the cipher: fewer, larger calls.
constexpr qsizetype plainPiece = 1024 * 1024;

// ---- Splitting the library's JSON into its records
// ---------------------------------------------------------

// The positions of a JSON text's values, found without building them, so that the records can be parsed
// apart and in parallel. Anything unexpected gives up; the caller then parses the whole text as before.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : m_text(text) {}

    bool atEnd()
    {
        skipSpace();
        return m_at == m_text.size();
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // The extent of the next value; empty when there is none.
    std::optional<QByteArrayView> value()
    {
        skipSpace();
        const qsizetype start = m_at;
        if (m_at >= m_text.size()) {
            return std::nullopt;
        }
        const char first = m_text[m_at];
        if (first == '"') {
            if (!skipString()) {
                return std::nullopt;
            }
        } else if (first == '{' || first == '[') {
            if (!skipNested()) {
                return std::nullopt;
            }
        } else {
            while (m_at < m_text.size() && !isDelimiter(m_text[m_at])) {
                ++m_at;
            }
        }
        if (m_at == start) {
            return std::nullopt;
        }
        return m_text.sliced(start, m_at - start);
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || isSpace(c); }
    void skipSpace()
    {
        while (m_at < m_text.size() && isSpace(m_text[m_at])) {
            ++m_at;
        }
    }
    bool skipString()
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '\\') {
                ++m_at;
            } else if (c == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }
    bool skipNested()
    {
        int depth = 0;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                if (!skipString()) {
                    return false;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            ++m_at;
            if (depth == 0) {
                return true;
            }
        }
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

struct Layout {
    QList<QByteArrayView> records; // the elements of "clips"
    QByteArray rest;               // the other members, as an object
};

std::optional<Layout> splitLibrary(QByteArrayView json)
{
    Scanner scan(json);
    Layout layout;
    bool sawClips = false;
    QList<QByteArrayView> others;
    if (!scan.take('{')) {
        return std::nullopt;
    }
    if (!scan.take('}')) {
        do {
            const auto key = scan.value();
            if (!key || !key->startsWith('"') || key->contains('\\') || !scan.take(':')) {
                return std::nullopt;
            }
            if (*key == QByteArrayView("\"clips\"")) {
                if (sawClips || !scan.take('[')) {
                    return std::nullopt;
                }
                sawClips = true;
                if (!scan.take(']')) {
                    do {
                        const auto record = scan.value();
                        if (!record || !record->startsWith('{')) {
                            return std::nullopt;
                        }
                        layout.records.append(*record);
                    } while (scan.take(','));
                    if (!scan.take(']')) {
                        return std::nullopt;
                    }
                }
            } else {
                const auto value = scan.value();
                if (!value) {
                    return std::nullopt;
                }
                others.append(QByteArrayView(key->data(), value->data() + value->size() - key->data()));
            }
        } while (scan.take(','));
        if (!scan.take('}')) {
            return std::nullopt;
        }
    }
    if (!sawClips || !scan.atEnd()) {
        return std::nullopt;
    }
    layout.rest = "{";
    for (qsizetype i = 0; i < others.size(); ++i) {
        layout.rest += (i ? "," : "") + others[i].toByteArray();
    }
    layout.rest += "}";
    return layout;
}

// The members toJson writes for `record`: its big texts emptied, so that finding them costs nothing.
QStringList memberNames(Clip record)
{
    record.text.clear();
    for (auto* big : {&record.image, &record.indexedText, &record.vaultBlob}) {
        if (*big) {
            (*big)->clear();
        }
    }
    return toJson(record).keys();
}

// One record's JSON, parsed; nothing when it is not a record. The JSON is kept for later checkpoints only
// when it holds exactly what toJson would write again (no other members, no nulls).
struct ParsedRecord {
    Clip record;
    bool reusable = false;
};

ParsedRecord parseRecord(QByteArrayView json)
{
    // The shared reader keeps a text that begins with U+FEFF as written.
    const QJsonValue value = parseJson(json.toByteArray());
    if (!value.isObject()) {
        throw JsonError::wrongType(QStringLiteral("clips"));
    }
    const QJsonObject object = value.toObject();
    ParsedRecord parsed{fromJson<Clip>(object), false};
    const QStringList names = object.keys();
    parsed.reusable = names == memberNames(parsed.record);
    for (auto it = object.constBegin(); parsed.reusable && it != object.constEnd(); ++it) {
        parsed.reusable = !it.value().isNull();
    }
    return parsed;
}

// Parses the records on several threads; any failure fails the whole (the caller falls back).
QList<ParsedRecord> parseRecords(const QList<QByteArrayView>& records)
{
    QList<ParsedRecord> parsed(records.size());
    const qsizetype threads =
        records.size() < 64 ? 1 : std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
    const auto work = [&](qsizetype part) {
        try {
            for (qsizetype i = part; i < records.size(); i += threads) {
                parsed[i] = parseRecord(records[i]);
            }
        } catch (...) { // carried to the caller below
            failures[size_t(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    for (qsizetype part = 1; part < threads; ++part) {
        workers.emplace_back(work, part);
    }
    work(0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return parsed;
}

// ---- Telling a record unchanged since the last checkpoint ------------------------------------------------

bool sameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// Equal records, with the large texts compared by their shared data first: a record that was only copied
// around since the last checkpoint shares them with the cached one.
bool sameRecord(const Clip& a, const Clip& b)
{
    if (!sameText(a.text, b.text) || !sameText(a.image, b.image) || !sameText(a.indexedText, b.indexedText) ||
        !sameText(a.vaultBlob, b.vaultBlob)) {
        return false;
    }
    Clip left = a;
    Clip right = b;
    for (Clip* record : {&left, &right}) {
        record->text.clear();
        record->image.reset();
        record->indexedText.reset();
        record->vaultBlob.reset();
    }
    return left == right;
}

bool sameChange(const Mutation& a, const Mutation& b)
{
    return sameText(a.blob, b.blob) && a.id == b.id && a.mutation == b.mutation &&
           a.expectedSeq == b.expectedSeq && a.expectedVaultSeq == b.expectedVaultSeq;
}

// Gathers plaintext into pieces of a useful size for the cipher.
class PlainBuffer {
public:
    explicit PlainBuffer(SealedTextWriter& writer) : m_writer(writer) { m_buffer.reserve(plainPiece); }
    void append(QByteArrayView bytes)
    {
        if (m_buffer.size() + bytes.size() > plainPiece) {
            flush();
        }
        if (bytes.size() >= plainPiece) {
            m_writer.write(bytes);
        } else {
            m_buffer.append(bytes);
        }
    }
    void flush()
    {
        m_writer.write(m_buffer);
        m_buffer.clear();
    }

private:
    SealedTextWriter& m_writer;
    QByteArray m_buffer;
};

} // namespace

LibraryFile::LibraryFile(const QString& directory, QString diskKey)
    : m_path(QDir(directory).filePath(fileName)), m_diskKey(std::move(diskKey))
{
    auto lock = std::make_unique<QLockFile>(QDir(directory).filePath(lockName));
    lock->setStaleLockTime(0); // taken over only when the process that holds it is gone
    if (!lock->tryLock(0)) {
        throw AppError::message(
            lock->error() == QLockFile::LockFailedError
                ? QStringLiteral(
                      "Another copy of Quorvel is using this library. Quit it and open Quorvel again.")
                : QStringLiteral(
                      "The library folder could not be locked, so the library was not opened. Check "
                      "that the data folder is writable."));
    }
    m_lock = std::move(lock);
    removeInterruptedWrites(m_path);
}

LibraryFile::~LibraryFile() = default;

std::optional<Snapshot> LibraryFile::read()
{
    std::optional<QByteArray> sealed;
    try {
        sealed = readRegularFile(m_path, maxFileBytes);
    } catch (const std::exception& failure) {
        throw AppError::message(
            QStringLiteral("The library file could not be read. It has been left as it is. (%1)")
                .arg(errorSentence(failure)));
    }
    if (!sealed) {
        return std::nullopt;
    }
    QByteArray json = openSealedText(*sealed, m_diskKey, associatedData);
    sealed.reset();
    try {
        if (auto layout = splitLibrary(json)) {
            const QList<ParsedRecord> parsed = parseRecords(layout->records);
            QJsonObject rest = parseJson(layout->rest).toObject();
            rest.insert(QStringLiteral("clips"), QJsonArray());
            Snapshot snapshot = fromJson<Snapshot>(rest);
            snapshot.clips.reserve(parsed.size());
            std::lock_guard guard(m_cacheLock);
            for (qsizetype i = 0; i < parsed.size(); ++i) {
                snapshot.clips.append(parsed[i].record);
                if (parsed[i].reusable) {
                    m_records.insert(parsed[i].record.id,
                                     {parsed[i].record, layout->records[i].toByteArray()});
                }
            }
            return snapshot;
        }
    } catch (const std::exception&) { // the whole-text parse below gives the canonical refusal
        std::lock_guard guard(m_cacheLock);
        m_records.clear();
    }
    return decodeRecord<Snapshot>(json);
}

template <typename Write> void LibraryFile::assemble(const Snapshot& snapshot, Write&& write)
{
    std::lock_guard guard(m_cacheLock);
    QHash<QString, Cached<Clip>> keptRecords;
    QHash<QString, Cached<Mutation>> keptChanges;
    // The JSON of `value`: the one written last time when the value is the same, else encoded afresh.
    const auto jsonOf = [](const auto& value, const QString& key, const auto& cache, auto& kept, auto same) {
        const auto cached = cache.constFind(key);
        QByteArray json =
            cached != cache.cend() && same(cached->value, value) ? cached->json : encodeRecord(value);
        kept.insert(key, {value, json});
        return json;
    };
    keptRecords.reserve(snapshot.clips.size());
    write("{\"clips\":[");
    for (qsizetype i = 0; i < snapshot.clips.size(); ++i) {
        if (i > 0) {
            write(",");
        }
        const Clip& record = snapshot.clips[i];
        write(jsonOf(record, record.id, m_records, keptRecords, sameRecord));
    }
    write("],\"pending\":[");
    for (qsizetype i = 0; i < snapshot.pending.size(); ++i) {
        if (i > 0) {
            write(",");
        }
        const Mutation& change = snapshot.pending[i];
        write(jsonOf(change, change.mutation, m_changes, keptChanges, sameChange));
    }
    write("]");
    Snapshot small; // everything but the two lists, written by the record writer itself
    small.cursor = snapshot.cursor;
    small.revisions = snapshot.revisions;
    small.lastSynced = snapshot.lastSynced;
    small.heldBack = snapshot.heldBack;
    QJsonObject rest = toJson(small);
    rest.remove(QStringLiteral("clips"));
    rest.remove(QStringLiteral("pending"));
    const QByteArray restText = encodeJson(rest);
    write(",");
    write(QByteArrayView(restText).sliced(1)); // its members and the closing brace
    // Only what this checkpoint wrote is kept: a deleted record's JSON does not stay in memory.
    m_records.swap(keptRecords);
    m_changes.swap(keptChanges);
}

QByteArray LibraryFile::encode(const Snapshot& snapshot)
{
    QByteArray json;
    assemble(snapshot, [&](QByteArrayView piece) { json.append(piece); });
    return json;
}

void LibraryFile::write(qint64 version, const Snapshot& snapshot)
{
    m_writer.writeIfNewer(version, [&] {
        writeFileAtomically(m_path, [&](const FileSink& sink) {
            SealedTextWriter sealer(m_diskKey, associatedData, sink);
            PlainBuffer plain(sealer);
            assemble(snapshot, [&](QByteArrayView piece) { plain.append(piece); });
            plain.flush();
            sealer.finish();
        });
    });
}

} // namespace quorvel
