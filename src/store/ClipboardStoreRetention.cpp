// The retention step of the sync loop and the import of records sealed into the inbox folder.

#include "store/ClipboardStore.h"

#include "platform/UnicodeText.h"
#include "records/ClipboardLimits.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/InboxFolder.h"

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

} // namespace

void ClipboardStore::prune()
{
    // Age alone never removes an item: items leave by deletion or by the relay-space reclaim.
}

void ClipboardStore::importInbox()
{
    const auto inbox = InboxFolder::open(QFileInfo(m_file).absolutePath());
    if (!inbox) {
        return;
    }
    // Entries are taken in groups, each written once; a group holds its files open so that each is
    // deleted through the file that was read.
    constexpr qsizetype group = 64;
    const QStringList& names = inbox->names();
    for (qsizetype first = 0; first < names.size(); first += group) {
        importInboxGroup(*inbox, names.mid(first, group));
    }
}

void ClipboardStore::importInboxGroup(const InboxFolder& inbox, const QStringList& names)
{
    struct Arrival {
        std::unique_ptr<InboxFolder::Entry> entry;
        Clip record;
    };
    std::vector<Arrival> arrivals;
    std::optional<QString> failure;
    for (const QString& name : names) {
        try {
            auto entry = inbox.openEntry(name);
            Clip record = readInboxRecord(*entry, m_diskKey);
            arrivals.push_back({std::move(entry), std::move(record)});
        } catch (const std::exception& error) {
            failure = errorSentence(error);
        }
    }
    const auto known = [this](const QString& id) {
        return std::any_of(m_snapshot.clips.cbegin(), m_snapshot.clips.cend(),
                           [&](const Clip& record) { return record.id == id; });
    };
    const bool written = updateInOneWrite([&] {
        for (const Arrival& arrival : arrivals) {
            if (!known(arrival.record.id)) {
                update(arrival.record); // a refused record keeps its file for a later import
            }
        }
    });
    if (written) {
        // Only once the records are on disk may their files go.
        for (const Arrival& arrival : arrivals) {
            try {
                if (known(arrival.record.id)) {
                    arrival.entry->remove();
                }
            } catch (const std::exception& error) {
                failure = errorSentence(error);
            }
        }
    }
    if (failure) {
        setError(failure);
    }
}

} // namespace quorvel
