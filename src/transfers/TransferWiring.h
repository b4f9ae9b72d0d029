#pragma once

#include "account/TransferRevocation.h"
#include "platform/Services.h"
#include "transfers/FileTransferClient.h"
#include "transfers/TransferServiceConfiguration.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

class Library;

// Makes a transfer client from the owner's part of its options (library key, access, device); the factory
// fills in the rest. Every transfer client of the program comes from the one the composition root builds.
using TransferClientFactory = std::function<std::shared_ptr<FileTransferClient>(FileTransferClient::Options)>;

// What every transfer client of the program shares: the service, the local folders, the clock, the
// preferences and the PDF reader. The composition root builds one (of()) and hands out its factory and
// revocation; tests build theirs against a fake service.
struct TransferSetup {
    TransferServiceConfiguration service = TransferServiceConfiguration::builtIn();
    // Empty: journals live only in memory.
    QString journalDirectory;
    // Empty: the client's default private folder ("Quorvel-transfers").
    QString downloadRoot;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Preferences> preferences;
    PdfReader pdfReader;
    // The manager every client and the revocation send through; null: there is no network, and clients
    // refuse every request (the composition root always gives one).
    QNetworkAccessManager* network = nullptr;

    // The program's: the service its preferences name, journals in its data folder, its clock, preferences
    // and PDF reader; downloads in the private "Quorvel-transfers" folder.
    static TransferSetup of(const Services& services);

    // Fills every member of the options that the caller left empty from this setup.
    TransferClientFactory factory() const;
    // Account deletion's revocation: FileTransferClient::revokeAll at this setup's service.
    TransferRevoker revoker() const;
};

// Removes the upload journals in `directory` whenever `library` loses its pairing: they hold file keys of a
// library this device no longer belongs to.
QMetaObject::Connection removeJournalsWhenUnpaired(Library& library, QString directory);

} // namespace quorvel
