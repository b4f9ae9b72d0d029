#include "store/LibraryJournal.h"

#include "records/Json.h"
#include "records/RecordJson.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/PieceWork.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace quorvel {

namespace {

// The associated data of every box of the journal, header and entries alike.
const QByteArray journalId = QByteArrayLiteral("local-journal");
constexpr qsizetype lengthBytes = 4;
// No box of the journal is larger: a change holds at most the library, which the file's own bound limits.
constexpr quint32 maxBoxBytes = 0x7fffffff;
// Nor a header's: it holds a checkpoint's mark and a number (under 100 bytes sealed). A file no longer than
// this whose header runs past its end is a header cut short; a longer one holds more than a header.
constexpr quint32 largestHeader = 256;

bool sameChange(const Mutation& a, const Mutation& b)
{
    return a.mutation == b.mutation && a.id == b.id && a.expectedSeq == b.expectedSeq &&
           a.expectedVaultSeq == b.expectedVaultSeq && a.blob == b.blob;
}

// The outbox as a change: entries kept in their order, removed ones, and new ones at the end. Nothing when
// the outbox changed otherwise.
bool describeOutbox(const QList<Mutation>& before, const QList<Mutation>& after, LibraryChange& change)
{
    if (after.isSharedWith(before)) {
        return true;
    }
    QHash<QString, qsizetype> earlier;
    earlier.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        earlier.insert(before[i].mutation, i);
    }
    QSet<QString> kept;
    qsizetype lastKept = -1;
    for (const Mutation& entry : after) {
        const auto found = earlier.constFind(entry.mutation);
        if (found == earlier.cend()) {
            change.queued.append(entry);
            continue;
        }
        if (!change.queued.isEmpty() || *found < lastKept || !sameChange(before[*found], entry)) {
            return false;
        }
        lastKept = *found;
        kept.insert(entry.mutation);
    }
    for (const Mutation& entry : before) {
        if (!kept.contains(entry.mutation)) {
            change.unqueued.append(entry.mutation);
        }
    }
    return true;
}

// The revisions of the ids told: each with its value now, or removed.
void describeToldRevisions(const QSet<QString>& ids, const QHash<QString, qint64>& after,
                           LibraryChange& change)
{
    for (const QString& id : ids) {
        const auto found = after.constFind(id);
        if (found != after.cend()) {
            change.revisions.insert(id, *found);
        } else {
            change.removedRevisions.append(id);
        }
    }
}

void describeRevisions(const QHash<QString, qint64>& before, const QHash<QString, qint64>& after,
                       LibraryChange& change)
{
    if (after.isSharedWith(before)) {
        return;
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const auto found = before.constFind(it.key());
        if (found == before.cend() || *found != it.value()) {
            change.revisions.insert(it.key(), it.value());
        }
    }
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!after.contains(it.key())) {
            change.removedRevisions.append(it.key());
        }
    }
}

// About the room the long texts of a change's records take in its JSON (what escaping adds aside).
qsizetype longTextBytes(const LibraryChange& change)
{
    const auto ofRecord = [](const Clip& record) {
        qsizetype bytes = record.text.size();
        for (const OptionalTextView text : {record.image(), record.indexedText(), record.vaultBlob()}) {
            bytes += text ? text->size() : 0;
        }
        return bytes;
    };
    qsizetype bytes = 0;
    for (const QList<Clip>* records : {&change.replaced, &change.records}) {
        for (const Clip& record : *records) {
            bytes += ofRecord(record);
        }
    }
    for (const Mutation& queued : change.queued) {
        bytes += queued.blob.size();
    }
    return bytes;
}

QJsonArray idArray(const QStringList& ids)
{
    QJsonArray array;
    for (const QString& id : ids) {
        array.append(id);
    }
    return array;
}

QStringList idList(const QJsonValue& value)
{
    QStringList ids;
    for (const QJsonValue& id : value.toArray()) {
        if (!id.isString()) {
            throw JsonError::wrongType(QStringLiteral("journal"));
        }
        ids.append(id.toString());
    }
    return ids;
}

