#pragma once

#include "platform/Services.h"
#include "store/ClipIntake.h"
#include "store/CredentialNotices.h"
#include "store/ImageTextPass.h"
#include "store/Library.h"
#include "store/LibraryBackup.h"
#include "store/LibraryEdits.h"
#include "store/RelayTransport.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"

namespace quorvel {

// The store built from its parts: the library, and beside it the sync engine, the Vault session, backups,
// the image-text pass, the edits, the capture intake and the credential notices, each given the library and
// only the neighbours it needs, and wired here: a written change starts a sync pass, a pass that pulled
// starts the image pass and removes confirmed repair copies, a captured image starts the image pass, and the
// library seals Vault records with the session's key. ClipboardStore is the facade over them. Main thread
// only.
class StoreParts {
public:
    // `injected`, when given, stands in for the device-owner check of every unlock.
    StoreParts(Services services, RelayTransport relay, VaultSession::Authenticator injected = {});
    StoreParts(const StoreParts&) = delete;
    StoreParts& operator=(const StoreParts&) = delete;

    Library& library() { return m_library; }
    const Library& library() const { return m_library; }
    SyncEngine& sync() { return m_sync; }
    const SyncEngine& sync() const { return m_sync; }
    VaultSession& vault() { return m_vault; }
    const VaultSession& vault() const { return m_vault; }
    LibraryBackup& backup() { return m_backup; }
    ImageTextPass& imageText() { return m_imageText; }
    LibraryEdits& edits() { return m_edits; }
    ClipIntake& intake() { return m_intake; }
    CredentialNotices& notices() { return m_notices; }
    const CredentialNotices& notices() const { return m_notices; }

private:
    // First, so that it goes last: every part holds it. The parts go in the reverse of this order.
    Library m_library;
    SyncEngine m_sync;
    VaultSession m_vault;
    LibraryBackup m_backup;
    ImageTextPass m_imageText;
    LibraryEdits m_edits;
    ClipIntake m_intake;
    CredentialNotices m_notices;
};

} // namespace quorvel
