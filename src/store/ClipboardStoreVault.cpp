// The store's side of the Vault: what the session asks of the library, the session's published state, the
// sealed safety copies of a repair, and moving items into and out of the Vault.

#include "store/ClipboardStoreCore.h"

#include "platform/PrivateFiles.h"
#include "records/LockedClipCrypto.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Detached.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>

namespace quorvel {

std::unique_ptr<VaultSession> ClipboardStore::makeVaultSession(VaultAuthenticator authenticator)
{
    m_vaultLibrary = std::make_unique<VaultLibrary>(*this);
    auto session =
        std::make_unique<VaultSession>(m_writer, *m_vaultLibrary, std::move(authenticator),
                                       m_services.deviceAuthenticator, m_services.applicationState);
    // Forwarded as they come, so that the store's signals keep the session's order.
    connect(session.get(), &VaultSession::unlockedChanged, this, &ClipboardStore::vaultUnlockedChanged);
    connect(session.get(), &VaultSession::authenticatingChanged, this,
            &ClipboardStore::vaultAuthenticatingChanged);
    connect(session.get(), &VaultSession::clipsChanged, this, &ClipboardStore::vaultClipsChanged);
    connect(session.get(), &VaultSession::damagedRecordsChanged, this,
            &ClipboardStore::damagedVaultRecordsChanged);
    return session;
}

// --- Session
// ------------------------------------------------------------------------------------------------

const ClipList& ClipboardStore::vaultClips() const
{
    return m_vault->clips();
}

bool ClipboardStore::vaultUnlocked() const
{
    return m_vault->unlocked();
}

bool ClipboardStore::vaultAuthenticating() const
{
    return m_vault->authenticating();
}

const ClipList& ClipboardStore::damagedVaultRecords() const
{
    return m_vault->damagedRecords();
}

qint64 ClipboardStore::vaultGeneration() const
{
    return m_vault->generation();
}

Task<bool> ClipboardStore::unlockVault()
{
    return m_vault->unlock();
}

void ClipboardStore::lockVault()
{
    m_vault->lock();
}

void ClipboardStore::vaultSceneChanged(ScenePhase phase)
{
    m_vault->sceneChanged(phase);
}

Task<bool> ClipboardStore::awaitVaultForeground(std::chrono::milliseconds limit)
{
    return m_vault->awaitForeground(limit);
}

void ClipboardStore::setPresentAuthenticatedVault(PresentAuthenticatedVault hook)
{
    m_vault->setPresentAuthenticated(std::move(hook));
}

void ClipboardStore::setVaultAutoLockInterval(std::chrono::milliseconds interval)
{
    m_vault->setAutoLockInterval(interval);
}

// --- Repair copies
// ------------------------------------------------------------------------------------------

Task<void> ClipboardStore::writeRepairCopy(Snapshot library) const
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

// --- Moving items -----------------------------------------------------------------------------------------

Task<bool> ClipboardStore::moveToVault(const Clip& item)
{
    return updateInOneWrite([this, item] { return applyMoveToVault(item); });
}

bool ClipboardStore::applyMoveToVault(const Clip& item)
{
    if (!vaultUnlocked() || !m_vault->key()) {
        setError(QStringLiteral("Unlock Vault before moving an item."));
        return false;
    }
    const SharedClip stored =
        m_writer.findFirst(item.id, [](const Clip& record) { return !record.deleted && !record.recordType; });
    if (!stored) {
        return false; // nothing to move: the item is gone, or is no history item
    }
    Clip plain = *stored;
    plain.categoryID.reset();
    plain.pinned = true;
    plain.modified = now();
    Clip sealed;
    try {
        sealed = LockedClipCrypto::seal(plain, *m_vault->key());
    } catch (const std::exception&) { // the fixed sentence below says it all
        setError(QStringLiteral("Could not encrypt this item for Vault."));
        return false;
    }
    return applyRecord(sealed);
}

Task<bool> ClipboardStore::moveOutOfVault(const Clip& item, const std::optional<QString>& categoryID)
{
    return updateInOneWrite([this, item, categoryID] { return applyMoveOutOfVault(item, categoryID); });
}

bool ClipboardStore::applyMoveOutOfVault(const Clip& item, const std::optional<QString>& categoryID)
{
    if (!vaultUnlocked()) {
        setError(QStringLiteral("Unlock Vault before moving an item out."));
        return false;
    }
    const auto opened = std::find_if(vaultClips().cbegin(), vaultClips().cend(),
                                     [&](const Clip& candidate) { return candidate.id == item.id; });
    if (opened == vaultClips().cend()) {
        return false; // no longer an open Vault item
    }
    if (categoryID && std::none_of(m_categories.cbegin(), m_categories.cend(),
                                   [&](const Clip& category) { return category.id == *categoryID; })) {
        setError(QStringLiteral("This category no longer exists."));
        return false;
    }
    Clip plain = *opened;
    plain.recordType.reset();
    plain.categoryID = categoryID;
    plain.modified = now();
    return applyRecord(plain, std::nullopt, true);
}

std::optional<Clip> ClipboardStore::readableClip(const Clip& item) const
{
    const SharedClip stored = m_writer.findFirst(item.id, [](const Clip& record) { return !record.deleted; });
    if (!stored) {
        return std::nullopt;
    }
    if (!stored->isVault()) {
        return *stored;
    }
    if (!vaultUnlocked()) {
        return std::nullopt;
    }
    const auto opened = std::find_if(vaultClips().cbegin(), vaultClips().cend(),
                                     [&](const Clip& candidate) { return candidate.id == item.id; });
    return opened == vaultClips().cend() ? std::nullopt : std::optional<Clip>(*opened);
}

} // namespace quorvel
