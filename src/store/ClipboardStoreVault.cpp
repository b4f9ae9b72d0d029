// The Vault as the store's callers see it: the session's published state and operations, and an item's
// readable form.

#include "store/ClipboardStore.h"

#include "store/Library.h"
#include "store/ReadableClip.h"
#include "store/VaultSession.h"

namespace quorvel {

// --- Session ----------------------------------------------------------------------------------------------

const ClipList& ClipboardStore::vaultClips() const
{
    // Handed on by reference, with no copy made here: a caller that needs the list as it stands
    // now must take its own copy.
    return m_parts.vault().clips();
}

bool ClipboardStore::vaultUnlocked() const
{
    return m_parts.vault().unlocked();
}

bool ClipboardStore::vaultAuthenticating() const
{
    return m_parts.vault().authenticating();
}

const ClipList& ClipboardStore::damagedVaultRecords() const
{
    return m_parts.vault().damagedRecords();
}

qint64 ClipboardStore::vaultGeneration() const
{
    return m_parts.vault().generation();
}

Task<bool> ClipboardStore::unlockVault()
{
    // Not a coroutine: the session's own task goes straight to the caller, so no frame of this
    // method waits on it.
    return m_parts.vault().unlock();
}

// Both unpairing paths call this before they clear the stored pairing, and forgetPairing does so
// while storage is not ready, so locking must not come to depend on an open library.
void ClipboardStore::lockVault()
{
    m_parts.vault().lock();
}

void ClipboardStore::vaultSceneChanged(ScenePhase phase)
{
    m_parts.vault().sceneChanged(phase);
}

Task<bool> ClipboardStore::awaitVaultForeground(std::chrono::milliseconds limit)
{
    return m_parts.vault().awaitForeground(limit);
}

void ClipboardStore::setPresentAuthenticatedVault(PresentAuthenticatedVault hook)
{
    m_parts.vault().setPresentAuthenticated(std::move(hook));
}

void ClipboardStore::setVaultAutoLockInterval(std::chrono::milliseconds interval)
{
    m_parts.vault().setAutoLockInterval(interval);
}

std::optional<Clip> ClipboardStore::readableClip(const Clip& item) const
{
    // The namespace is needed: inside this method the bare name finds the one-argument member,
    // which hides the free function.
    return quorvel::readableClip(library(), m_parts.vault(), item);
}

} // namespace quorvel
