// The store as its callers see it: the published state and the operations of the parts, the start-up, and
// what the store holds itself (see ClipboardStoreRetention.cpp).

#include "store/ClipboardStore.h"

#include "store/ClipIntake.h"
#include "store/ImageTextPass.h"
#include "store/Library.h"
#include "store/LibraryBackup.h"
#include "store/LibraryEdits.h"
#include "store/LibraryTransaction.h"
#include "store/SyncEngine.h"
#include "store/SyncState.h"
#include "store/Unpairing.h"
#include "store/VaultSession.h"

namespace quorvel {

// Most functions here are one-line forwards: published state is read from the Library, and
// operations go to the intake, the sync engine, the notices or the backup, all reached through
// m_parts on each call. Nothing is cached, so a returned reference points at what the library or
// another part holds, and a part's Task is handed back for the caller to await. Only a few values
// are worked out here, from the published history and this device's ID. The two assertions stop
// the build when the limits this class publishes differ from those the sync engine uses.
static_assert(ClipboardStore::maxEventPageBytes == SyncEngine::maxEventPageBytes);
static_assert(ClipboardStore::maxWriteAnswerBytes == SyncEngine::maxWriteAnswerBytes);

ClipboardStore::ClipboardStore(StoreParts& parts, QObject* parent) : QObject(parent), m_parts(parts) {}

ClipboardStore::~ClipboardStore() = default;

Task<void> ClipboardStore::start()
{
    return m_parts.start();
}

// The method is const yet yields a Library that can be changed: m_parts is a reference, and
// constness of the facade does not reach the object behind it. edits() relies on the same rule.
Library& ClipboardStore::library() const
{
    return m_parts.library();
}

// --- Published state --------------------------------------------------------------------------------------

const ClipList& ClipboardStore::clips() const
{
    return library().clips();
}

const ClipList& ClipboardStore::categories() const
{
    return library().categories();
}

const ClipList& ClipboardStore::devices() const
{
    return library().devices();
}

const std::optional<Pairing>& ClipboardStore::pairing() const
{
    return library().pairing();
}

const QString& ClipboardStore::status() const
{
    return library().status();
}

const std::optional<QString>& ClipboardStore::error() const
{
    return library().error();
}

void ClipboardStore::setError(std::optional<QString> error)
{
    library().setError(std::move(error));
}

const std::optional<QString>& ClipboardStore::lastSyncError() const
{
    return library().lastSyncError();
}

bool ClipboardStore::paused() const
{
    return library().paused();
}

void ClipboardStore::setPaused(bool paused)
{
    library().setPaused(paused);
}

// Unlike paused(), which is the library's own setting, this is asked of the sync engine.
bool ClipboardStore::busy() const
{
    return m_parts.sync().busy();
}

// The hold is a shared_ptr, so every copy keeps it alive, and it is released when the last copy
// goes. A caller that drops the result at once holds nothing.
std::shared_ptr<void> ClipboardStore::holdCaptureAndSync()
{
    return library().hold();
}

std::optional<QString> ClipboardStore::unpairRefusal() const
{
    return unpairing::refusal(m_parts);
}

Task<void> ClipboardStore::disconnectRelay()
{
    return unpairing::unpair(&m_parts);
}

Task<void> ClipboardStore::unpairRegardless()
{
    return unpairing::unpairRegardless(&m_parts);
}

// --- Derived values ---------------------------------------------------------------------------------------

int ClipboardStore::pendingCount() const
{
    return library().pendingCount();
}

// Read from the snapshot, which already contains a change still being written, so it can be ahead
// of the published lists.
std::optional<double> ClipboardStore::lastSynced() const
{
    return snapshot().lastSynced;
}

const QString& ClipboardStore::deviceID() const
{
    return library().deviceID();
}

QString ClipboardStore::deviceName() const
{
    return library().deviceName();
}

bool ClipboardStore::storageReady() const
{
    return library().ready();
}

const QString& ClipboardStore::file() const
{
    return library().file();
}

const Snapshot& ClipboardStore::snapshot() const
{
    return library().snapshot();
}

qint64 ClipboardStore::usedBytes() const
{
    // Counts published history only, so categories, record fields other than text and image, and a
    // change still being written are left out. A text of 20 UTF-8 bytes with an image of 1,000
    // bytes adds 1,020. The list is walked on every call.
    qint64 total = 0;
    for (const Clip& item : clips()) {
        total += item.text.utf8Size();
        if (item.image()) {
            total += item.image()->size();
        }
    }
    return total;
}

QString ClipboardStore::syncState(const Clip& record) const
{
    // The qualified name is needed: inside this class a plain syncState would find the member and
    // hide the free function.
    return quorvel::syncState(library(), record);
}

bool ClipboardStore::isFromCurrentDevice(const Clip& record) const
{
    // A record without a device ID counts as this device's own. That test must come first, because
    // the comparison dereferences the ID.
    return !record.deviceID() || *record.deviceID() == deviceID();
}

// --- Operations of the parts -------------------------------------------------------------------------------

Task<bool> ClipboardStore::update(Clip record, std::optional<qint64> expectedSeq, bool allowVaultExit,
                                  std::optional<QString> vaultKeyOverride)
{
    // The lambda owns its copies of the record and the options, since the change may have to wait
    // for earlier ones and run after this call has returned. Its result tells the library whether
    // the record was accepted.
    return library().change([record = std::move(record), expectedSeq, allowVaultExit,
                             vaultKeyOverride = std::move(vaultKeyOverride)](LibraryTransaction& change) {
        return change.applyRecord(record, expectedSeq, allowVaultExit, vaultKeyOverride);
    });
}

// Unlike update(), which stores the record it is given, this can end as an edit of the newest item
// or as a Vault record instead of a new history item.
Task<bool> ClipboardStore::add(const QString& text, const std::optional<QByteArray>& image,
                               const QString& source, const std::optional<QString>& sourceBundleID,
                               bool pinned, const std::optional<QString>& categoryID)
{
    return m_parts.intake().add(text, image, source, sourceBundleID, pinned, categoryID);
}

LibraryEdits& ClipboardStore::edits() const
{
    return m_parts.edits();
}

Task<bool> ClipboardStore::sync(bool wait)
{
    return m_parts.sync().sync(wait);
}

Task<bool> ClipboardStore::connectRelay(Pairing pairing, bool create)
{
    return m_parts.sync().connectRelay(std::move(pairing), create);
}

Task<void> ClipboardStore::registerPush(QString token, QString platform)
{
    return m_parts.sync().registerPush(std::move(token), std::move(platform));
}

Task<void> ClipboardStore::indexImages()
{
    return m_parts.imageText().run();
}

const std::optional<ClipboardStore::CredentialNotice>& ClipboardStore::credentialNotice() const
{
    return m_parts.notices().notice();
}

void ClipboardStore::dismissCredentialNotice()
{
    m_parts.notices().dismiss();
}

Task<bool> ClipboardStore::undoCredentialRouting()
{
    return m_parts.notices().undoRouting();
}

QList<ClipboardStore::CredentialFinding> ClipboardStore::scanHistoryForCredentials() const
{
    return m_parts.notices().scanHistory();
}

// Takes IDs rather than findings, so the history may have changed between
// scanHistoryForCredentials() and this call.
Task<int> ClipboardStore::moveFlaggedToVault(const QStringList& ids)
{
    return m_parts.notices().moveFlaggedToVault(ids);
}

void ClipboardStore::setTimerSleep(Sleep sleep)
{
    m_parts.setTimerSleep(std::move(sleep));
}

Task<QByteArray> ClipboardStore::makeBackup(QString password)
{
    // An export locks the Vault again even when the sheet closes while it is open.
    return m_parts.owned(m_parts.backup().makeBackup(std::move(password)));
}

Task<int> ClipboardStore::restoreBackup(QByteArray bytes, QString password)
{
    // A restore finishes its write, its rollback or the Vault's lock even when the sheet closes meanwhile.
    return m_parts.owned(m_parts.backup().restoreBackup(std::move(bytes), std::move(password)));
}

} // namespace quorvel
