#pragma once

#include "filecards/FileCard.h"
#include "platform/SecretStore.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// The sealed cache of the file cards: one file per owner (the signed-in account id, or "local"), named
// after a digest of the owner, so that switching accounts never overwrites another owner's cards. Each save
// carries a version and an older snapshot never replaces a newer one written by this cache.
//
// File work blocks: the store calls it off the main thread, one call at a time (see FileCards).
class FileCardCache {
public:
    // `key`: base64 of a 32-byte key; absent: the disk key from `secrets` (never created here; without a
    // store there is no disk key).
    explicit FileCardCache(QString directory, std::optional<QString> key = std::nullopt,
                           std::shared_ptr<SecretStore> secrets = nullptr);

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
    quint64 m_latest = 0;
};

} // namespace quorvel
