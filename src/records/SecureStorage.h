#pragma once

#include "platform/SecretStore.h"
#include "runtime/Task.h"

#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// The program's secret items (one item per account name under one service) over the secret store it is
// given. Keeps no state beyond that store.
// Reads and writes are awaited on the main thread; a store that does not answer in time fails them as an
// unavailable one does, so a timed-out read never looks like a missing item and a timed-out write never
// looks like a saved one.
class SecureStorage {
public:
    // Without a store (null) every read and write fails as an unavailable secret store would.
    explicit SecureStorage(std::shared_ptr<SecretStore> store);

    // "com.quorvel.vault", the service of every secret item.
    static QString service();

    // The item's value, possibly empty; nullopt when there is no such item. Any other failure throws
    // AppError "Secret storage unavailable (<code>)" (code -1: no answer in time).
    Task<std::optional<QString>> read(QString account) const;

    // Creates or replaces the item; an empty value is how an item is cleared; writing the value the store
    // knows the item holds sends nothing. A failure throws AppError "Cannot save to secret storage (<code>)"
    // and normally leaves the previous value in place; after code -1 (no answer in time) the item may hold
    // either value.
    Task<void> write(QString account, QString value) const;

private:
    std::shared_ptr<SecretStore> m_store;
};

} // namespace quorvel
