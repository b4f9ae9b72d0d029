#include "filecards/FileCardCache.h"

#include "records/AccountCrypto.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>

namespace quorvel {

namespace {

void throwFileError(const QString& what, const QFileDevice& file)
{
    throw AppError::message(what + QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
}

} // namespace

FileCardCache::FileCardCache(QString directory, std::optional<QString> key,
                             std::shared_ptr<SecretStore> secrets)
    : m_directory(std::move(directory)), m_suppliedKey(std::move(key)), m_secrets(std::move(secrets))
{
}

QString FileCardCache::path(const QString& owner) const
{
    const QByteArray digest = AccountCrypto::sha256(owner.toUtf8()).toHex().left(32);
    return QDir(m_directory)
        .filePath(QStringLiteral("mac-file-cards-") + QString::fromLatin1(digest) + QStringLiteral(".enc"));
}

QString FileCardCache::key() const
{
    if (m_suppliedKey) {
        return *m_suppliedKey;
    }
    const std::optional<QString> stored = SecureStorage(m_secrets).read(QStringLiteral("diskKey"));
    if (!stored) {
        throw AppError::message(QStringLiteral("Local encryption key is unavailable"));
    }
    return *stored;
}

QList<FileCard> FileCardCache::load(const QString& owner) const
{
    QFile file(path(owner));
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throwFileError(QStringLiteral("Saved file cards could not be read"), file);
    }
    const QString sealed = QString::fromUtf8(file.readAll());
    const QByteArray plain = VaultCrypto::open(sealed, key(), sealID);
    const JsonObjectReader envelope(parseJson(plain));
    const QString storedOwner = envelope.requiredString(QStringLiteral("owner"));
    QList<FileCard> cards = envelope.requiredList<FileCard>(QStringLiteral("cards"));
    if (storedOwner != owner) {
        return {};
    }
    for (FileCard& card : cards) {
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
    if (version <= m_latest) {
        return;
    }
    const QJsonObject envelope{{QStringLiteral("owner"), owner},
                               {QStringLiteral("cards"), toJsonArray(cards)}};
    const QString sealed = VaultCrypto::seal(encodeJson(envelope), key(), sealID);
    if (!QDir().mkpath(m_directory)) {
        throw AppError::message(QStringLiteral("File cards could not be saved locally."));
    }
    QSaveFile file(path(owner));
    if (!file.open(QIODevice::WriteOnly)) {
        throwFileError(QStringLiteral("File cards could not be saved locally."), file);
    }
    file.write(sealed.toUtf8());
    if (!file.commit()) {
        throwFileError(QStringLiteral("File cards could not be saved locally."), file);
    }
    m_latest = version;
}

} // namespace quorvel
