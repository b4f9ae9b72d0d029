#pragma once

#include "account/AuthRequests.h"
#include "filecards/FileCards.h"
#include "platform/Services.h"
#include "settings/SettingsState.h"
#include "store/RelayAPI.h"
#include "store/StoreParts.h"
#include "transfers/TransferWiring.h"

#include <QNetworkAccessManager>
#include <QString>
#include <memory>

namespace quorvel {

class ClipboardStore;
class LibraryOwner;
class StoreParts;
class UserAccount;

// The program below its windows, built once from its services: the library store (its parts, StoreParts,
// made and owned here, each handed to the caller that uses it, and the facade ClipboardStore built over
// them for the sync loop), the account (which withdraws the account's
// file transfers before deleting it), the one transfer-client factory, the library owner the windows follow,
// the file cards, and the clean-ups of start-up and unpairing (decrypted downloads left by an earlier run go
// at once; upload journals go whenever the store leaves its library).
//
// main builds it from the system's services and hands it to Application, which adds the windows. It needs
// no widgets, so tests build it under QCoreApplication from doubles and check the program's wiring itself.
class CompositionRoot {
public:
    // What tests point elsewhere; left empty by the program.
    struct Connections {
        RelayTransport relay;                     // empty: the relay the pairing names
        AuthTransport auth;                       // empty: the project the account names, over `network`
        QNetworkAccessManager* network = nullptr; // the program's; null: one the root makes
        QString downloadRoot;                     // empty: the private "Quorvel-transfers" folder
    };

    // The file cards copy nothing until the program gives them its clipboard writer
    // (FileCardWiring::copyThrough), which lives with the windows.
    explicit CompositionRoot(Services services);
    CompositionRoot(Services services, Connections connections);
    ~CompositionRoot();
    CompositionRoot(const CompositionRoot&) = delete;
    CompositionRoot& operator=(const CompositionRoot&) = delete;

    const Services& services() const { return m_services; }
    // The library store: its parts, each handed to the caller that uses it.
    StoreParts& store() { return *m_store; }
    // The whole store under one name, built here over the parts (the sync loop's retention step).
    ClipboardStore& facade() { return *m_facade; }
    UserAccount& account() { return *m_account; }
    LibraryOwner& owner() { return *m_owner; }
    const TransferSetup& transfers() const { return m_transfers; }
    // Every transfer client of the program comes from here.
    const TransferClientFactory& transferClients() const { return m_transferClients; }
    FileCards& fileCards() { return *m_fileCards; }
    // The file cards' binding: their library owner's (the signed-in account and the pairing) as it is now.
    FileCardBinding fileCardBinding() const;
    // What the Settings window works on: this store and account, the program's preferences, the project
    // the account was made for, and the program's clipboard writer `copier`.
    SettingsState::Environment settingsEnvironment(ClipCopier* copier) const;

private:
    Services m_services;
    // The network manager of the account and the transfer service when the connections bring none.
    std::unique_ptr<QNetworkAccessManager> m_network;
    TransferSetup m_transfers;
    TransferClientFactory m_transferClients;
    std::unique_ptr<StoreParts> m_store;
    // Over m_store, so it goes first.
    std::unique_ptr<ClipboardStore> m_facade;
    std::unique_ptr<UserAccount> m_account;
    std::unique_ptr<LibraryOwner> m_owner;
    std::unique_ptr<FileCards> m_fileCards;
};

} // namespace quorvel