template <typename T> QList<T> recordList(const QJsonValue& value)
{
    QList<T> records;
    for (const QJsonValue& record : value.toArray()) {
        records.append(fromJson<T>(record));
    }
    return records;
}

QByteArray framed(const QByteArray& plain, const QByteArray& key)
{
    const QByteArray box = VaultCrypto::sealBytes(plain, key, journalId);
    QByteArray frame(lengthBytes, Qt::Uninitialized);
    qToBigEndian(quint32(box.size()), frame.data());
    return frame + box;
}

// The journal's frames as its source holds them, read one at a time.
class Frames {
public:
    Frames(const LibraryJournal::Source& source, const QByteArray& key) : m_source(source), m_key(key) {}

    // The box length of the frame at `at`; nothing when fewer bytes than a length are left.
    std::optional<quint32> lengthAt(qint64 at) const
    {
        if (m_source.size - at < lengthBytes) {
            return std::nullopt;
        }
        const QByteArray bytes = read(at, lengthBytes);
        return qFromBigEndian<quint32>(bytes.constData());
    }
    bool fits(qint64 at, quint32 length) const { return m_source.size - at - lengthBytes >= qint64(length); }
    static bool plausible(quint32 length, quint32 largest = maxBoxBytes)
    {
        return length >= quint32(VaultCrypto::overheadBytes) && length <= largest;
    }
    // The frame's box opened with the key; nothing when it is no box of that key.
    std::optional<QByteArray> open(qint64 at, quint32 length) const
    {
        if (!plausible(length) || !fits(at, length)) {
            return std::nullopt;
        }
        const QByteArray box = read(at + lengthBytes, length);
        try {
            return VaultCrypto::openBytes(box, m_key, journalId);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The length of the frame at `at` when it is authentic: its box opens with the key.
    std::optional<quint32> authenticLengthAt(qint64 at) const
    {
        const std::optional<quint32> length = lengthAt(at);
        return length && open(at, *length) ? length : std::nullopt;
    }
    // Whether every byte from `at` to the end is zero: what a crash leaves where a file grew before its
    // content reached the disk.
    bool onlyZerosFrom(qint64 at) const
    {
        qint64 piece = 4096;
        while (at < m_source.size) {
            const QByteArray bytes = read(at, std::min(piece, m_source.size - at));
            // All zero when the first byte is and each byte equals the next: one memcmp, which is quick.
            if (bytes.front() != 0 ||
                std::memcmp(bytes.constData(), bytes.constData() + 1, size_t(bytes.size() - 1)) != 0) {
                return false;
            }
            at += bytes.size();
            piece = 1024 * 1024;
        }
        return true;
    }
    // Where the first authentic entry at `from` or after begins; nothing when none does. Every place is
    // tried, not only where lengths lead, since a damaged length leads nowhere (see nextFrameStart).
    std::optional<qint64> nextAuthenticEntry(qint64 from) const
    {
        for (std::optional<qint64> at; (at = nextFrameStart(from)); from = *at + 1) {
            const std::optional<quint32> length = lengthAt(*at);
            if (length && open(*at, *length)) {
                return at;
            }
        }
        return std::nullopt;
    }
    // Where the first place at `from` or after begins that may hold an entry: its length fits, and its box
    // begins as an entry's plain text always does (its opening bytes decrypted without the tag), or ends
    // exactly where the file does (an entry whose opening was damaged). The test costs about one pass over
    // the bytes; a place is opened in full only by those who need it.
    std::optional<qint64> nextFrameStart(qint64 from) const
    {
        constexpr qint64 piece = 1024 * 1024;
        // A place needs its length, the box's nonce and the first bytes of its ciphertext.
        constexpr qint64 lookahead = lengthBytes + VaultCrypto::nonceBytes + entryOpening.size();
        const qint64 last = m_source.size - lengthBytes - VaultCrypto::overheadBytes - entryOpening.size();
        for (qint64 start = from; start <= last; start += piece) {
            const QByteArray bytes = read(start, std::min(piece + lookahead, m_source.size - start));
            const qint64 places = std::min(piece, last - start + 1);
            for (qint64 i = 0; i < places; ++i) {
                const char* place = bytes.constData() + i;
                const quint32 length = qFromBigEndian<quint32>(place);
                if (length == 0) {
                    i = skipZeros(bytes, i);
                    continue;
                }
                const qint64 at = start + i;
                if (length < quint32(VaultCrypto::overheadBytes + entryOpening.size()) || !fits(at, length)) {
                    continue;
                }
                if (m_source.size - at - lengthBytes == qint64(length) ||
                    VaultCrypto::mayBeginWith(QByteArrayView(place + lengthBytes, lookahead - lengthBytes),
                                              m_key, entryOpening)) {
                    return at;
                }
            }
        }
        return std::nullopt;
    }
    // How many entries stand from `at`, where damage begins, to the end. The places where frames begin
    // (see nextFrameStart) divide the bytes; between two of them, the frames as their lengths lead when
    // they lead from one to the next, else the entry whose length leads elsewhere and one whose length
    // leads to the next when there is one (two damaged entries); after the last, those
    // whose lengths fit, and a last one cut short not at all (a torn append was never acknowledged). The
    // entry at `at` counts whatever it holds.
    qint64 countEntriesFrom(qint64 at) const
    {
        qint64 count = 0;
        const qint64 damageAt = at;
        while (at < m_source.size && !onlyZerosFrom(at)) {
            const std::optional<qint64> next = nextFrameStart(at + 1);
            const auto [framed, reached] = framesFrom(at, next.value_or(m_source.size));
            if (next) {
                // A length that leads elsewhere is one entry; an entry whose opening was damaged can stand
                // between it and the next frame, found as a length that leads exactly there.
                count += reached == *next ? framed : frameEndingAt(at + 1, *next) ? 2 : 1;
                at = *next;
                continue;
            }
            count += framed > 0 ? framed : (at == damageAt ? 1 : 0);
            break;
        }
        return count;
    }
    qint64 size() const { return m_source.size; }
    // Where a frame begins, from `from` on, whose length leads exactly to `end`; nothing when none does.
    std::optional<qint64> frameEndingAt(qint64 from, qint64 end) const
    {
        constexpr qint64 piece = 1024 * 1024;
        const qint64 last = end - lengthBytes - VaultCrypto::overheadBytes;
        for (qint64 start = from; start <= last; start += piece) {
            const QByteArray bytes = read(start, std::min(piece, last - start + 1) + lengthBytes - 1);
            for (qint64 i = 0; i + lengthBytes <= bytes.size(); ++i) {
                if (qFromBigEndian<quint32>(bytes.constData() + i) ==
                    quint64(end - start - i - lengthBytes)) {
                    return start + i;
                }
            }
        }
        return std::nullopt;
    }

private:
    // The frames from `at` as their lengths lead, each ending by `end` and before any zeros that end the
    // file: how many, and where the last of them ends.
    std::pair<qint64, qint64> framesFrom(qint64 at, qint64 end) const
    {
        qint64 count = 0;
        for (std::optional<quint32> length; at < end && !onlyZerosFrom(at) && (length = lengthAt(at)) &&
                                            plausible(*length) && at + lengthBytes + qint64(*length) <= end;
             at += lengthBytes + *length) {
            ++count;
        }
        return {count, at};
    }
    // The last of the run of zeros that begins at `i` in `bytes`, less the bytes of a length: a length that
    // ends in the first byte after the run is still tried.
    static qint64 skipZeros(const QByteArray& bytes, qint64 i)
    {
        qint64 end = i;
        while (end < bytes.size() && bytes[end] == 0) {
            ++end;
        }
        return std::max(i, end - lengthBytes);
    }
    QByteArray read(qint64 at, qint64 count) const
    {
        QByteArray bytes = m_source.readAt(at, count);
        if (bytes.size() != count) {
            throw AppError::message(QStringLiteral("The library's journal changed while it was read."));
        }
        return bytes;
    }

    // What the plain text of every entry begins with (see entry()).
    static constexpr QByteArrayView entryOpening{"{\"seq\":"};

    const LibraryJournal::Source& m_source;
    const QByteArray& m_key;
};

LibraryChange decodeChange(const QJsonObject& object)
{
    LibraryChange change;
    change.replaced = recordList<Clip>(object.value(QStringLiteral("replaced")));
    change.records = recordList<Clip>(object.value(QStringLiteral("clips")));
    change.removedRecords = idList(object.value(QStringLiteral("removed")));
    change.queued = recordList<Mutation>(object.value(QStringLiteral("queued")));
    change.unqueued = idList(object.value(QStringLiteral("unqueued")));
    const QJsonObject revisions = object.value(QStringLiteral("revisions")).toObject();
    for (auto it = revisions.constBegin(); it != revisions.constEnd(); ++it) {
        const std::optional<qint64> seq = jsonInteger(it.value());
        if (!seq) {
            throw JsonError::wrongType(QStringLiteral("revisions"));
        }
        change.revisions.insert(it.key(), *seq);
    }
    change.removedRevisions = idList(object.value(QStringLiteral("unrevised")));
    change.cursor = jsonInteger(object.value(QStringLiteral("cursor"))).value_or(0);
    if (object.value(QStringLiteral("lastSynced")).isDouble()) {
        change.lastSynced = object.value(QStringLiteral("lastSynced")).toDouble();
    }
    if (object.contains(QStringLiteral("heldBack"))) {
        change.heldBack = recordList<Clip>(object.value(QStringLiteral("heldBack")));
    }
    return change;
}

// A cheap key of an id that tells most different ids apart without hashing the whole text: its length,
// and its first and last four characters.
quint64 roughKey(const QString& id)
{
    const auto units = size_t(std::min<qsizetype>(4, id.size()));
    quint64 head = 0;
    quint64 tail = 0;
    std::memcpy(&head, id.constData(), units * sizeof(QChar));
    std::memcpy(&tail, id.constData() + id.size() - qsizetype(units), units * sizeof(QChar));
    return head ^ (tail * 0x9e3779b97f4a7c15ULL) ^ quint64(id.size());
}

// The library's records as the journal's changes go over them, in the write path's own rules: a record
// replaces the one of its id in its place, and goes last when the library has none of that id, or several
// (an older file), which it then replaces all. Removed records leave a gap until finish() closes the gaps
// in one pass, so that replaying costs one pass over the library and the changes' own size.
class ReplayedRecords {
public:
    // Only the records the changes name are indexed: at start the library holds every record and the
    // journal a few, so hashing every id would cost more than the changes themselves.
    ReplayedRecords(ClipList& records, const QList<LibraryChange>& changes)
        : m_records(records), m_gone(size_t(records.size()))
    {
        QSet<QString> named;
        for (const LibraryChange& change : changes) {
            for (const QString& id : change.removedRecords) {
                named.insert(id);
            }
            for (const auto* list : {&change.replaced, &change.records}) {
                for (const Clip& record : *list) {
                    named.insert(record.id);
                }
            }
        }
        std::vector<quint64> roughKeys;
        roughKeys.reserve(size_t(named.size()));
        for (const QString& id : named) {
            roughKeys.push_back(roughKey(id));
        }
        std::sort(roughKeys.begin(), roughKeys.end());
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QString& id = records.at(i).id;
            if (!std::binary_search(roughKeys.cbegin(), roughKeys.cend(), roughKey(id)) ||
                !named.contains(id)) {
                continue;
            }
            const auto found = m_index.find(id);
            if (found == m_index.end()) {
                m_index.insert(id, i);
            } else {
                *found = severalRecords;
            }
        }
    }

    void replace(const Clip& record)
    {
        const qsizetype at = m_index.value(record.id, -1);
        if (at >= 0) {
            m_records.replace(at, record);
        } else {
            putLast(record);
        }
    }
    void putLast(const Clip& record)
    {
        remove(record.id);
        m_index.insert(record.id, m_records.size());
        m_records.append(record);
        m_gone.push_back(false);
    }
    void remove(const QString& id)
    {
        const qsizetype at = m_index.value(id, -1);
        m_index.remove(id);
        if (at >= 0) {
            m_gone[size_t(at)] = true;
            ++m_gaps;
        } else if (at == severalRecords) {
            for (qsizetype i = 0; i < m_records.size(); ++i) {
                if (!m_gone[size_t(i)] && m_records.at(i).id == id) {
                    m_gone[size_t(i)] = true;
                    ++m_gaps;
                }
            }
        }
    }
    void finish()
    {
        if (m_gaps == 0) {
            return;
        }
        ClipList kept;
        kept.reserve(m_records.size() - m_gaps);
        for (qsizetype i = 0; i < m_records.size(); ++i) {
            if (!m_gone[size_t(i)]) {
                kept.append(m_records.shared(i));
            }
        }
        m_records.swap(kept);
    }

private:
    static constexpr qsizetype severalRecords = -2;
    ClipList& m_records;
    QHash<QString, qsizetype> m_index; // id -> place, or severalRecords
    std::vector<bool> m_gone;
    qsizetype m_gaps = 0;
};

// Appends the JSON of a record of an entry: the JSON made for it already when `encoded` holds that very
// record, else made here by the record writer itself, so that a large record is not built twice.
void appendEntryJson(QByteArray& out, const Clip& record, const EncodedJson& encoded)
{
    const auto found = encoded.constFind(record.id);
    if (found != encoded.cend() && found->first == record) {
        out += found->second;
    } else {
        appendRecordJson(out, record);
    }
}

void appendEntryJson(QByteArray& out, const Mutation& queued, const EncodedJson&)
{
    appendRecordJson(out, queued);
}

// From this many records and queued changes on, an entry encodes each apart on several threads before
// it joins them, which costs one more copy of the JSON: below it, waking the threads costs more than
// they save, and the entry is written straight into its box.
constexpr qsizetype sharedPieces = 16;

// The JSON of every record and queued change of `change` in the entry's order (replaced records, records
// placed last, queued changes), each encoded apart, on several threads: they are independent. Nothing for
// a change of fewer pieces.
std::vector<QByteArray> encodeApart(const LibraryChange& change, const EncodedJson& encoded)
{
    const qsizetype replaced = change.replaced.size();
    const qsizetype clips = replaced + change.records.size();
    const qsizetype count = clips + change.queued.size();
    if (count < sharedPieces) {
        return {};
    }
    std::vector<QByteArray> pieces(static_cast<size_t>(count));
    QByteArray* const piece = pieces.data(); // each thread fills its own slots
    PieceWork::runPieces(PieceWork::threads(), count, [&](qsizetype i) {
        if (i < replaced) {
            appendEntryJson(piece[i], change.replaced.at(i), encoded);
        } else if (i < clips) {
            appendEntryJson(piece[i], change.records.at(i - replaced), encoded);
        } else {
            appendEntryJson(piece[i], change.queued.at(i - clips), encoded);
        }
    });
    return pieces;
}

} // namespace

