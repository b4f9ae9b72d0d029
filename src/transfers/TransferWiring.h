#pragma once

#include <QMetaObject>
#include <QString>

namespace quorvel {

class ClipboardStore;

// Makes account deletion withdraw every file transfer of the account first (FileTransferClient::revokeAll
// against the configured service). Call once at start-up.
void installTransferRevocation();

// Removes the upload journals in `directory` whenever `store` leaves its library: they hold file keys of a
// library this device no longer belongs to.
QMetaObject::Connection removeJournalsWhenUnpaired(ClipboardStore& store, QString directory);

} // namespace quorvel
