#include "store/LibraryJournal.h"

#include "records/Json.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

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

// The next whole box from `at`, opened; nothing when the bytes there are no whole box of this key.
std::optional<QByteArray> nextBox(const QByteArray& bytes, qint64& at, const QByteArray& key)
{
    if (bytes.size() - at < lengthBytes) {
        return std::nullopt;
    }
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
    if (length > maxBoxBytes || length < VaultCrypto::overheadBytes ||
        bytes.size() - at - lengthBytes < length) {
        return std::nullopt;
    }
    try {
        QByteArray plain = VaultCrypto::openBytes(bytes.mid(at + lengthBytes, length), key, journalId);
        at += lengthBytes + length;
        return plain;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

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

} // namespace

WrittenState WrittenState::of(const Snapshot& snapshot)
{
    return {snapshot.pending, snapshot.revisions, snapshot.cursor, snapshot.lastSynced, snapshot.heldBack};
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
    describeRevisions(before.revisions, after.revisions, change);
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

QByteArray entry(const LibraryChange& change, qint64 number, const QByteArray& key)
{
    // Records are written by the record writer itself, one by one, so that a large one is not built twice.
    QByteArray json = "{\"seq\":" + QByteArray::number(number);
    const auto list = [&json](const char* name, const auto& records) {
        json += ",\"" + QByteArray(name) + "\":[";
        for (qsizetype i = 0; i < records.size(); ++i) {
            json += (i ? "," : "") + encodeRecord(records[i]);
        }
        json += "]";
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
    json += "," + encodeJson(rest).sliced(1); // its members and the closing brace
    return framed(json, key);
}

Contents read(const QByteArray& bytes, const QByteArray& key)
{
    Contents contents;
    qint64 at = 0;
    const std::optional<QByteArray> head = nextBox(bytes, at, key);
    const QJsonObject header = head ? parseJson(*head).toObject() : QJsonObject();
    if (!header.value(QStringLiteral("checkpoint")).isString()) {
        throw AppError::message(QStringLiteral(
            "The library's journal \"vault.journal\" was not written with this library's key, so the library "
            "was not opened. Both files have been left as they are."));
    }
    contents.checkpoint = header.value(QStringLiteral("checkpoint")).toString();
    contents.nextEntry = jsonInteger(header.value(QStringLiteral("next"))).value_or(1);
    contents.entriesStart = at;
    contents.goodBytes = at;
    while (at < bytes.size()) {
        const std::optional<QByteArray> plain = nextBox(bytes, at, key);
        if (!plain) {
            contents.damagedTail = true;
            break;
        }
        try {
            const QJsonObject object = parseJson(*plain).toObject();
            if (jsonInteger(object.value(QStringLiteral("seq"))) != contents.nextEntry) {
                throw JsonError::wrongType(QStringLiteral("seq"));
            }
            contents.changes.append(decodeChange(object));
        } catch (const std::exception&) {
            contents.damagedTail = true;
            break;
        }
        ++contents.nextEntry;
        contents.goodBytes = at;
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