WrittenState WrittenState::of(const Snapshot& snapshot, bool withRevisions)
{
    return {snapshot.pending, withRevisions ? snapshot.revisions : QHash<QString, qint64>(), snapshot.cursor,
            snapshot.lastSynced, snapshot.heldBack};
}

void ChangedRecords::replacedInPlace(const Clip& record)
{
    if (!elsewhere.contains(record.id)) {
        inPlace.insert(record.id, record);
    }
}

void ChangedRecords::changedElsewhere(const QString& id)
{
    inPlace.remove(id);
    elsewhere.insert(id);
}

void ChangedRecords::followedBy(const ChangedRecords& later)
{
    for (const QString& id : later.elsewhere) {
        changedElsewhere(id);
    }
    for (const Clip& record : later.inPlace) {
        replacedInPlace(record);
    }
    if (!later.revisions) {
        revisions.reset();
    } else if (revisions) {
        revisions->unite(*later.revisions);
    }
}

std::optional<LibraryChange> describeChange(const WrittenState& before, const Snapshot& after,
                                            const ChangedRecords& changed)
{
    LibraryChange change;
    change.replaced = changed.inPlace.values();
    // Records moved or added stand at the end of the library, in the order the write path put them there.
    QSet<QString> missing = changed.elsewhere;
    qsizetype tail = after.clips.size();
    while (tail > 0 && missing.remove(after.clips.at(tail - 1).id)) {
        --tail;
    }
    change.records = after.clips.sliced(tail).toList();
    if (!missing.isEmpty()) {
        // A moved record found elsewhere was put there by a change the journal cannot tell.
        for (qsizetype i = 0; i < tail; ++i) {
            if (missing.contains(after.clips.at(i).id)) {
                return std::nullopt;
            }
        }
        change.removedRecords = QStringList(missing.cbegin(), missing.cend());
    }
    if (!describeOutbox(before.pending, after.pending, change)) {
        return std::nullopt;
    }
    if (changed.revisions) {
        describeToldRevisions(*changed.revisions, after.revisions, change);
    } else {
        describeRevisions(before.revisions, after.revisions, change);
    }
    if (before.lastSynced && !after.lastSynced) {
        return std::nullopt;
    }
    change.cursor = after.cursor;
    change.lastSynced = after.lastSynced;
    if (!after.heldBack.isSharedWith(before.heldBack) && after.heldBack != before.heldBack) {
        change.heldBack = after.heldBack;
    }
    return change;
}

