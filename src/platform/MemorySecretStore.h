#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <mutex>

namespace quorvel {

// An in-memory secret store for tests: a map guarded by a mutex, which can be told to fail like an
// unavailable secret service.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString& account) override;
    void write(const QString& account, const QString& value) override;

    // From now on reads (or writes) throw SecretStoreError with this code; nullopt makes them work again.
    void setReadFailure(std::optional<int> code);
    void setWriteFailure(std::optional<int> code);
    // From now on writes store the value and then throw SecretStoreError with this code, as a service that
    // applied a write but did not answer in time; nullopt makes them work again.
    void setWriteFailureAfterStoring(std::optional<int> code);

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_values;
    std::optional<int> m_readFailure;
    std::optional<int> m_writeFailure;
    std::optional<int> m_failureAfterStoring;
};

} // namespace quorvel
