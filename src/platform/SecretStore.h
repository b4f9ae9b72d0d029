#pragma once

#include "runtime/Task.h"
#include "runtime/UserFacingError.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace quorvel {

// A failure of the secret store. The code names the cause (for the Secret Service: the QKeychain::Error
// value; 0 for a value that is not valid UTF-8; noAnswer when the store did not answer in time) so that
// callers can put it into their own sentence. Neither the sentence nor the detail ever holds a secret value.
class SecretStoreError : public UserFacingError {
public:
    // The store did not answer within its time limit: whether a write was applied is unknown.
    static constexpr int noAnswer = -1;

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

// Small secret values of one service, one value per account name. Every call is awaited on the main thread
// and never blocks it: a store that asks the user to unlock it simply answers later. Each call is bounded by
// the store's time limit; a call that runs past it fails with SecretStoreError::noAnswer, which means
// "unknown" (never "not found", never a success).
//
// The store remembers what this process last read or wrote for each account, so that writing the value an
// account already holds sends nothing. A write that failed or ran out of time forgets that account's value.
class SecretStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(30);

    explicit SecretStore(std::chrono::milliseconds timeout = defaultTimeout);
    virtual ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The stored value, possibly empty; nullopt only when the store positively reports that there is no such
    // entry. A store that cannot be reached, is locked, refuses access or does not answer in time throws
    // SecretStoreError.
    Task<std::optional<QString>> read(QString account);

    // Creates or replaces the account's value; throws SecretStoreError on failure, when the old value is
    // normally left in place (after noAnswer it may or may not have been replaced).
    Task<void> write(QString account, QString value);

    std::chrono::milliseconds timeout() const noexcept { return m_timeout; }
    void setTimeout(std::chrono::milliseconds timeout) noexcept { m_timeout = timeout; }

    struct Memory;

protected:
    // The backend's own calls, unbounded; they may be abandoned at any suspension once the time is up.
    virtual Task<std::optional<QString>> readEntry(QString account) = 0;
    virtual Task<void> writeEntry(QString account, QString value) = 0;

private:
    std::shared_ptr<Memory> m_memory;
    std::chrono::milliseconds m_timeout;
};

} // namespace quorvel
