#include "platform/MemorySecretStore.h"

namespace quorvel {

std::optional<QString> MemorySecretStore::read(const QString& account)
{
    std::lock_guard lock(m_mutex);
    if (m_readFailure) {
        throw SecretStoreError(*m_readFailure);
    }
    const auto found = m_values.constFind(account);
    if (found == m_values.cend()) {
        return std::nullopt;
    }
    return *found;
}

void MemorySecretStore::write(const QString& account, const QString& value)
{
    std::lock_guard lock(m_mutex);
    if (m_writeFailure) {
        throw SecretStoreError(*m_writeFailure);
    }
    m_values.insert(account, value);
    if (m_failureAfterStoring) {
        throw SecretStoreError(*m_failureAfterStoring);
    }
}

void MemorySecretStore::setReadFailure(std::optional<int> code)
{
    std::lock_guard lock(m_mutex);
    m_readFailure = code;
}

void MemorySecretStore::setWriteFailureAfterStoring(std::optional<int> code)
{
    std::lock_guard lock(m_mutex);
    m_failureAfterStoring = code;
}

void MemorySecretStore::setWriteFailure(std::optional<int> code)
{
    std::lock_guard lock(m_mutex);
    m_writeFailure = code;
}

} // namespace quorvel
