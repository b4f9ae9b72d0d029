#pragma once

#include "platform/SecretStore.h"

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// The three local stores of the program: small secret values (one item per account name under one
// service), the preferences store, and the data folder that holds the sealed library and caches.
// Keeps no state beyond the injected secret store; callable from any thread.
class SecureStorage {
public:
    // "com.quorvel.vault", the service of every secret item.
    static QString service();

    // The item's value, possibly empty; nullopt when there is no such item. Any other failure throws
    // AppError "Secret storage unavailable (<code>)".
    static std::optional<QString> read(const QString& account);

    // Creates or replaces the item; an empty value is how an item is cleared. A failure throws AppError
    // "Cannot save to secret storage (<code>)" and leaves the previous value in place.
    static void write(const QString& account, const QString& value);

    // The per-user preferences store.
    static std::unique_ptr<QSettings> defaults();

    // The data folder, ~/.local/share/Quorvel, computed afresh on each call; creating it is the writer's
    // job. Throws AppError when no data location can be formed.
    static QString directory();

    // Replaces the secret store (tests pass a MemorySecretStore); nullptr goes back to the system's store,
    // which is otherwise made on first use and shared by the whole process.
    static void setSecretStore(std::shared_ptr<SecretStore> store);
};

} // namespace quorvel
