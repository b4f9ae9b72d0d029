#pragma once

#include "runtime/UserFacingError.h"

#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// A failure of the secret store. The code names the cause (for the Secret Service: the QKeychain::Error
// value; 0 for a value that is not valid UTF-8) so that callers can put it into their own sentence.
// Neither the sentence nor the detail ever holds a secret value.
class SecretStoreError : public UserFacingError {
public:
    explicit SecretStoreError(int code, QString detail = {})
        : UserFacingError(QStringLiteral("The secret store failed (%1).").arg(code)), m_code(code),
          m_detail(std::move(detail))
    {
    }

    int code() const noexcept { return m_code; }
    // What the backend said, for diagnostics; may name the account, never the value.
    const QString& detail() const noexcept { return m_detail; }

private:
    int m_code;
    QString m_detail;
};

// Small secret values of one service, one value per account name. Implementations are safe to call from any
// thread and block until the store has answered.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value, possibly empty; nullopt only when the store positively reports that there is no such
    // entry. A store that cannot be reached, is locked or refuses access throws SecretStoreError.
    virtual std::optional<QString> read(const QString& account) = 0;

    // Creates or replaces the account's value; throws SecretStoreError and leaves the old value on failure.
    virtual void write(const QString& account, const QString& value) = 0;
};

} // namespace quorvel
