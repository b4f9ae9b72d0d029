#pragma once

#include "platform/SecretStore.h"

#include <chrono>

namespace quorvel {

// The secret store on the desktop's Secret Service (gnome-keyring and its kin) through QtKeychain, with the
// insecure plain-file fallback off. Every call is one QtKeychain job on the main thread, awaited through its
// finished signal: the event loop keeps turning while the service answers (for example while the keyring
// shows its unlock prompt), and a call that runs past the time limit fails with SecretStoreError::noAnswer.
// Error codes are QKeychain::Error values; 0 means a stored value that is not valid UTF-8.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service, std::chrono::milliseconds timeout = defaultTimeout);

    const QString& service() const noexcept { return m_service; }

protected:
    Task<std::optional<QString>> readEntry(QString account) override;
    Task<void> writeEntry(QString account, QString value) override;

private:
    QString m_service;
};

} // namespace quorvel
