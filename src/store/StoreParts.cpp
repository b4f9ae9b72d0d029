#include "store/StoreParts.h"

namespace quorvel {

StoreParts::StoreParts(Services services, RelayTransport relay, VaultSession::Authenticator injected)
    : m_library(services), m_sync(m_library, std::move(relay)),
      m_vault(m_library, m_sync, std::move(injected), services.deviceAuthenticator,
              services.applicationState),
      m_backup(m_library, m_vault, m_sync),
      m_imageText(m_library, services.textRecognizer, services.powerState), m_edits(m_library, m_vault),
      m_intake(m_library, m_edits), m_notices(m_library, m_edits, m_vault)
{
    m_library.setVaultSession(m_vault);
    QObject::connect(&m_library, &Library::changeWritten, &m_sync, &SyncEngine::start);
    QObject::connect(&m_sync, &SyncEngine::pulled, &m_imageText, [this] {
        m_imageText.start();
        // A pull that went through has confirmed any Vault repair against the relay: its safety copies, full
        // copies of the library, must not keep deleted content on disk any longer. A copy that cannot be
        // removed now is tried again after the next pass.
        m_library.removeRepairCopies();
    });
    QObject::connect(&m_intake, &ClipIntake::imageCaptured, &m_imageText, &ImageTextPass::start);
    QObject::connect(&m_intake, &ClipIntake::credentialCaptured, &m_notices, &CredentialNotices::captured);
}

} // namespace quorvel
