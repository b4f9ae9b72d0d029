#include "records/SecureStorage.h"

#include "platform/Preferences.h"
#include "runtime/AppError.h"

#include <QDir>
#include <QStandardPaths>
#include <mutex>

namespace quorvel {

namespace {

std::mutex storeMutex;
std::shared_ptr<SecretStore> injectedStore;

std::shared_ptr<SecretStore> secretStore()
{
    std::lock_guard lock(storeMutex);
    if (!injectedStore) {
        injectedStore = makeSystemSecretStore(SecureStorage::service());
    }
    return injectedStore;
}

} // namespace

QString SecureStorage::service()
{
    return QStringLiteral("com.quorvel.vault");
}

std::optional<QString> SecureStorage::read(const QString& account)
{
    const auto store = secretStore();
    try {
        return store->read(account);
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Secret storage unavailable (%1)").arg(error.code()));
    }
}

void SecureStorage::write(const QString& account, const QString& value)
{
    const auto store = secretStore();
    try {
        store->write(account, value);
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Cannot save to secret storage (%1)").arg(error.code()));
    }
}

std::unique_ptr<QSettings> SecureStorage::defaults()
{
    return openPreferences();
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

void SecureStorage::setSecretStore(std::shared_ptr<SecretStore> store)
{
    std::lock_guard lock(storeMutex);
    injectedStore = std::move(store);
}

} // namespace quorvel
