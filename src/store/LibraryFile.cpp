#include "store/LibraryFile.h"

#include "platform/FileOperations.h"
#include "platform/PrivateFiles.h"
#include "records/Json.h"
#include "records/RecordJson.h"
#include "records/SealedStream.h"
#include "runtime/AppError.h"
#include "runtime/RuntimeLog.h"
#include "runtime/UserFacingError.h"
#include "store/PieceWork.h"
#include "store/RecordReader.h"
#include "store/StoreLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

const QString fileName = QStringLiteral("vault.enc");
const QString journalName = QStringLiteral("vault.journal");
const QString nextJournalName = QStringLiteral("vault.journal.next");
const QString associatedData = QStringLiteral("local");
// The largest checkpoint or journal read. A library is held in memory whole, with room for its JSON while it
// is read; no library that fits that comes near 4 GiB of sealed text, so a larger file is damaged (a sparse
// file, say) and is refused before any of it is read instead of exhausting memory at every start.
constexpr qint64 maxFileBytes = qint64(4) * 1024 * 1024 * 1024;
// The journal is folded into a new checkpoint once it passes half the checkpoint's size, and never below
// this, so that a small library is not rewritten for every few changes.
std::atomic<qint64> foldFloor = 256 * 1024;
std::atomic<int> foldDivisor = 2;
// The name of a background fold's thread.
constexpr const char* foldThreadName = "quorvel-fold";
// Plaintext gathered before it goes to the cipher: fewer, larger calls.
constexpr qsizetype plainPiece = 1024 * 1024;

// While the secret store is asked for the key, the main thread makes the windows' first frames: a
// reading ahead then keeps to a few threads, which still end long before the key comes.
constexpr int threadsAhead = 3;

