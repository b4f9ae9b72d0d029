/*
 * Reads and writes secret items through the store handed to the constructor and turns its
 * SecretStoreError into a sentence for the user. The public methods just start the coroutines
 * readItem and writeItem; nothing is cached here.
 */
#include "records/SecureStorage.h"

#include "runtime/AppError.h"

namespace quorvel {

SecureStorage::SecureStorage(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

QString SecureStorage::service()
{
    return QStringLiteral("com.quorvel.vault");
}

namespace {

// The shared pointer and account are taken by value so that the coroutine frame keeps them alive
// while suspended, even if the SecureStorage that started it is gone.
Task<std::optional<QString>> readItem(std::shared_ptr<SecretStore> store, QString account)
{
    if (!store) {
        throw AppError::message(QStringLiteral("Secret storage unavailable"));
    }
    try {
        co_return co_await store->read(std::move(account));
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Secret storage unavailable (%1)").arg(error.code()));
    }
}

Task<void> writeItem(std::shared_ptr<SecretStore> store, QString account, QString value)
{
    if (!store) {
        throw AppError::message(QStringLiteral("Cannot save to secret storage"));
    }
    try {
        // The await must sit inside the try, because the store's error surfaces when its task is
        // awaited.
        co_await store->write(std::move(account), std::move(value));
    } catch (const SecretStoreError& error) {
        throw AppError::message(QStringLiteral("Cannot save to secret storage (%1)").arg(error.code()));
    }
}

} // namespace

Task<std::optional<QString>> SecureStorage::read(QString account) const
{
    return readItem(m_store, std::move(account));
}

Task<void> SecureStorage::write(QString account, QString value) const
{
    return writeItem(m_store, std::move(account), std::move(value));
}

} // namespace quorvel
