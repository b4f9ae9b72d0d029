#include "transfers/TransferWiring.h"

#include "account/TransferRevocation.h"
#include "store/ClipboardStore.h"
#include "transfers/FileTransferClient.h"

namespace quorvel {

void installTransferRevocation()
{
    setTransferRevoker([](QString access) { return FileTransferClient::revokeAll(std::move(access)); });
}

QMetaObject::Connection removeJournalsWhenUnpaired(ClipboardStore& store, QString directory)
{
    return QObject::connect(&store, &ClipboardStore::pairingChanged, &store, [&store, directory] {
        if (!store.pairing()) {
            FileTransferClient::removeJournals(directory);
        }
    });
}

} // namespace quorvel
