#pragma once

#include "filecards/FileCard.h"
#include "platform/SecretStore.h"
#include "runtime/Task.h"

#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

// The sealed cache of the file cards: one file per owner (the signed-in account id, or "local"), named
// after a digest of the owner, so that switching accounts never overwrites another owner's cards. Each save
// carries a version and an older snapshot never replaces a newer one written by this cache.
//
// File work blocks: the store calls it off the main thread, one call at a time (see FileCards), after it
// has awaited prepareKey() on the main thread.
class FileCardCache {
public:
    // `key`: base64 of a 32-byte key; absent: the disk key from `secrets` (never created here; without a
    // store there is no disk key).
    explicit FileCardCache(QString directory, std::optional<QString> key = std::nullopt,
                           std::shared_ptr<SecretStore> secrets = nullptr);

    // Makes the key ready for load() and save(): the supplied one, else the disk key read from the secret
    // store (main thread; awaited, since the keyring may first ask to be unlocked). Never throws: a failure
    // is what the next load() or save() reports, and the next call tries again.
    Task<void> prepareKey();

    // The owner's cards, newest first; busy cards come back paused. No file: an empty list. Throws the
    // read, key, opening and decoding errors and leaves the file untouched.
    QList<FileCard> load(const QString& owner) const;

    // Writes the snapshot when `version` is newer than every one written before; an older one is skipped
    // without error. A failure leaves the earlier file and `latest()` as they were.
    void save(const QList<FileCard>& cards, const QString& owner, quint64 version);

    quint64 latest() const { return m_latest; }
    // The owner's file: "mac-file-cards-" + the first 32 hex digits of SHA-256(owner) + ".enc".
    QString path(const QString& owner) const;

    static inline const QString sealID = QStringLiteral("mac-file-cards");
    static inline const QString pausedStatus = QStringLiteral("Paused. Retry resumes uploaded chunks.");

private:
    QString key() const;

    QString m_directory;
    std::optional<QString> m_suppliedKey;
    std::shared_ptr<SecretStore> m_secrets;
    // Set on the main thread by prepareKey(), read on the cache's thread.
    mutable std::mutex m_keyMutex;
    std::optional<QString> m_diskKey;
    std::exception_ptr m_keyFailure;
    quint64 m_latest = 0;
};

} // namespace quorvel
