#include "records/SecureStorage.h"

#include "runtime/AppError.h"

#include <QDir>
#include <QStandardPaths>

namespace quorvel {

SecureStorage::SecureStorage(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

QString SecureStorage::service()
{
    return QStringLiteral("com.quorvel.vault");
}

std::optional<QString> SecureStorage::read(const QString& account) const
{
    if (!m_store) {
        throw AppError::message(QStringLiteral("Secret storage unavailable"));
    }
    try {
        return m_store->read(account);
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Secret storage unavailable (%1)").arg(error.code()));
    }
}

void SecureStorage::write(const QString& account, const QString& value) const
{
    if (!m_store) {
        throw AppError::message(QStringLiteral("Cannot save to secret storage"));
    }
    try {
        m_store->write(account, value);
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Cannot save to secret storage (%1)").arg(error.code()));
    }
}

QString SecureStorage::directory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        throw AppError::message(
            QStringLiteral("Cannot find the folder for Quorvel's data. Check that your home folder is set."));
    }
    return QDir(base).filePath(QStringLiteral("Quorvel"));
}

} // namespace quorvel