namespace LibraryJournal {

QByteArray keyBytes(const QString& diskKey)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(diskKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != VaultCrypto::keyBytes) {
        throw AppError::message(QStringLiteral("Invalid key"));
    }
    return decoded.decoded;
}

QByteArray header(const QString& checkpoint, qint64 nextEntry, const QByteArray& key)
{
    QJsonObject object;
    object.insert(QStringLiteral("checkpoint"), checkpoint);
    object.insert(QStringLiteral("next"), nextEntry);
    return framed(encodeJson(object), key);
}

Entry entry(const LibraryChange& change, qint64 number, const QByteArray& key, const EncodedJson& encoded)
{
    const std::vector<QByteArray> pieces = encodeApart(change, encoded);
    // The box is made in place: room for its nonce, the JSON, room for its tag. The room for the records
    // (or for their long texts, when they are not encoded yet) is taken at once, so that the box does not
    // move as it grows.
    qsizetype room = pieces.empty() ? longTextBytes(change) : 0;
    for (const QByteArray& piece : pieces) {
        room += piece.size() + 1;
    }
    QByteArray box(VaultCrypto::nonceBytes, Qt::Uninitialized);
    box.reserve(VaultCrypto::nonceBytes + room + VaultCrypto::tagBytes + 4096);
    box += "{\"seq\":" + QByteArray::number(number);
    qsizetype next = 0; // the piece of the next record, when they were encoded apart
    const auto list = [&](const char* name, const auto& records) {
        box += ",\"";
        box += name;
        box += "\":[";
        for (qsizetype i = 0; i < records.size(); ++i, ++next) {
            if (i > 0) {
                box += ',';
            }
            if (pieces.empty()) {
                appendEntryJson(box, records[i], encoded);
            } else {
                box += pieces[size_t(next)];
            }
        }
        box += ']';
    };
    // An entry without in-place records is written as before they existed, so that it reads the same
    // everywhere.
    if (!change.replaced.isEmpty()) {
        list("replaced", change.replaced);
    }
    list("clips", change.records);
    list("queued", change.queued);
    QJsonObject rest;
    rest.insert(QStringLiteral("removed"), idArray(change.removedRecords));
    rest.insert(QStringLiteral("unqueued"), idArray(change.unqueued));
    QJsonObject revisions;
    for (auto it = change.revisions.constBegin(); it != change.revisions.constEnd(); ++it) {
        revisions.insert(it.key(), it.value());
    }
    rest.insert(QStringLiteral("revisions"), revisions);
    rest.insert(QStringLiteral("unrevised"), idArray(change.removedRevisions));
    rest.insert(QStringLiteral("cursor"), change.cursor);
    if (change.lastSynced) {
        rest.insert(QStringLiteral("lastSynced"), *change.lastSynced);
    }
    if (change.heldBack) {
        rest.insert(QStringLiteral("heldBack"), toJsonArray(*change.heldBack));
    }
    box += ',';
    box += QByteArrayView(encodeJson(rest)).sliced(1); // its members and the closing brace
    box.resize(box.size() + VaultCrypto::tagBytes);
    VaultCrypto::sealBytesInPlace(box, key, journalId);
    QByteArray length(lengthBytes, Qt::Uninitialized);
    qToBigEndian(quint32(box.size()), length.data());
    return {length, box};
}

