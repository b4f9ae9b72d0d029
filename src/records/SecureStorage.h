#pragma once

#include "platform/SecretStore.h"

#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// The program's secret items (one item per account name under one service) over the secret store it is
// given, and the data folder that holds the sealed library and caches. Keeps no state beyond that store;
// callable from any thread.
class SecureStorage {
public:
    // Without a store (null) every read and write fails as an unavailable secret store would.
    explicit SecureStorage(std::shared_ptr<SecretStore> store);

    // "com.quorvel.vault", the service of every secret item.
    static QString service();

    // The item's value, possibly empty; nullopt when there is no such item. Any other failure throws
    // AppError "Secret storage unavailable (<code>)".
    std::optional<QString> read(const QString& account) const;

    // Creates or replaces the item; an empty value is how an item is cleared. A failure throws AppError
    // "Cannot save to secret storage (<code>)" and leaves the previous value in place.
    void write(const QString& account, const QString& value) const;

    // The data folder, ~/.local/share/Quorvel, computed afresh on each call; creating it is the writer's
    // job. Throws AppError when no data location can be formed.
    static QString directory();

private:
    std::shared_ptr<SecretStore> m_store;
};

} // namespace quorvel
