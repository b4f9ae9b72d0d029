/*
 * Keeps the cards of each owner in one sealed JSON file. prepareKey() has to be awaited first, as
 * it fetches the disk key asynchronously; load() and save() are then plain blocking work that
 * picks the key up through key(). The mutex guards the key state between those two sides, while
 * m_latest has no lock and relies on the calls running one at a time.
 */
#include "filecards/FileCardCache.h"

#include "platform/PrivateFiles.h"
#include "records/AccountCrypto.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QJsonArray>

namespace quorvel {

namespace {

// The largest cache file read or written: far more cards than the transfer service keeps.
constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

} // namespace

FileCardCache::FileCardCache(QString directory, std::optional<QString> key,
                             std::shared_ptr<SecretStore> secrets)
    : m_directory(std::move(directory)), m_suppliedKey(std::move(key)), m_secrets(std::move(secrets))
{
}

QString FileCardCache::path(const QString& owner) const
{
    // Hashing also turns the owner into plain hex digits, so a slash in an account id cannot alter
    // the path.
    const QByteArray digest = AccountCrypto::sha256(owner.toUtf8()).toHex().left(32);
    return QDir(m_directory)
        .filePath(QStringLiteral("mac-file-cards-") + QString::fromLatin1(digest) + QStringLiteral(".enc"));
}

Task<void> FileCardCache::prepareKey()
{
    if (m_suppliedKey) {
        co_return;
    }
    {
        const std::lock_guard lock(m_keyMutex);
        if (m_diskKey) {
            co_return; // the disk key never changes once made
        }
    }
    // The lock is released before this point: the coroutine may suspend in the read, and a mutex
    // held meanwhile would block key().
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await SecureStorage(m_secrets).read(QStringLiteral("diskKey"));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    const std::lock_guard lock(m_keyMutex);
    // The failure is kept rather than thrown, so it surfaces from key() inside load() or save(),
    // where their callers handle errors. A later read that succeeds clears it.
    m_keyFailure = failure;
    // An empty stored value counts as no key and is not remembered, so the next call asks the
    // store again.
    if (stored && !stored->isEmpty()) {
        m_diskKey = stored;
    }
}

QString FileCardCache::key() const
{
    if (m_suppliedKey) {
        return *m_suppliedKey;
    }
    const std::lock_guard lock(m_keyMutex);
    // A key in hand wins over a recorded failure: of two overlapping reads one may succeed and the
    // other fail.
    if (m_diskKey) {
        return *m_diskKey;
    }
    if (m_keyFailure) {
        std::rethrow_exception(m_keyFailure);
    }
    throw AppError::message(QStringLiteral("Local encryption key is unavailable"));
}

QList<FileCard> FileCardCache::load(const QString& owner) const
{
    // The data folder's rules: no link followed, no pipe waited on, nothing read beyond the bound.
    const std::optional<QByteArray> bytes = readRegularFile(path(owner), maxFileBytes);
    if (!bytes) {
        return {};
    }
    const QString sealed = QString::fromUtf8(*bytes);
    const QByteArray plain = VaultCrypto::open(sealed, key(), sealID);
    const JsonObjectReader envelope(parseJson(plain));
    const QString storedOwner = envelope.requiredString(QStringLiteral("owner"));
    QList<FileCard> cards = envelope.requiredList<FileCard>(QStringLiteral("cards"));
    // The file name is not sealed but this owner is, so a file moved to another owner's name shows
    // no cards there.
    if (storedOwner != owner) {
        return {};
    }
    for (FileCard& card : cards) {
        // A card stored as busy was saved while its task ran; no task stands behind it after
        // loading, so it must not come back as busy.
        if (card.busy) {
            card.busy = false;
            card.status = pausedStatus;
        } else if (card.status == QStringLiteral("Synced · encrypted") && card.transfer) {
            card.status = card.transfer->deliverySummary();
        }
    }
    return cards;
}

void FileCardCache::save(const QList<FileCard>& cards, const QString& owner, quint64 version)
{
    // An equal version is skipped too: with 5 written, 4 and 5 return here and 6 goes on. As
    // m_latest starts at 0, the first version must be at least 1.
    if (version <= m_latest) {
        return;
    }
    const QJsonObject envelope{{QStringLiteral("owner"), owner},
                               {QStringLiteral("cards"), toJsonArray(cards)}};
    const QString sealed = VaultCrypto::seal(encodeJson(envelope), key(), sealID);
    const QByteArray bytes = sealed.toUtf8();
    // Measured on the sealed text against the same bound as load(), and before the disk is
    // touched, so no file is written that could not be read back.
    if (bytes.size() > maxFileBytes) {
        throw AppError::message(QStringLiteral("File cards could not be saved locally: there are too many."));
    }
    // 0600 in a 0700 folder; a link in the file's place is replaced, never written through.
    ensurePrivateFolder(m_directory);
    writeFileAtomically(path(owner), bytes);
    // Set only after the write went through, so a failed save can be tried again under the same
    // version.
    m_latest = version;
}

} // namespace quorvel
