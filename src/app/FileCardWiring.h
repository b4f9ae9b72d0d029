#pragma once

#include "filecards/FileCards.h"
#include "platform/Services.h"
#include "transfers/TransferWiring.h"

#include <memory>

namespace quorvel {

class ClipboardStore;
class Pasteboard;
class UserAccount;

// The file cards of this program: bound to the signed-in account and the store's pairing, their cache in
// the data folder, their transfer client reaching the service with the account's token.
struct FileCardWiring {
    // The binding the store and the account stand for now.
    static FileCardBinding binding(const ClipboardStore& store, const UserAccount& account);
    // The program's file cards: their cache in the data folder of `services`, their clients from
    // `clients`; links they copy go to `pasteboard` with the marker that keeps the program's own poll from
    // taking them back.
    static std::unique_ptr<FileCards> make(ClipboardStore& store, UserAccount& account,
                                           const Services& services, TransferClientFactory clients,
                                           Pasteboard& pasteboard);
};

} // namespace quorvel
