#include "app/CompositionRoot.h"

#include "account/LibraryOwner.h"
#include "account/UserAccount.h"
#include "app/FileCardWiring.h"
#include "store/ClipboardStore.h"

namespace quorvel {

namespace {

// The private download folder; empty when it cannot be made now, in which case each download tries again
// and reports the failure to the user who asked for it.
QString defaultDownloadRoot()
{
    try {
        return FileTransferClient::defaultDownloadRoot();
    } catch (const std::exception&) { // reported by the download that needs the folder
        return {};
    }
}

} // namespace

CompositionRoot::CompositionRoot(Services services) : CompositionRoot(std::move(services), Connections()) {}

CompositionRoot::CompositionRoot(Services services, Connections connections)
    : m_services(std::move(services)), m_transfers(TransferSetup::of(m_services))
{
    m_transfers.network = connections.network;
    m_transfers.downloadRoot =
        connections.downloadRoot.isEmpty() ? defaultDownloadRoot() : connections.downloadRoot;
    m_transferClients = m_transfers.factory();

    m_store = std::make_unique<ClipboardStore>(m_services, std::move(connections.relay));
    UserAccount::Environment account;
    account.transport = std::move(connections.auth);
    account.revokeTransfers = m_transfers.revoker();
    m_account = std::make_unique<UserAccount>(m_services, std::move(account));
    m_owner = std::make_unique<LibraryOwner>(*m_store, m_account.get());

    // Decrypted previews and copies an earlier run left behind; upload journals of a library left later.
    if (!m_transfers.downloadRoot.isEmpty()) {
        FileTransferClient::removeDownloadLeftovers(m_transfers.downloadRoot);
    }
    if (!m_transfers.journalDirectory.isEmpty()) {
        removeJournalsWhenUnpaired(*m_store, m_transfers.journalDirectory);
    }

    m_fileCards = FileCardWiring::make(*m_store, *m_account, m_services, m_transferClients);
}

CompositionRoot::~CompositionRoot() = default;

FileCardBinding CompositionRoot::fileCardBinding() const
{
    return FileCardWiring::binding(*m_store, *m_account);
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
