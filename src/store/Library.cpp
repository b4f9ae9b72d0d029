#include "store/Library.h"

#include "platform/PrivateFiles.h"
#include "records/AppPreferences.h"
#include "records/CountedText.h"
#include "records/Json.h"
#include "records/LockedClipCrypto.h"
#include "records/SealedStream.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "runtime/WhenAll.h"
#include "store/LibraryFile.h"
#include "store/LibraryProjection.h"
#include "store/LibraryWriter.h"
#include "store/RowChanges.h"
#include "store/StatusWords.h"
#include "store/StoreLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace quorvel {

namespace {

const QString diskKeyAccount = QStringLiteral("diskKey");
const QString deviceIDAccount = QStringLiteral("deviceID");
const QString pairingAccount = QStringLiteral("pairing");

// Repair copies older than this are removed at start even when no sync has confirmed the repair yet.
constexpr qint64 repairCopyDays = 7;

template <typename T> bool assignIfChanged(T& field, T value)
{
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

bool samePairing(const std::optional<Pairing>& a, const std::optional<Pairing>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a ||
           (a->endpoint == b->endpoint && a->token == b->token && a->key == b->key && a->apiKey == b->apiKey);
}

// Whether a library file that was read failed on its content: it does not open under the disk key (damaged,
// or sealed under another key), or what it holds is not a library.
bool isDamagedContent(const std::exception& failure)
{
    if (dynamic_cast<const CipherError*>(&failure) || dynamic_cast<const JsonError*>(&failure)) {
        return true;
    }
    const auto* refusal = dynamic_cast<const AppError*>(&failure);
    return refusal && refusal->sentence() == invalidPayloadSentence();
}

// What a start that found the library file unopenable says; the file stays as it was at `path`.
QString damagedLibrarySentence(const QString& path)
{
    return QStringLiteral("The library file is damaged or was sealed with another key, so it could not be "
                          "opened. It was kept unchanged at \"%1\".")
        .arg(path);
}

// A library as the reading worker leaves it at start: the records with their id table, and the first lists.
struct OpenedLibrary {
    LibraryWriter::Adoption library;
    LibraryProjection::Prepared lists;
};

// The library's id table and its first lists, worked out side by side off the main thread.
Task<std::optional<OpenedLibrary>> prepareLibrary(std::optional<Snapshot> read)
{
    if (!read) {
        co_return std::nullopt;
    }
    // Both share the records: copied here, before either job runs.
    auto listing = detached(Priority::UserInitiated,
                            [snapshot = *read] { return LibraryProjection::prepare(snapshot); });
    auto indexing = detached(Priority::UserInitiated, [snapshot = std::move(*read)]() mutable {
        return LibraryWriter::prepare(std::move(snapshot));
    });
    auto [lists, library] = co_await whenAll(std::move(listing), std::move(indexing));
    co_return OpenedLibrary{std::move(library), std::move(lists)};
}

// Reads the library file; a file whose content does not open is reported as damaged and kept.
std::optional<Snapshot> readLibrary(LibraryFile& file, const QString& path,
                                    std::optional<LibraryFile::ReadAhead> ahead = std::nullopt)
{
    try {
        return file.read(std::move(ahead));
    } catch (const std::exception& failure) {
        if (!isDamagedContent(failure)) {
            throw;
        }
        throw AppError::message(damagedLibrarySentence(path));
    }
}

// A library file read on a worker, or how its reading failed: the failure is given when the library is
// taken, after whatever ran beside the reading has had its say.
class DecodedLibrary {
public:
    DecodedLibrary(std::optional<Snapshot> snapshot) : m_snapshot(std::move(snapshot)) {}
    DecodedLibrary(std::exception_ptr failure) : m_failure(std::move(failure)) {}

    std::optional<Snapshot> take() &&
    {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        return std::move(m_snapshot);
    }

private:
    std::optional<Snapshot> m_snapshot;
    std::exception_ptr m_failure;
};

DecodedLibrary readLibraryKeepingFailure(LibraryFile& file, const QString& path,
                                         std::optional<LibraryFile::ReadAhead> ahead)
{
    try {
        return readLibrary(file, path, std::move(ahead));
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

// The first lists, worked out beside the library's read at start, for the publish that follows it.
struct Library::PreparedLists {
    LibraryProjection::Prepared lists;
};

Library::Library(Services services, VaultKey vaultKey, QObject* parent)
    : QObject(parent), m_projection(std::make_unique<LibraryProjection>()), m_services(std::move(services)),
      m_vaultKey(std::move(vaultKey)), m_writer(std::make_unique<LibraryWriter>())
{
    journalChanges();
}

Library::~Library()
{
    // The journal is folded into the checkpoint at quit, so that the next start reads one file.
    if (m_library && m_ready) {
        try {
            save();
        } catch (const std::exception&) { // every acknowledged change is in the journal already
        }
    }
    waitForJobsHoldingTheFile();
}

void Library::save()
{
    // A change still being written may hold outbox entries whose bodies its job seals: the library written
    // here carries them sealed.
    Snapshot library = m_writer->snapshot();
    LibraryWriter::sealInto(library.pending, m_writer->unsealed());
    m_library->fold(m_writer->nextCheckpointVersion(), library);
}

void Library::waitForJobsHoldingTheFile() const
{
    // A job of this library still on a worker (a background fold, a read at start) holds the file, and with
    // it the folder's lock. Such jobs need nothing of this thread to end, so waiting for them here is safe,
    // and the folder is free once the library is gone, for a library opened over it at once in this process.
    QDeadlineTimer limit(std::chrono::seconds(30));
    while (m_library && m_library.use_count() > 1 && !limit.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Library::openAt(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing)
{
    m_pairing = std::move(pairing);
    m_diskKey = diskKey;
    m_file = LibraryFile::checkpointPath(directory);
    ensurePrivateFolder(directory);
    openLibraryFile(directory);
    m_ready = true;
    publish();
}

Task<void> Library::open(QPointer<Library> self)
{
    const QString directory = self->m_services.dataFolder;
    if (directory.isEmpty()) {
        throw AppError::message(
            QStringLiteral("Cannot find the folder for Quorvel's data. Check that your home folder is set."));
    }
    self->m_file = LibraryFile::checkpointPath(directory);
    ensurePrivateFolder(directory);
    // Held before anything is read or written: a second process over the same folder touches nothing.
    self->m_library = std::make_shared<LibraryFile>(directory, QString());
    self->m_library->tellRevisionsOneByOne(); // the writer tells each one

    // The checkpoint is read while the secret store is asked for its key; a failure to read it counts only
    // once the key is there, so the start fails as it would have failed reading it afterwards.
    auto readingAhead =
        detached(Priority::UserInitiated, [library = self->m_library] { return library->readAhead(); });
    auto [keyRead, ahead] = co_await whenAll(readDiskKey(self), std::move(readingAhead));
    if (!self || !keyRead) {
        co_return;
    }
    self->m_library->setDiskKey(self->m_diskKey);
    // The file is decoded off the main thread while the secret store is asked for the device id and the
    // pairing, which the file does not need; the library's id table and first lists are worked out there
    // too, and the library takes the result if it is still there. A secret store that fails still fails the
    // start before a file that does not open, as when one was read after the other.
    QElapsedTimer reading;
    reading.start();
    auto opening = detached(Priority::UserInitiated, [library = self->m_library, path = self->m_file,
                                                      ahead = std::move(ahead)]() mutable {
        return readLibraryKeepingFailure(*library, path, std::move(ahead));
    });
    auto [identityRead, decoded] = co_await whenAll(readIdentity(self), std::move(opening));
    if (!self || !identityRead) {
        co_return;
    }
    std::optional<Snapshot> read = std::move(decoded).take();
    std::optional<OpenedLibrary> opened = co_await prepareLibrary(std::move(read));
    if (!self) {
        co_return;
    }
    // The time of the file alone (the start's whole time is the app's to log); the notice itself is logged
    // as the error it shows.
    qCInfo(storeLog).noquote()
        << QStringLiteral("Library file read and its journal replayed in %1 ms: %2%3")
               .arg(QString::number(reading.elapsed()),
                    countedNoun(opened ? opened->library.snapshot.clips.size() : 0, QStringLiteral("record")),
                    self->m_library->notice() ? QStringLiteral(", with a journal notice") : QString());
    if (opened) {
        self->m_preparedLists = std::make_unique<PreparedLists>(PreparedLists{std::move(opened->lists)});
        self->m_writer->adopt(std::move(opened->library));
    }
    self->libraryRead();
    self->m_ready = true;
    if (self->m_services.preferences) {
        // Read from the preferences, so not written back: writing the file on the main thread at every
        // start would hold it for as long as the disk takes.
        self->showPaused(self->m_services.preferences->read(AppPreferences::paused));
    }
    self->publish();
}

// The disk key from the secret store; a missing key is made and stored. False when the library went while
// the secret store answered (a test ending early): nothing more is done then.
Task<bool> Library::readDiskKey(QPointer<Library> self)
{
    const SecureStorage secrets(self->m_services.secretStore);
    std::optional<QString> diskKey = co_await secrets.read(diskKeyAccount);
    if (!self) {
        co_return false;
    }
    if (!diskKey || diskKey->isEmpty()) {
        // A new key could never open the existing library, whichever of its files there is (until its
        // first fold a library is a journal alone): keep them as they are and say so.
        if (self->m_library->holdsFiles()) {
            throw AppError::message(
                QStringLiteral("The key of your encrypted library is missing from the secret store, so the "
                               "library cannot be opened. Your encrypted data has been preserved."));
        }
        diskKey = VaultCrypto::randomKey();
        co_await secrets.write(diskKeyAccount, *diskKey); // only a new value is written
        if (!self) {
            co_return false;
        }
    }
    self->m_diskKey = *diskKey;
    co_return true;
}

// The device id and pairing from the secret store, in turn; a missing device id is made and stored. False
// as for the disk key.
Task<bool> Library::readIdentity(QPointer<Library> self)
{
    const SecureStorage secrets(self->m_services.secretStore);
    std::optional<QString> deviceID = co_await secrets.read(deviceIDAccount);
    if (!self) {
        co_return false;
    }
    if (!deviceID || deviceID->isEmpty()) {
        deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        co_await secrets.write(deviceIDAccount, *deviceID);
        if (!self) {
            co_return false;
        }
    }
    self->m_deviceID = *deviceID;

    const std::optional<QString> code = co_await secrets.read(pairingAccount);
    if (!self) {
        co_return false;
    }
    if (code && !code->isEmpty()) {
        self->setPairing(Pairing::decode(*code));
    }

    co_return true;
}

void Library::openLibraryFile(const QString& directory)
{
    if (m_library) {
        m_library->setDiskKey(m_diskKey);
    } else {
        m_library = std::make_shared<LibraryFile>(directory, m_diskKey);
        m_library->tellRevisionsOneByOne(); // the writer tells each one
    }
    std::optional<Snapshot> read = readLibrary(*m_library, m_file);
    if (read) {
        m_writer->adopt(LibraryWriter::prepare(std::move(*read)));
    }
    libraryRead();
}

// The library file journals the records each change touched; a change of the whole library makes its
// next write a whole checkpoint.
void Library::journalChanges()
{
    LibraryWriter::Observer observer;
    observer.recordReplacedInPlace = [this](const Clip& record) {
        if (m_library) {
            m_library->noteRecordReplacedInPlace(record);
        }
    };
    observer.recordChanged = [this](const QString& id) {
        if (m_library) {
            m_library->noteRecordChanged(id);
        }
    };
    observer.libraryReplaced = [this] {
        if (m_library) {
            m_library->noteLibraryReplaced();
        }
    };
    observer.revisionChanged = [this](const QString& id) {
        if (m_library) {
            m_library->noteRevisionChanged(id);
        }
    };
    // Rare (a repair of Vault records, a test setting the library by hand): written whole.
    observer.revisionsReplaced = observer.libraryReplaced;
    m_writer->setObserver(std::move(observer));
}

void Library::libraryRead()
{
    if (const auto& notice = m_library->notice()) {
        setError(*notice);
    }
    removeRepairCopies(QDateTime::currentDateTimeUtc().addDays(-repairCopyDays));
}

// --- Services ---------------------------------------------------------------------------------------------

Task<void> Library::writeSecret(QString account, QString value) const
{
    if (!m_services.secretStore) {
        return []() -> Task<void> { co_return; }();
    }
    return SecureStorage(m_services.secretStore).write(std::move(account), std::move(value));
}

// --- Published fields -------------------------------------------------------------------------------------

void Library::setError(std::optional<QString> error)
{
    bool changed = assignIfChanged(m_error, std::move(error));
    changed |= assignIfChanged(m_errorDetail, std::optional<QString>());
    if (changed) {
        logShownError();
        emit errorChanged();
    }
}

void Library::setError(const QString& error, const QString& detail)
{
    bool changed = assignIfChanged(m_error, std::optional(error));
    changed |= assignIfChanged(m_errorDetail, std::optional(detail));
    if (changed) {
        logShownError();
        emit errorChanged();
    }
}

void Library::showFailure(QMessageLogger::CategoryFunction category, const char* context,
                          const std::exception_ptr& failure)
{
    showLoggedError(loggedErrorSentence(category, context, failure));
}

void Library::showLoggedError(const QString& sentence)
{
    bool changed = assignIfChanged(m_error, std::optional(sentence));
    changed |= assignIfChanged(m_errorDetail, std::optional<QString>());
    if (changed) {
        emit errorChanged();
    }
}

// Every sentence the windows show as the store's error is logged once: here, or where its failure was caught
// (showFailure(), showLoggedError()). The log keeps it for a bug report.
void Library::logShownError() const
{
    if (m_error) {
        qCWarning(storeLog).noquote()
            << QStringLiteral("Error shown: %1%2 (status: %3)")
                   .arg(*m_error, m_errorDetail ? u' ' + *m_errorDetail : QString(), m_status);
    }
}

void Library::setPaused(bool paused)
{
    showPaused(paused);
    if (m_services.preferences) {
        m_services.preferences->write(AppPreferences::paused, paused);
    }
}

void Library::showPaused(bool paused)
{
    if (assignIfChanged(m_paused, paused)) {
        emit pausedChanged();
    }
}

void Library::setStatus(const QString& status)
{
    if (m_showsUnflushed) {
        // Nothing a sync pass says outweighs that a power loss may undo the latest changes: its word waits
        // until the folder is flushed again.
        m_statusAfterUnflushed = status;
        return;
    }
    showStatus(status);
}

void Library::showStatus(const QString& status)
{
    if (assignIfChanged(m_status, status)) {
        emit statusChanged();
    }
}

void Library::showFolderFlushed()
{
    if (m_library->folderUnflushed() == m_showsUnflushed) {
        return;
    }
    m_showsUnflushed = !m_showsUnflushed;
    if (m_showsUnflushed) {
        m_statusAfterUnflushed = m_status;
        showStatus(StatusWords::unflushed);
    } else {
        showStatus(std::exchange(m_statusAfterUnflushed, QString()));
    }
}

void Library::setLastSyncError(std::optional<QString> error, const QString& cause)
{
    // A sync that keeps failing for the same reason is logged once, when it starts to: offline, a pass
    // every minute would otherwise say the same all day.
    if (assignIfChanged(m_lastSyncError, std::move(error))) {
        if (m_lastSyncError) {
            const QString because = cause.isEmpty() ? QString() : cause + QStringLiteral("; ");
            qCWarning(syncLog).noquote()
                << QStringLiteral("Sync pass failed: %1 (%2%3 waiting to be sent)")
                       .arg(*m_lastSyncError, because, countedNoun(pendingCount(), QStringLiteral("change")));
        } else {
            qCInfo(syncLog) << "Sync works again";
        }
        emit lastSyncErrorChanged();
    }
}

void Library::setPairing(std::optional<Pairing> pairing)
{
    if (samePairing(m_pairing, pairing)) {
        return;
    }
    m_pairing = std::move(pairing);
    emit pairingChanged();
}

// --- Projection -------------------------------------------------------------------------------------------

void Library::publish()
{
    emit publishing();

    const Snapshot& library = m_writer->snapshot();
    const LibraryWriter::Replacements replaced = m_writer->takeReplacements();
    const std::unique_ptr<PreparedLists> prepared = std::move(m_preparedLists);
    LibraryProjection::Changes lists;
    if (replaced.whole) {
        lists = prepared ? m_projection->adopt(library, std::move(prepared->lists))
                         : m_projection->rebuild(library);
    } else if (replaced.unknown.isEmpty()) {
        lists = m_projection->update(library, replaced.before, [this](const QString& id) {
            return LibraryProjection::Place{m_writer->findShared(id), m_writer->position(id)};
        });
    } else {
        // Ids whose earlier row is not known (the lists showed several records of the id, or its record was
        // changed by hand through the writer): their rows are found by their ids in the lists.
        QSet<QString> ids = replaced.unknown;
        for (auto it = replaced.before.cbegin(); it != replaced.before.cend(); ++it) {
            ids.insert(it.key());
        }
        lists = m_projection->update(library, ids);
    }
    if (lists.devices) {
        emit devicesChanged();
    }
    if (lists.items) {
        const RowChanges& rows = lists.itemRows;
        emit clipRowsChanged(rows.inserted, rows.removed, rows.changed);
        emit clipsChanged();
    }
    if (lists.categories) {
        emit categoriesChanged();
    }
    if (assignIfChanged(m_publishedLastSynced, library.lastSynced)) {
        emit lastSyncedChanged();
    }
    if (assignIfChanged(m_publishedPendingCount, pendingCount())) {
        emit pendingCountChanged();
    }
}

// --- The library in memory, to read ---------------------------------------------------------------------

const ClipList& Library::clips() const
{
    return m_projection->items();
}

const ClipList& Library::categories() const
{
    return m_projection->categories();
}

const ClipList& Library::devices() const
{
    return m_projection->devices();
}

int Library::pendingCount() const
{
    return int(m_writer->snapshot().pending.size());
}

const Snapshot& Library::snapshot() const
{
    return m_writer->snapshot();
}

const Clip* Library::find(const RecordId& id) const
{
    return m_writer->find(id);
}

SharedClip Library::findFirst(const RecordId& id, const std::function<bool(const Clip&)>& matches) const
{
    return m_writer->findFirst(id, matches);
}

// --- Derived values ---------------------------------------------------------------------------------------

QString Library::deviceName() const
{
    const QString chosen = readPreference(m_services.preferences.get(), AppPreferences::transferDeviceName);
    if (!chosen.isEmpty()) {
        return chosen;
    }
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Linux") : host;
}

double Library::now() const
{
    if (m_services.clock) {
        return m_services.clock->now().toMSecsSinceEpoch() / 1000.0;
    }
    return currentTime();
}

// --- Holds and the files beside the library ---------------------------------------------------------------

std::shared_ptr<void> Library::hold()
{
    ++m_holds;
    return std::shared_ptr<void>(nullptr, [library = QPointer<Library>(this)](void*) {
        if (library) {
            --library->m_holds;
        }
    });
}

Task<void> Library::writeSafetyCopy(Snapshot library) const
{
    const QString name = QStringLiteral("vault-before-repair-%1.enc")
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The job's copy of the library goes with the job, on its thread, before the caller resumes: the
    // caller's change then replaces records nobody else holds.
    return detached(Priority::UserInitiated, [library = std::move(library), diskKey = m_diskKey,
                                              path = QFileInfo(m_file).dir().filePath(name)] {
        const QString sealed = VaultCrypto::seal(encodeRecord(library), diskKey, QStringLiteral("local"));
        writeFileAtomically(path, sealed.toUtf8());
    });
}

int Library::removeRepairCopies(std::optional<QDateTime> writtenBefore) const
{
    const QDir folder = QFileInfo(m_file).dir();
    // Links are listed too: removing one removes the link, never what it points at.
    const QFileInfoList copies = folder.entryInfoList({QStringLiteral("vault-before-repair-*.enc")},
                                                      QDir::Files | QDir::Hidden | QDir::System);
    int kept = 0;
    for (const QFileInfo& copy : copies) {
        if (writtenBefore && copy.lastModified() >= *writtenBefore) {
            continue;
        }
        if (!QFile::remove(copy.filePath())) {
            ++kept;
        }
    }
    return kept;
}

} // namespace quorvel