namespace {

// The header's box; nothing when it does not open or is no header. A header holds a mark and a number.
std::optional<QJsonObject> readHeader(const Frames& frames, quint32 length)
{
    if (!Frames::plausible(length, largestHeader)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> plain = frames.open(0, length);
    if (!plain) {
        return std::nullopt;
    }
    try {
        QJsonObject header = parseJson(*plain).toObject();
        if (header.value(QStringLiteral("checkpoint")).isString()) {
            return header;
        }
    } catch (const std::exception&) { // an authentic box that is no header: damage all the same
    }
    return std::nullopt;
}

// A header whose box opens under another length than its own: only its length was damaged, and the
// header, with every entry after it, can still be read. Nothing when no length opens it.
std::optional<std::pair<QJsonObject, quint32>> headerUnderAnotherLength(const Frames& frames)
{
    for (quint32 length = VaultCrypto::overheadBytes; length <= largestHeader; ++length) {
        if (!frames.fits(0, length)) {
            break;
        }
        if (auto header = readHeader(frames, length)) {
            return std::pair{std::move(*header), length};
        }
    }
    return std::nullopt;
}

// Why a header did not open: another key when entries follow it and none of them opens either; damage
// otherwise (a header alone tells nothing more, and setting it aside loses nothing).
Contents headerFailure(const Frames& frames, std::optional<quint32> length)
{
    Contents contents;
    contents.ending = Ending::DamagedHeader;
    if (!length || !Frames::plausible(*length, largestHeader) || !frames.fits(0, *length)) {
        contents.unreadEntries = -1; // no header's length: the entries cannot be found
        return contents;
    }
    const qint64 entries = lengthBytes + *length;
    contents.unreadEntries = frames.countEntriesFrom(entries);
    if (contents.unreadEntries > 0 && !frames.authenticLengthAt(entries) &&
        !frames.nextAuthenticEntry(entries)) {
        contents.ending = Ending::ForeignKey;
    }
    return contents;
}

// The entry of `number` in `plain`; nothing when it does not read as one.
std::optional<LibraryChange> readEntry(const QByteArray& plain, qint64 number)
{
    try {
        const QJsonObject object = parseJson(plain).toObject();
        if (jsonInteger(object.value(QStringLiteral("seq"))) != number) {
            return std::nullopt;
        }
        return decodeChange(object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The entry at `at`, which does not read under its own length, read under the length its frame must have
// when only that length was damaged: up to the next frame, when it is authentic, or to the end of the file
// when no frame begins after it. The next frame is looked for first, so that bytes holding more than one
// entry are never read as one box, and the rest of the file only when it can be one entry (under the bound
// of any box). Nothing when it does not read under that length either; then the reading ends: zeros, a
// last entry cut short (its frame runs past the end and nothing more than it follows), or damage.
std::optional<std::pair<LibraryChange, quint32>>
entryUnderAnotherLength(const Frames& frames, qint64 at, std::optional<quint32> length, Contents& contents)
{
    if (frames.onlyZerosFrom(at)) {
        contents.ending = Ending::ZeroTail;
        return std::nullopt;
    }
    const std::optional<qint64> next = frames.nextFrameStart(at + 1);
    const qint64 end = !next ? frames.size() : frames.authenticLengthAt(*next) ? *next : -1;
    const qint64 boxBytes = end - at - lengthBytes;
    bool opens = false;
    if (boxBytes > 0 && boxBytes <= qint64(maxBoxBytes) && (!length || *length != quint32(boxBytes))) {
        if (const std::optional<QByteArray> plain = frames.open(at, quint32(boxBytes))) {
            opens = true;
            if (std::optional<LibraryChange> change = readEntry(*plain, contents.nextEntry)) {
                return std::pair{std::move(*change), quint32(boxBytes)};
            }
        }
    }
    // A torn append leaves the start of one frame after the last whole one, and nothing more.
    if (!next && !opens && (!length || !frames.fits(at, *length))) {
        contents.ending = Ending::Torn;
    } else {
        contents.ending = Ending::Damaged;
        contents.unreadEntries = frames.countEntriesFrom(at);
    }
    return std::nullopt;
}

} // namespace

Contents read(const Source& source, const QByteArray& key)
{
    const Frames frames(source, key);
    Contents contents;
    const std::optional<quint32> headerLength = frames.lengthAt(0);
    if (!headerLength || frames.onlyZerosFrom(0)) {
        contents.ending = Ending::TornHeader;
        return contents;
    }
    std::optional<QJsonObject> header = readHeader(frames, *headerLength);
    quint32 headerBox = *headerLength;
    if (!header) {
        if (auto found = headerUnderAnotherLength(frames)) {
            header = std::move(found->first);
            headerBox = found->second;
            contents.repairedLengths.append({0, headerBox});
        }
    }
    if (!header) {
        // The header is written whole before any entry: a file that ends inside it holds no change.
        if (!frames.fits(0, *headerLength) && source.size <= lengthBytes + largestHeader) {
            contents.ending = Ending::TornHeader;
            return contents;
        }
        return headerFailure(frames, headerLength);
    }
    contents.checkpoint = header->value(QStringLiteral("checkpoint")).toString();
    contents.nextEntry = jsonInteger(header->value(QStringLiteral("next"))).value_or(1);
    contents.firstEntry = contents.nextEntry;
    contents.entriesStart = lengthBytes + headerBox;
    contents.goodBytes = contents.entriesStart;
    for (qint64 at = contents.goodBytes; at < source.size; at = contents.goodBytes) {
        const std::optional<quint32> length = frames.lengthAt(at);
        const std::optional<QByteArray> plain = length ? frames.open(at, *length) : std::nullopt;
        std::optional<LibraryChange> change = plain ? readEntry(*plain, contents.nextEntry) : std::nullopt;
        quint32 boxBytes = length.value_or(0);
        if (!change) {
            auto repaired = entryUnderAnotherLength(frames, at, length, contents);
            if (!repaired) {
                return contents;
            }
            change = std::move(repaired->first);
            boxBytes = repaired->second;
            contents.repairedLengths.append({at, boxBytes});
        }
        contents.changes.append(std::move(*change));
        ++contents.nextEntry;
        contents.goodBytes = at + lengthBytes + boxBytes;
    }
    return contents;
}

QString checkpointMark(QByteArrayView sealedFile)
{
    // 12 bytes of nonce are 16 characters of base64.
    return QString::fromLatin1(sealedFile.first(std::min<qsizetype>(16, sealedFile.size())));
}

void replay(Snapshot& snapshot, const QList<LibraryChange>& changes)
{
    if (changes.isEmpty()) {
        return;
    }
    ReplayedRecords records(snapshot.clips, changes);
    for (const LibraryChange& change : changes) {
        for (const QString& id : change.removedRecords) {
            records.remove(id);
        }
        for (const Clip& record : change.replaced) {
            records.replace(record);
        }
        for (const Clip& record : change.records) {
            records.putLast(record);
        }
        for (const QString& mutation : change.unqueued) {
            snapshot.pending.removeIf([&](const Mutation& entry) { return entry.mutation == mutation; });
        }
        for (const Mutation& entry : change.queued) {
            snapshot.pending.removeIf([&](const Mutation& old) { return old.mutation == entry.mutation; });
            snapshot.pending.append(entry);
        }
        for (auto it = change.revisions.constBegin(); it != change.revisions.constEnd(); ++it) {
            snapshot.revisions.insert(it.key(), it.value());
        }
        for (const QString& id : change.removedRevisions) {
            snapshot.revisions.remove(id);
        }
        snapshot.cursor = change.cursor;
        snapshot.lastSynced = change.lastSynced;
        if (change.heldBack) {
            snapshot.heldBack = *change.heldBack;
        }
    }
    records.finish();
}

} // namespace LibraryJournal

} // namespace quorvel
