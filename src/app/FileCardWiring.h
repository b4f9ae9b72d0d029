#pragma once

#include "filecards/FileCards.h"
#include "platform/Services.h"
#include "transfers/TransferWiring.h"

#include <memory>

namespace quorvel {

class ClipCopier;
class Library;
class LibraryOwner;
class UserAccount;

// The file cards of this program: bound to the library owner (the signed-in account and the store's
// pairing) and following it, their cache in the data folder, their transfer client reaching the service
// with the account's token.
struct FileCardWiring {
    // The program's file cards: their cache in the data folder of `services`, their clients from
    // `clients`. They copy nothing until copyThrough gives them the program's one clipboard writer, and ask
    // no file question until the program gives them a chooser over the window that shows them. The
    // library, the owner and the account must outlive them.
    static std::unique_ptr<FileCards> make(const Library& library, const LibraryOwner& owner,
                                           UserAccount& account, const Services& services,
                                           TransferClientFactory clients);
    // Sends the links and files that `cards` copy through `copier`. A sharing link carries the file's key:
    // it is concealed from clipboard histories but stays for pasting.
    static void copyThrough(FileCards& cards, ClipCopier& copier);
};

} // namespace quorvel
