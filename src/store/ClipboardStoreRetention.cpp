// The retention step of the sync loop and the import of records sealed into the inbox folder.

#include "store/ClipboardStore.h"

#include "platform/UnicodeText.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace quorvel {

namespace {

Clip readInboxRecord(const QString& path, const QString& diskKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError::message(
            QStringLiteral("An inbox file could not be read: %1").arg(file.errorString()));
    }
    const QString sealed = textFromUtf8(file.readAll());
    return decodeRecord<Clip>(VaultCrypto::open(sealed, diskKey, QStringLiteral("inbox")));
}

} // namespace

void ClipboardStore::prune()
{
    // Age alone never removes an item: items leave by deletion or by the relay-space reclaim.
}

void ClipboardStore::importInbox()
{
    const QDir inbox(QFileInfo(m_file).dir().filePath(QStringLiteral("inbox")));
    if (!inbox.exists() || !inbox.isReadable()) {
        return;
    }
    const QStringList entries = inbox.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const auto known = [this](const QString& id) {
        return std::any_of(m_snapshot.clips.cbegin(), m_snapshot.clips.cend(),
                           [&](const Clip& record) { return record.id == id; });
    };
    for (const QString& name : entries) {
        const QString path = inbox.filePath(name);
        try {
            const Clip record = readInboxRecord(path, m_diskKey);
            if (!known(record.id)) {
                update(record); // a refused record keeps its file for a later import
            }
            QFile file(path);
            if (known(record.id) && !file.remove()) {
                throw AppError::message(QStringLiteral("An imported inbox file could not be deleted: %1")
                                            .arg(file.errorString()));
            }
        } catch (const std::exception& failure) {
            setError(errorSentence(failure));
        }
    }
}

} // namespace quorvel
