#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace quorvel {

// The secret store on the desktop's Secret Service (gnome-keyring and its kin) through QtKeychain, with the
// insecure plain-file fallback off. Reads and writes block the calling thread, whichever it is, until the
// service answers or the time limit passes; the QtKeychain jobs themselves run on one helper thread with its
// own event loop, so no caller ever spins a nested event loop.
// Error codes are QKeychain::Error values; 0 means a stored value that is not valid UTF-8.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<QString> read(const QString& account) override;
    void write(const QString& account, const QString& value) override;

    const QString& service() const noexcept { return m_service; }

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace quorvel