// A reading started on the reading pool while the caller goes on with another; take() gives its result,
// running it on the calling thread when the pool has not started it yet.
template <typename T> class ReadAside {
public:
    explicit ReadAside(std::function<T()> read) : m_state(std::make_shared<State>())
    {
        m_state->read = std::move(read);
        PieceWork::pool().start([state = m_state] {
            if (state->claim()) {
                state->run();
            }
        });
    }
    ReadAside(const ReadAside&) = delete;
    ReadAside& operator=(const ReadAside&) = delete;
    // A reading never taken (the caller failed first) is still waited for: it may use the caller's state.
    ~ReadAside()
    {
        if (m_state->claim()) {
            return;
        }
        std::unique_lock guard(m_state->lock);
        m_state->finished.wait(guard, [&] { return m_state->done; });
    }

    T take()
    {
        if (m_state->claim()) {
            m_state->run();
        }
        std::unique_lock guard(m_state->lock);
        m_state->finished.wait(guard, [&] { return m_state->done; });
        if (m_state->failure) {
            std::rethrow_exception(m_state->failure);
        }
        return std::move(*m_state->result);
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable finished;
        std::function<T()> read;
        bool claimed = false;
        bool done = false;
        std::optional<T> result;
        std::exception_ptr failure;

        bool claim()
        {
            std::lock_guard guard(lock);
            return !std::exchange(claimed, true);
        }
        void run()
        {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(read());
            } catch (...) { // handed to take()
                error = std::current_exception();
            }
            std::lock_guard guard(lock);
            result = std::move(value);
            failure = error;
            done = true;
            read = nullptr;
            finished.notify_all();
        }
    };
    std::shared_ptr<State> m_state;
};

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
    // A quote ends the string unless an odd run of backslashes stands before it; the quotes are found with
    // memchr, which is many times quicker than a loop over every character of a long text.
    bool skipString()
    {
        const char* const begin = m_text.data();
        const char* at = begin + m_at + 1;
        const char* const end = begin + m_text.size();
        while (at < end) {
            const auto* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
            if (!quote) {
                return false;
            }
            const char* escapes = quote;
            while (escapes > begin + m_at + 1 && escapes[-1] == '\\') {
                --escapes;
            }
            at = quote + 1;
            if ((quote - escapes) % 2 == 0) {
                m_at = at - begin;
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

// One record's JSON, parsed, read in place from the library's text.
Clip parseRecord(QByteArrayView json)
{
    if (auto record = readClipRecord(json)) {
        return std::move(*record);
    }
    // The shared reader keeps a text that begins with U+FEFF as written.
    const QJsonValue value = parseJson(QByteArray::fromRawData(json.data(), json.size()));
    if (!value.isObject()) {
        throw JsonError::wrongType(QStringLiteral("clips"));
    }
    return fromJson<Clip>(value);
}

// The records of a library repeat a few short texts (the program an item came from, its category, its
// kind); read apart, each record would hold a copy of its own. Equal ones share one buffer instead: one
// buffer per reading thread, which saves the same memory without a pass of its own.
class RepeatedTexts {
public:
    void share(Clip& record)
    {
        share(record.source);
        for (const OptionalTexts::Field field :
             {OptionalTexts::sourceBundleID, OptionalTexts::categoryID, OptionalTexts::recordType,
              OptionalTexts::deviceName, OptionalTexts::deviceID}) {
            if (QString* text = record.optionalTexts.find(field)) {
                share(*text);
            }
        }
    }

private:
    void share(QString& text)
    {
        if (const auto found = m_seen.constFind(text); found != m_seen.cend()) {
            text = *found;
        } else if (!text.isEmpty()) {
            m_seen.insert(text);
        }
    }

    QSet<QString> m_seen;
};

// Parses the records on several threads, each taking the next block of records in turn, so that a thread
// fills neighbouring records; any failure fails the whole (the caller falls back).
QList<SharedClip> parseRecords(const QList<QByteArrayView>& records)
{
    // With room for the captures that follow, which costs no memory until they come (its pages are not
    // touched), so that the first of them does not move the whole library on the main thread.
    QList<SharedClip> parsed;
    parsed.reserve(records.size() + records.size() / 8);
    parsed.resize(records.size());
    constexpr qsizetype block = 256;
    const qsizetype threads =
        std::clamp<qsizetype>((records.size() + block - 1) / block, 1, PieceWork::threads());
    std::atomic<qsizetype> nextBlock = 0;
    std::atomic<bool> failed = false;
    std::mutex failureLock;
    std::exception_ptr failure;
    PieceWork::runWithHelpers(int(threads - 1), [&] {
        try {
            RepeatedTexts texts;
            for (qsizetype from = nextBlock.fetch_add(block); from < records.size() && !failed;
                 from = nextBlock.fetch_add(block)) {
                const qsizetype to = std::min(from + block, records.size());
                for (qsizetype i = from; i < to; ++i) {
                    Clip record = parseRecord(records[i]);
                    texts.share(record);
                    parsed[i] = makeSharedClip(std::move(record));
                }
            }
        } catch (...) { // carried to the caller below
            std::lock_guard guard(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
            failed = true;
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    return parsed;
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

// A background fold that a whole write overtook: its checkpoint is older than the one on disk.
struct FoldOvertaken : std::exception {
    const char* what() const noexcept override { return "fold overtaken"; }
};

[[noreturn]] void failWrite(const QString& path, int error)
{
    throw AppError::message(
        QStringLiteral("Cannot save \"%1\": %2.")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(::strerror(error))));
}

// The journal's bytes from `from` to `to`, read without following a link.
QByteArray readJournalTail(const QString& path, qint64 from, qint64 to)
{
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        failWrite(path, errno);
    }
    const qint64 count = std::max<qint64>(0, to - from);
    QByteArray bytes = readFileAt(file.get(), path, from, count);
    if (bytes.size() != count) {
        failWrite(path, EIO); // the journal is shorter than this process wrote it
    }
    return bytes;
}

// The sentence of a library file that could not be read.
[[noreturn]] void failReading(const std::exception& failure)
{
    throw AppError::message(
        QStringLiteral("The library file could not be read. It has been left as it is. (%1)")
            .arg(errorSentence(failure)));
}

// A file of the library, whole, bounded and only when it is a regular file; nothing when there is none.
std::optional<QByteArray> readLibraryPart(const QString& path)
{
    try {
        return readRegularFile(path, maxFileBytes);
    } catch (const std::exception& failure) {
        failReading(failure);
    }
}

// A journal of the library read entry by entry, so that only one entry at a time is in memory whatever
// the file holds after it; nothing when there is none.
std::optional<LibraryJournal::Contents> readJournalFile(const QString& path, const QByteArray& key)
{
    try {
        const std::optional<FileDescriptor> file = openRegularFile(path, maxFileBytes);
        if (!file) {
            return std::nullopt;
        }
        struct stat status {};
        if (::fstat(file->get(), &status) != 0) {
            throw AppError::message(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const int fd = file->get();
        return LibraryJournal::read(
            {qint64(status.st_size),
             [&](qint64 at, qint64 count) { return readFileAt(fd, path, at, count); }},
            key);
    } catch (const std::exception& failure) {
        failReading(failure);
    }
}

// Where a copy writes another length than the file holds: the frame's place, and its box's length.
using MendedLengths = QList<std::pair<qint64, quint32>>;

// Writes the mended lengths that fall in the piece of the file beginning at `at`.
void mendLengths(QByteArray& piece, qint64 at, const MendedLengths& lengths)
{
    for (const auto& [place, length] : lengths) {
        char bytes[4];
        qToBigEndian(length, bytes);
        for (qint64 i = 0; i < 4; ++i) {
            if (place + i >= at && place + i < at + piece.size()) {
                piece[place + i - at] = bytes[i];
            }
        }
    }
}

// Copies the first `bytes` of the file at `from` to `to`, through writeFileAtomically, with `mended`
// lengths written in place of those the file holds.
void copyFile(const QString& from, const QString& to, std::optional<qint64> bytes = std::nullopt,
              const MendedLengths& mended = {})
{
    const std::optional<FileDescriptor> file = openRegularFile(from, maxFileBytes);
    if (!file) {
        failWrite(from, ENOENT);
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0) {
        failWrite(from, errno);
    }
    const qint64 end = std::min<qint64>(bytes.value_or(status.st_size), status.st_size);
    writeFileAtomically(to, [&](const FileSink& sink) {
        constexpr qint64 piece = 1024 * 1024;
        for (qint64 at = 0; at < end; at += piece) {
            QByteArray bytesRead = readFileAt(file->get(), from, at, std::min(piece, end - at));
            mendLengths(bytesRead, at, mended);
            sink(bytesRead);
        }
    });
}

// A name beside the library for a damaged journal kept as it was, never used again by the program.
QString damagedJournalPath(const QString& journalPath)
{
    return QDir(QFileInfo(journalPath).absolutePath())
        .filePath(QStringLiteral("vault-journal-damaged-%1.journal")
                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
}

QString damagedEntriesSentence(qint64 unread, const QString& keptAt)
{
    const QString count = unread == 1 ? QStringLiteral("1 saved change in it")
                                      : QStringLiteral("%1 saved changes in it").arg(unread);
    return QStringLiteral("The library's journal \"vault.journal\" is damaged, so %1 could not be read. "
                          "Everything saved before the damage is in your library, and the damaged journal "
                          "was kept unchanged at \"%2\".")
        .arg(count, keptAt);
}

// `unread`: the entries after the header, -1 when they cannot be told apart.
QString changesSavedIn(qint64 unread)
{
    return unread == 1  ? QStringLiteral("the 1 change saved in it")
           : unread > 1 ? QStringLiteral("the %1 changes saved in it").arg(unread)
                        : QStringLiteral("the changes saved in it");
}

QString damagedHeaderSentence(const QString& name, qint64 unread, const QString& keptAt)
{
    if (unread == 0) {
        return QStringLiteral("The beginning of the library's journal \"%1\" is damaged. It held no saved "
                              "change after it, and it was kept unchanged at \"%2\".")
            .arg(name, keptAt);
    }
    return QStringLiteral("The beginning of the library's journal \"%1\" is damaged, so %2 could not be "
                          "read. The library was opened without them, and the damaged journal was kept "
                          "unchanged at \"%3\".")
        .arg(name, changesSavedIn(unread), keptAt);
}

// A journal set aside because no box of it opens with the disk key, which the checkpoint proved right.
QString foreignJournalSentence(qint64 unread, const QString& keptAt)
{
    return QStringLiteral("The library's journal \"vault.journal\" does not open with this library's key, so "
                          "%1 could not be read. The library was opened without them, and the journal was "
                          "kept unchanged at \"%2\".")
        .arg(changesSavedIn(unread), keptAt);
}

QString damagedHeaderLengthSentence(const QString& keptAt)
{
    return QStringLiteral("The beginning of the library's journal \"vault.journal\" was damaged, but every "
                          "change saved in it could be read. The damaged journal was kept unchanged at "
                          "\"%1\".")
        .arg(keptAt);
}

// A journal one or more of whose entries' lengths were damaged, every change read all the same.
QString damagedLengthSentence(const QString& keptAt)
{
    return QStringLiteral("The library's journal \"vault.journal\" was damaged, but every change saved in it "
                          "could be read. The damaged journal was kept unchanged at \"%1\".")
        .arg(keptAt);
}

const QString tornSentence =
    QStringLiteral("Quorvel stopped while it was saving a change, and that change could not be read back. "
                   "Everything saved before it is in your library.");
const QString zeroTailSentence =
    QStringLiteral("Quorvel stopped while it was saving a change, and that change was not saved. Everything "
                   "saved before it is in your library.");

// Without a checkpoint nothing proves the key: a journal that opens nowhere may be another library's.
[[noreturn]] void failForeignJournal()
{
    throw AppError::message(
        QStringLiteral("The library's journal \"vault.journal\" was not written with this library's key, so "
                       "the library was not opened. It has been left as it is."));
}

} // namespace

QString LibraryFile::checkpointPath(const QString& directory)
{
    return QDir(directory).filePath(fileName);
}

LibraryFile::LibraryFile(const QString& directory, QString diskKey)
    : m_path(checkpointPath(directory)), m_journalPath(QDir(directory).filePath(journalName)),
      m_nextJournalPath(QDir(directory).filePath(nextJournalName)), m_diskKey(std::move(diskKey)),
      m_lock(std::make_unique<LibraryLock>(directory))
{
    removeInterruptedWrites(m_path);
    removeInterruptedWrites(m_journalPath);
    removeInterruptedWrites(m_nextJournalPath);
}

LibraryFile::~LibraryFile()
{
    finishFolding();
}

bool LibraryFile::holdsFiles() const
{
    // Any entry of those names counts, a link or a file that cannot be read included: a new key would
    // never open it.
    for (const QString* path : {&m_path, &m_journalPath, &m_nextJournalPath}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(*path).constData(), &status) == 0 || errno != ENOENT) {
            return true;
        }
    }
    return false;
}

void LibraryFile::setFoldThreshold(qint64 floorBytes, int checkpointDivisor)
{
    foldFloor = floorBytes;
    foldDivisor = checkpointDivisor;
}

void LibraryFile::finishFolding()
{
    std::lock_guard guard(m_folderLock);
    if (m_folder.joinable()) {
        m_folder.join();
    }
}

LibraryFile::ReadAhead LibraryFile::readAhead() const
{
    ReadAhead ahead;
    try {
        ahead.checkpoint = readLibraryPart(m_path);
        if (ahead.checkpoint) {
            ahead.decoded = decodeSealedText(*ahead.checkpoint, [](qsizetype count, const auto& work) {
                PieceWork::runPieces(threadsAhead, count, work);
            });
        }
    } catch (...) { // thrown by read()
        ahead.failure = std::current_exception();
    }
    return ahead;
}

std::optional<Snapshot> LibraryFile::read(std::optional<ReadAhead> ahead)
{
    if (ahead && ahead->failure) {
        std::rethrow_exception(ahead->failure);
    }
    std::optional<QByteArray> sealed = ahead ? std::move(ahead->checkpoint) : readLibraryPart(m_path);
    if (sealed) {
        m_checkpointMark = LibraryJournal::checkpointMark(*sealed);
        m_checkpointBytes = sealed->size();
    }
    // The journal is read and opened on a thread of its own while the checkpoint is opened and parsed;
    // what it finds is used only once the checkpoint is read, so errors come in the same order as before.
    ReadAside<FoundJournal> journal([this, mark = m_checkpointMark] { return findJournal(mark); });
    Snapshot snapshot;
    if (sealed) {
        QByteArray json =
            ahead ? openSealedText(std::move(ahead->decoded), *sealed, m_diskKey, associatedData)
                  : openSealedText(*sealed, m_diskKey, associatedData, [](qsizetype count, const auto& work) {
                        PieceWork::runPieces(PieceWork::threads(), count, work);
                    });
        ahead.reset();
        sealed.reset();
        snapshot = parseCheckpoint(json);
    }
    bool replayed = false;
    FoundJournal found = journal.take();
    if (found.foreignKey && !m_checkpointBytes) {
        failForeignJournal();
    }
    replayJournal(snapshot, std::move(found), replayed);
    m_opened = true;
    m_written = WrittenState::of(snapshot, !m_revisionsTold);
    if (!m_checkpointBytes && !replayed) {
        return std::nullopt;
    }
    return snapshot;
}

Snapshot LibraryFile::parseCheckpoint(const QByteArray& json)
{
    try {
        if (auto layout = splitLibrary(json)) {
            QList<SharedClip> records = parseRecords(layout->records);
            QJsonObject rest = parseJson(layout->rest).toObject();
            rest.insert(QStringLiteral("clips"), QJsonArray());
            Snapshot snapshot = fromJson<Snapshot>(rest);
            snapshot.clips = ClipList::ofShared(std::move(records));
            return snapshot;
        }
    } catch (const std::exception&) { // the whole-text parse below gives the canonical refusal
    }
    return decodeRecord<Snapshot>(json);
}

// The journal that continues the checkpoint just read: "vault.journal", or the next journal a fold had
// written when it was stopped after its new checkpoint landed. A journal of an older checkpoint holds
// only changes that checkpoint already has, and is not replayed; one whose creation was cut short holds
// none. A journal whose header is damaged is set aside with the changes it holds.
LibraryFile::FoundJournal LibraryFile::findJournal(const QString& checkpointMark) const
{
    using LibraryJournal::Ending;
    const QByteArray key = LibraryJournal::keyBytes(m_diskKey);
    FoundJournal found;
    if (auto current = readJournalFile(m_journalPath, key)) {
        if (current->ending == Ending::DamagedHeader || current->ending == Ending::ForeignKey) {
            found.foreignKey = current->ending == Ending::ForeignKey;
            found.damagedHeader = current->unreadEntries;
        } else if (current->ending != Ending::TornHeader && current->checkpoint == checkpointMark) {
            found.contents = std::move(current);
            return found;
        }
    }
    if (auto next = readJournalFile(m_nextJournalPath, key)) {
        const bool readable = next->ending != Ending::DamagedHeader && next->ending != Ending::ForeignKey;
        if (readable && next->ending != Ending::TornHeader && next->checkpoint == checkpointMark) {
            found.contents = std::move(next);
            found.fromNext = true;
        } else if (readable) {
            found.removeNext = true;
        } else {
            found.nextDamagedHeader = next->unreadEntries;
        }
    }
    return found;
}

void LibraryFile::replayJournal(Snapshot& snapshot, FoundJournal journal, bool& found)
{
    if (journal.damagedHeader) {
        const QString keptAt = damagedJournalPath(m_journalPath);
        renameDurably(m_journalPath, keptAt);
        m_notice = journal.foreignKey ? foreignJournalSentence(*journal.damagedHeader, keptAt)
                                      : damagedHeaderSentence(journalName, *journal.damagedHeader, keptAt);
    }
    if (journal.nextDamagedHeader) {
        const QString keptAt = damagedJournalPath(m_journalPath);
        renameDurably(m_nextJournalPath, keptAt);
        m_notice = damagedHeaderSentence(nextJournalName, *journal.nextDamagedHeader, keptAt);
    }
    if (journal.fromNext) {
        renameDurably(m_nextJournalPath, m_journalPath);
    } else if (journal.removeNext) {
        QFile::remove(m_nextJournalPath);
    }
    std::optional<LibraryJournal::Contents>& contents = journal.contents;
    if (!contents) {
        return; // the next write makes a journal of its own
    }
    found = !contents->changes.isEmpty();
    LibraryJournal::replay(snapshot, contents->changes);
    m_journalBytes = contents->goodBytes;
    m_entriesStart = contents->entriesStart;
    m_nextEntry = contents->nextEntry;
    if (contents->ending == LibraryJournal::Ending::Damaged || !contents->repairedLengths.isEmpty()) {
        keepDamagedJournal(*contents);
    } else if (contents->ending == LibraryJournal::Ending::Torn) {
        m_notice = tornSentence;
    } else if (contents->ending == LibraryJournal::Ending::ZeroTail) {
        m_notice = zeroTailSentence;
    }
}

// A damaged journal: kept whole under a name of its own, and continued by a journal of the changes read
// (the changes before the damage, and those read under a mended length), which takes its name: its bytes
// as they are, each damaged length that was read past written as it should be. Until that journal is in
// place, the damaged one still holds the name, so a crash in between loses nothing either.
void LibraryFile::keepDamagedJournal(LibraryJournal::Contents& contents)
{
    const QString keptAt = damagedJournalPath(m_journalPath);
    copyFile(m_journalPath, keptAt);
    copyFile(m_journalPath, m_journalPath, contents.goodBytes, contents.repairedLengths);
    const bool headerOnly =
        contents.repairedLengths.size() == 1 && contents.repairedLengths.first().first == 0;
    m_notice = contents.ending == LibraryJournal::Ending::Damaged
                   ? damagedEntriesSentence(contents.unreadEntries, keptAt)
               : headerOnly ? damagedHeaderLengthSentence(keptAt)
                            : damagedLengthSentence(keptAt);
}

template <typename Write> void LibraryFile::assemble(const Snapshot& snapshot, Write&& write)
{
    // Each record is encoded as it is written, so that no second copy of the library's text stays in
    // memory between checkpoints; a checkpoint is written rarely, and off the main thread.
    const auto list = [&write](const auto& values) {
        QByteArray json;
        for (qsizetype i = 0; i < values.size(); ++i) {
            json.resize(0); // keeps its room for the next record
            if (i > 0) {
                json += ',';
            }
            appendRecordJson(json, values[i]);
            write(json);
        }
    };
    write("{\"clips\":[");
    list(snapshot.clips);
    write("],\"pending\":[");
    list(snapshot.pending);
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
}

QByteArray LibraryFile::encode(const Snapshot& snapshot)
{
    QByteArray json;
    assemble(snapshot, [&](QByteArrayView piece) { json.append(piece); });
    return json;
}

void LibraryFile::noteRecordReplacedInPlace(const Clip& record)
{
    std::lock_guard guard(m_notesLock);
    if (m_noted) {
        m_noted->replacedInPlace(record);
    }
}

void LibraryFile::noteRecordChanged(const QString& id)
{
    std::lock_guard guard(m_notesLock);
    if (m_noted) {
        m_noted->changedElsewhere(id);
    }
}

void LibraryFile::noteLibraryReplaced()
{
    std::lock_guard guard(m_notesLock);
    m_noted.reset();
}

void LibraryFile::tellRevisionsOneByOne()
{
    std::lock_guard guard(m_notesLock);
    m_revisionsTold = true;
    if (m_noted) {
        m_noted->revisions.emplace();
    }
}

void LibraryFile::noteRevisionChanged(const QString& id)
{
    std::lock_guard guard(m_notesLock);
    if (m_noted && m_noted->revisions) {
        m_noted->revisions->insert(id);
    }
}

ChangedRecords LibraryFile::freshNotes() const
{
    ChangedRecords notes;
    if (m_revisionsTold) {
        notes.revisions.emplace();
    }
    return notes;
}

void LibraryFile::bindChanges(qint64 version)
{
    std::lock_guard guard(m_notesLock);
    m_bound[version] = std::exchange(m_noted, freshNotes());
}

// Every change bound to a write up to `version`: a newer write that lands first carries the older ones'
// changes, which its library holds too. Nothing when one of them replaced the whole library, or when no
// change was bound at all.
std::optional<ChangedRecords> LibraryFile::boundUpTo(qint64 version)
{
    std::lock_guard guard(m_notesLock);
    if (!m_bound.contains(version)) {
        return std::nullopt;
    }
    ChangedRecords changed = freshNotes();
    for (auto it = m_bound.begin(); it != m_bound.end() && it->first <= version; ++it) {
        if (!it->second) {
            return std::nullopt;
        }
        changed.followedBy(*it->second);
    }
    return changed;
}

void LibraryFile::write(qint64 version, const Snapshot& snapshot, const EncodedJson& encoded)
{
    m_writer.writeIfNewer(version, [&] {
        std::optional<LibraryChange> change;
        // A journal continues the checkpoint read at the start; without one, only a whole write is safe.
        if (const auto changed = boundUpTo(version); changed && m_opened && journalTakesChanges()) {
            change = describeChange(m_written, snapshot, *changed);
        }
        if (change) {
            const bool nothing = change->replaced.isEmpty() && change->records.isEmpty() &&
                                 change->removedRecords.isEmpty() && change->queued.isEmpty() &&
                                 change->unqueued.isEmpty() && change->revisions.isEmpty() &&
                                 change->removedRevisions.isEmpty() && change->cursor == m_written.cursor &&
                                 change->lastSynced == m_written.lastSynced && !change->heldBack;
            if (!nothing && !append(*change, encoded)) {
                writeWhole(snapshot, std::nullopt);
            }
        } else {
            writeWhole(snapshot, std::nullopt);
        }
        m_written = WrittenState::of(snapshot, !m_revisionsTold);
        {
            std::lock_guard guard(m_notesLock);
            m_bound.erase(m_bound.begin(), m_bound.upper_bound(version));
        }
        if (change) {
            startFold(snapshot);
        }
    });
}

void LibraryFile::fold(qint64 version, const Snapshot& snapshot)
{
    finishFolding();
    m_writer.writeIfNewer(version, [&] {
        bool holdsChanges = false;
        {
            std::lock_guard guard(m_filesLock);
            holdsChanges = m_journalBytes > m_entriesStart;
        }
        std::lock_guard notes(m_notesLock);
        if (holdsChanges || !m_noted || !m_noted->isEmpty() || !m_bound.empty()) {
            writeWhole(snapshot, std::nullopt);
        }
        m_written = WrittenState::of(snapshot, !m_revisionsTold);
        m_bound.clear();
        m_noted = freshNotes();
    });
}

bool LibraryFile::journalTakesChanges()
{
    std::lock_guard guard(m_filesLock);
    if (m_journalWaitsAsNext) {
        try {
            renameDurably(m_nextJournalPath, m_journalPath);
            noteFolderFlushed();
        } catch (const FileReplacedButNotFlushed& failure) { // in place, the folder not flushed yet
            noteFolderUnflushed(failure);
        } catch (const std::exception&) {
            return false; // still waiting: a whole write writes its journal as "vault.journal" instead
        }
        m_journalWaitsAsNext = false;
        m_journalBytes = m_waitingJournalBytes;
        m_entriesStart = m_waitingEntriesStart;
        m_forceWhole = false;
    }
    if (m_folderUnflushed) {
        try {
            flushFolderOf(m_journalPath);
            noteFolderFlushed();
        } catch (const FileReplacedButNotFlushed& failure) {
            noteFolderUnflushed(failure);
        }
    }
    return !m_forceWhole && !m_folderUnflushed;
}

bool LibraryFile::startJournal()
{
    if (m_journalBytes > 0) {
        return true;
    }
    // No journal continues the checkpoint: "vault.journal", if any, belongs to an older one.
    const QByteArray header =
        LibraryJournal::header(m_checkpointMark, m_nextEntry, LibraryJournal::keyBytes(m_diskKey));
    try {
        writeFileAtomically(m_journalPath, header);
        noteFolderFlushed();
    } catch (const FileReplacedButNotFlushed& failure) {
        // In place, but its name may not survive a power loss: the change is written whole, as every change
        // until a flush of the folder succeeds.
        noteFolderUnflushed(failure);
        return false;
    }
    m_journalBytes = header.size();
    m_entriesStart = header.size();
    m_bytesWritten += header.size();
    return true;
}

// The journal opened afresh for each change, so that its name always leads to the file written: a
// journal replaced or removed behind the store's back fails the change instead of taking it into a file no
// longer named.
FileDescriptor LibraryFile::openJournalForAppending()
{
    FileDescriptor journal(::open(QFile::encodeName(m_journalPath).constData(),
                                  O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!journal.isOpen() || ::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        // what a crash or a failed write left after the last whole change goes before anything follows it
        (status.st_size != m_journalBytes && FileOperations::ftruncate(journal.get(), m_journalBytes) != 0)) {
        m_forceWhole = true;
        failWrite(m_journalPath, errno);
    }
    return journal;
}

bool LibraryFile::append(const LibraryChange& change, const EncodedJson& encoded)
{
    const LibraryJournal::Entry entry =
        LibraryJournal::entry(change, m_nextEntry, LibraryJournal::keyBytes(m_diskKey), encoded);
    std::lock_guard guard(m_filesLock);
    if (m_forceWhole || m_journalWaitsAsNext) {
        return false; // a fold that ended meanwhile left no journal to take it
    }
    if (!startJournal()) {
        return false;
    }
    const FileDescriptor journal = openJournalForAppending();
    if (!writeAll(journal.get(), entry.length) || !writeAll(journal.get(), entry.box) ||
        FileOperations::fdatasync(journal.get()) != 0) {
        const int error = errno;
        takeBackAppend(journal.get());
        failWrite(m_journalPath, error);
    }
    m_journalBytes += entry.size();
    m_bytesWritten += entry.size();
    ++m_nextEntry;
    return true;
}

// The change is refused, so it must never come back: whatever part of its entry reached the file is cut off
// and the cut flushed, so that the journal ends with its last whole change and takes the next one as
// before (a full disk may well have room for a smaller one). When the cut fails, the journal is replaced
// by a copy of its acknowledged changes (written and flushed before it takes the name, so they are never
// at risk). Only when that fails too is the next write a whole one: nothing more is acknowledged until it
// has replaced both files, and with them the refused entry.
void LibraryFile::takeBackAppend(int journal)
{
    if (FileOperations::ftruncate(journal, m_journalBytes) == 0 && FileOperations::fdatasync(journal) == 0) {
        return;
    }
    try {
        const QByteArray acknowledged = readJournalTail(m_journalPath, 0, m_journalBytes);
        writeFileAtomically(m_journalPath, acknowledged);
        noteFolderFlushed();
    } catch (const FileReplacedButNotFlushed& failure) { // the copy has the name
        noteFolderUnflushed(failure);
    } catch (const std::exception&) {
        m_forceWhole = true;
        m_refusedChangeKept = true;
    }
}

void LibraryFile::noteFolderFlushed()
{
    if (m_folderUnflushed.exchange(false)) {
        qCInfo(storeLog) << "The data folder is flushed to the disk again: changes go to the journal again";
    }
}

void LibraryFile::noteFolderUnflushed(const FileReplacedButNotFlushed& failure)
{
    if (!m_folderUnflushed.exchange(true)) {
        qCWarning(storeLog).noquote()
            << QStringLiteral(
                   "The data folder \"%1\" could not be flushed to the disk: %2. Changes are saved, "
                   "but a power loss may undo the latest ones; each change is written whole until "
                   "a flush succeeds.")
                   .arg(failure.folder(), failure.reason());
    }
}

// Writes a new checkpoint of `snapshot` and the journal that continues it. For a fold, that journal holds
// the changes appended since the folded library was written; a fold that a whole write overtook gives up.
// The new journal is flushed under a name no start needs before the checkpoint replaces the old one:
// "vault.journal.next", or "vault.journal" itself while the journal that continues the checkpoint on disk
// waits as "vault.journal.next". So a crash at any point leaves a checkpoint and a journal that continues it
// (see replayJournal). Once the checkpoint has replaced the old one, it is the library's, whatever fails
// after: the write does not fail then.
void LibraryFile::writeWhole(const Snapshot& snapshot, std::optional<FoldStart> fold)
{
    QByteArray mark;
    qint64 checkpointBytes = 0;
    qint64 journalBytes = 0;
    qint64 entriesStart = 0;
    bool journalInPlace = false; // written as "vault.journal" itself
    std::unique_lock files(m_filesLock, std::defer_lock);
    try {
        writeFileAtomically(m_path, [&](const FileSink& sink) {
            SealedTextWriter sealer(m_diskKey, associatedData, [&](QByteArrayView piece) {
                if (mark.size() < 16) {
                    mark += piece.first(std::min<qsizetype>(16 - mark.size(), piece.size()));
                }
                checkpointBytes += piece.size();
                sink(piece);
            });
            PlainBuffer plain(sealer);
            assemble(snapshot, [&](QByteArrayView piece) { plain.append(piece); });
            plain.flush();
            sealer.finish();

            files.lock();
            if (fold && fold->generation != m_generation) {
                throw FoldOvertaken();
            }
            QByteArray journal =
                LibraryJournal::header(QString::fromLatin1(mark), fold ? fold->nextEntry : m_nextEntry,
                                       LibraryJournal::keyBytes(m_diskKey));
            entriesStart = journal.size();
            if (fold) {
                journal += readJournalTail(m_journalPath, fold->journalBytes, m_journalBytes);
            }
            journalInPlace = m_journalWaitsAsNext;
            try {
                writeFileAtomically(journalInPlace ? m_journalPath : m_nextJournalPath, journal);
            } catch (const FileReplacedButNotFlushed&) { // flushed with the checkpoint's rename
            }
            journalBytes = journal.size();
        });
        noteFolderFlushed();
    } catch (const FileReplacedButNotFlushed& failure) {
        // The new checkpoint has the name: the folder is flushed with the journal's rename below, or by a
        // later write.
        noteFolderUnflushed(failure);
    }
    m_checkpointMark = QString::fromLatin1(mark);
    m_checkpointBytes = checkpointBytes;
    ++m_generation;
    m_refusedChangeKept = false; // a journal of an older checkpoint now, which no start replays
    m_bytesWritten += checkpointBytes + journalBytes;
    if (journalInPlace) {
        // The journal that waited continues an older checkpoint now, and no start needs it.
        QFile::remove(m_nextJournalPath);
        m_journalWaitsAsNext = false;
        m_forceWhole = false;
        m_journalBytes = journalBytes;
        m_entriesStart = entriesStart;
    } else {
        placeNextJournal(journalBytes, entriesStart);
    }
}

// The checkpoint is in place: the journal that continues it takes the journal's name. Until it has, it
// waits under its other name, where a start finds it, and this process writes whole; the next write tries
// the rename again first.
void LibraryFile::placeNextJournal(qint64 journalBytes, qint64 entriesStart)
{
    m_journalBytes = 0;
    m_forceWhole = true;
    try {
        renameDurably(m_nextJournalPath, m_journalPath);
        noteFolderFlushed();
    } catch (const FileReplacedButNotFlushed& failure) {
        noteFolderUnflushed(failure); // in place, though neither name may survive a power loss yet
    } catch (const std::exception&) {
        m_journalWaitsAsNext = true;
        m_waitingJournalBytes = journalBytes;
        m_waitingEntriesStart = entriesStart;
        return;
    }
    m_forceWhole = false;
    m_journalBytes = journalBytes;
    m_entriesStart = entriesStart;
}

void LibraryFile::startFold(const Snapshot& snapshot)
{
    FoldStart start;
    {
        std::lock_guard guard(m_filesLock);
        const int divisor = foldDivisor;
        const qint64 limit =
            std::max({divisor > 0 ? m_checkpointBytes / divisor : 0, foldFloor.load(), m_foldAgainAt});
        if (m_folding || m_journalBytes <= limit) {
            return;
        }
        start = {m_journalBytes, m_nextEntry, m_generation};
    }
    std::lock_guard guard(m_folderLock);
    if (m_folder.joinable()) {
        m_folder.join(); // one that has ended
    }
    m_folding = true;
    m_folder = std::thread([this, snapshot, start] {
        // Named, so that a look at the process (or a test holding it back) tells the fold's thread apart.
        ::pthread_setname_np(::pthread_self(), foldThreadName);
        try {
            writeWhole(snapshot, start);
            std::lock_guard done(m_filesLock);
            m_foldAgainAt = 0;
        } catch (const FoldOvertaken&) { // the newer checkpoint holds all of it
        } catch (const std::exception& failure) {
            // The journal goes on holding every change; a fold is tried again once it has grown as much.
            loggedErrorSentence(storeLog, "Folding the journal into the checkpoint", failure);
            std::lock_guard failed(m_filesLock);
            m_foldAgainAt = 2 * m_journalBytes;
        }
        m_folding = false;
    });
}

} // namespace quorvel
