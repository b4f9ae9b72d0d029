// The retention step of the sync loop and the import of records sealed into the inbox folder.

#include "store/ClipboardStore.h"

#include "platform/UnicodeText.h"
#include "records/ClipboardLimits.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "runtime/RuntimeLog.h"
#include "store/InboxFolder.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"
#include "store/StoreLog.h"

#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

// The longest sealed text of one record that the library could take: a record's JSON at its limit, sealed.
constexpr qint64 maxInboxFileBytes =
    4 * ((ClipboardLimits::recordBytes + VaultCrypto::overheadBytes + 2) / 3);

Clip readInboxRecord(const InboxFolder::Entry& entry, const QString& diskKey)
{
    const QString sealed = textFromUtf8(entry.read(maxInboxFileBytes));
    return decodeRecord<Clip>(VaultCrypto::open(sealed, diskKey, QStringLiteral("inbox")));
}

struct InboxArrival {
    std::unique_ptr<InboxFolder::Entry> entry;
    Clip record;
};

// Opens and reads the named entries; returns the sentence of the last one that could not be read.
std::optional<QString> readInboxGroup(const InboxFolder& inbox, const QStringList& names,
                                      const QString& diskKey, std::vector<InboxArrival>& arrivals)
{
    std::optional<QString> failure;
    for (const QString& name : names) {
        try {
            auto entry = inbox.openEntry(name);
            Clip record = readInboxRecord(*entry, diskKey);
            arrivals.push_back({std::move(entry), std::move(record)});
        } catch (const std::exception& error) {
            failure = loggedErrorSentence(storeLog, "Reading an inbox entry", error);
        }
    }
    return failure;
}

} // namespace

void ClipboardStore::prune()
{
    // Age alone never removes an item: items leave by deletion or by the relay-space reclaim.
}

Task<void> ClipboardStore::importInbox()
{
    return runInboxImport(QPointer<ClipboardStore>(this));
}

Task<void> ClipboardStore::runInboxImport(QPointer<ClipboardStore> store)
{
    const auto inbox = InboxFolder::open(QFileInfo(store->file()).absolutePath());
    if (!inbox) {
        co_return;
    }
    // Entries are taken in groups, each written once; a group holds its files open so that each is
    // deleted through the file that was read.
    constexpr qsizetype group = 64;
    const QStringList names = inbox->names();
    for (qsizetype first = 0; first < names.size() && store; first += group) {
        auto arrivals = std::make_shared<std::vector<InboxArrival>>();
        std::optional<QString> failure =
            readInboxGroup(*inbox, names.mid(first, group), store->library().diskKey(), *arrivals);
        const auto known = [store](const QString& id) { return store->library().find(id) != nullptr; };
        auto writing = store->library().change([arrivals, known](LibraryTransaction& change) {
            for (const InboxArrival& arrival : *arrivals) {
                if (!known(arrival.record.id)) {
                    change.applyRecord(arrival.record); // a refused record keeps its file for a later import
                }
            }
            return true;
        });
        const bool written = co_await std::move(writing);
        if (!store) {
            co_return;
        }
        if (written) {
            // Only once the records are on disk may their files go.
            for (const InboxArrival& arrival : *arrivals) {
                try {
                    if (known(arrival.record.id)) {
                        arrival.entry->remove();
                    }
                } catch (const std::exception& error) {
                    failure = loggedErrorSentence(storeLog, "Removing an imported inbox entry", error);
                }
            }
        }
        if (failure) {
            store->library().showLoggedError(*failure); // logged where it failed
        }
    }
}

} // namespace quorvel
