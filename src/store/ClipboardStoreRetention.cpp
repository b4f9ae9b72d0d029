// The retention step of the sync loop and the import of records sealed into the inbox folder.

#include "store/ClipboardStore.h"

#include "records/ClipboardLimits.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"
#include "store/InboxFolder.h"

#include <QFileInfo>
#include <algorithm>

namespace quorvel {

namespace {

// The longest sealed text of one record that the library could take: a record's JSON at its limit, sealed.
constexpr qint64 maxInboxFileBytes =
    4 * ((ClipboardLimits::recordBytes + VaultCrypto::overheadBytes + 2) / 3);

Clip readInboxRecord(const InboxFolder::Entry& entry, const QString& diskKey)
{
    const QString sealed = QString::fromUtf8(entry.read(maxInboxFileBytes));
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
    const auto known = [this](const QString& id) {
        return std::any_of(m_snapshot.clips.cbegin(), m_snapshot.clips.cend(),
                           [&](const Clip& record) { return record.id == id; });
    };
    for (const QString& name : inbox->names()) {
        try {
            // Read and deleted through the one open file, so that nothing else is removed in its place.
            const auto entry = inbox->openEntry(name);
            const Clip record = readInboxRecord(*entry, m_diskKey);
            if (!known(record.id)) {
                update(record); // a refused record keeps its file for a later import
            }
            if (known(record.id)) {
                entry->remove();
            }
        } catch (const std::exception& failure) {
            setError(errorSentence(failure));
        }
    }
}

} // namespace quorvel
