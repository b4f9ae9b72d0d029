#include "app/CompositionRoot.h"

#include "account/LibraryOwner.h"
#include "account/UserAccount.h"
#include "app/FileCardWiring.h"
#include "runtime/Network.h"
#include "store/ClipboardStore.h"
#include "store/Library.h"

namespace quorvel {

CompositionRoot::CompositionRoot(Services services) : CompositionRoot(std::move(services), Connections()) {}

CompositionRoot::CompositionRoot(Services services, Connections connections)
    : m_services(std::move(services)), m_transfers(TransferSetup::of(m_services))
{
    if (!connections.network) {
        m_network = makeNetworkManager();
    }
    m_transfers.network = connections.network ? connections.network : m_network.get();
    if (!connections.downloadRoot.isEmpty()) {
        m_transfers.downloadRoot = connections.downloadRoot;
    }
    m_transferClients = m_transfers.factory();

    // The store's parts (its library, sync engine, Vault session, backups, image texts, edits, intake and
    // credential notices) are built here, and the facade over them; each caller below is handed the part it
    // uses.
    m_store = std::make_unique<StoreParts>(m_services, std::move(connections.relay));
    m_facade = std::make_unique<ClipboardStore>(*m_store);
    UserAccount::Environment account;
    account.transport =
        connections.auth ? std::move(connections.auth) : AuthRequests::over(*m_transfers.network);
    account.revokeTransfers = m_transfers.revoker();
    m_account = std::make_unique<UserAccount>(m_services, std::move(account));
    m_owner = std::make_unique<LibraryOwner>(m_store->library(), m_account.get());

    // Decrypted previews and copies an earlier run left behind; upload journals of a library left later.
    if (!m_transfers.downloadRoot.isEmpty()) {
        FileTransferClient::removeDownloadLeftovers(m_transfers.downloadRoot);
    }
    if (!m_transfers.journalDirectory.isEmpty()) {
        removeJournalsWhenUnpaired(m_store->library(), m_transfers.journalDirectory);
    }

    m_fileCards =
        FileCardWiring::make(m_store->library(), *m_owner, *m_account, m_services, m_transferClients);
}

CompositionRoot::~CompositionRoot() = default;

FileCardBinding CompositionRoot::fileCardBinding() const
{
    return m_fileCards->binding();
}

SettingsState::Environment CompositionRoot::settingsEnvironment(ClipCopier* copier) const
{
    SettingsState::Environment environment;
    environment.store = m_store.get();
    environment.account = m_account.get();
    environment.copier = copier;
    environment.preferences = m_services.preferences;
    // The project the account was made for, so that the form and the account agree.
    environment.project = m_account->project();
    return environment;
}

} // namespace quorvel
