/*
 * Gathers what transfer clients share into one setup and turns it into functions that create
 * clients or revoke transfers. The setup is first filled from the program's services, then
 * factory() and revoker() copy what they need out of it. Because they copy, the network manager,
 * which of() does not set, has to be assigned before either is called. A separate connection
 * removes journals when the library loses its pairing.
 */
#include "transfers/TransferWiring.h"

#include "store/Library.h"

#include <QPointer>

namespace quorvel {

TransferSetup TransferSetup::of(const Services& services)
{
    TransferSetup setup;
    setup.service = TransferServiceConfiguration::fromPreferences(services.preferences.get());
    if (!services.dataFolder.isEmpty()) {
        setup.journalDirectory = FileTransferClient::journalDirectoryIn(services.dataFolder);
    }
    try {
        // A failure here must not stop the setup, since the rest of it does not depend on the
        // download folder.
        setup.downloadRoot = FileTransferClient::defaultDownloadRoot();
    } catch (const std::exception&) { // left empty: each download tries again and reports the failure
    }
    setup.clock = services.clock;
    setup.preferences = services.preferences;
    setup.pdfReader = services.pdfReader;
    return setup;
}

TransferClientFactory TransferSetup::factory() const
{
    // The function owns a copy of the setup and can outlive it; later changes to the setup do not
    // reach it. The QPointer turns null if the manager is destroyed, where the copied raw pointer
    // would dangle.
    return [setup = *this,
            network = QPointer<QNetworkAccessManager>(network)](FileTransferClient::Options options) {
        // Here and below, a value the caller has set wins over the setup.
        if (!options.webBase) {
            options.webBase = setup.service.webBase;
        }
        if (!options.journalDirectory && !setup.journalDirectory.isEmpty()) {
            options.journalDirectory = setup.journalDirectory;
        }
        if (!options.downloadRoot && !setup.downloadRoot.isEmpty()) {
            options.downloadRoot = setup.downloadRoot;
        }
        if (!options.clock) {
            options.clock = setup.clock;
        }
        if (!options.preferences) {
            options.preferences = setup.preferences;
        }
        if (!options.pdfReader) {
            options.pdfReader = setup.pdfReader;
        }
        if (!options.network) {
            options.network = network.data();
        }
        return FileTransferClient::create(std::move(options));
    };
}

TransferRevoker TransferSetup::revoker() const
{
    return [base = service.webBase, network = QPointer<QNetworkAccessManager>(network)](QString access) {
        return FileTransferClient::revokeAll(std::move(access), base, network.data());
    };
}

QMetaObject::Connection removeJournalsWhenUnpaired(Library& library, QString directory)
{
    // The library is also the context object, so the connection ends with it and the captured
    // reference stays valid. A change that leaves a pairing in place removes nothing.
    return QObject::connect(&library, &Library::pairingChanged, &library, [&library, directory] {
        if (!library.pairing()) {
            FileTransferClient::removeJournals(directory);
        }
    });
}

} // namespace quorvel
