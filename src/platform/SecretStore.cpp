/*
 * Puts a time limit and a per-account memory around the backend calls that readEntry and
 * writeEntry supply. Both public methods build the backend task first and hand it, with a share of
 * the Memory, to a free coroutine, so the bookkeeping no longer depends on the store object. A
 * value enters the memory only when no later write for that account has started meanwhile.
 */
#include "platform/SecretStore.h"

#include "runtime/Timeout.h"

namespace quorvel {

// What this process last learnt of each account. `writes` counts the writes started per account, so that an
// answer that arrives after a later write started is not taken as the account's value.
struct SecretStore::Memory {
    QHash<QString, std::optional<QString>> known;
    QHash<QString, quint64> writes;
};

namespace {

// The co_await has to stay inside the try, since the TimeoutError surfaces there; other exceptions
// pass through unchanged.
template <typename T> Task<T> bounded(Task<T> call, std::chrono::milliseconds limit)
{
    try {
        co_return co_await withTimeout(std::move(call), limit);
    } catch (const TimeoutError&) {
        throw SecretStoreError(SecretStoreError::noAnswer,
                               QStringLiteral("The secret store did not answer in time."));
    }
}

Task<std::optional<QString>> readRemembering(std::shared_ptr<SecretStore::Memory> memory, QString account,
                                             Task<std::optional<QString>> call,
                                             std::chrono::milliseconds limit)
{
    const quint64 writes = memory->writes.value(account);
    auto answer = bounded(std::move(call), limit);
    std::optional<QString> value = co_await std::move(answer);
    // With the count at 0 when the read began and 1 now, the answer may predate that write: the
    // caller still gets it, but it is not remembered.
    if (memory->writes.value(account) == writes) {
        memory->known.insert(account, value);
    }
    co_return value;
}

Task<void> writeRemembering(std::shared_ptr<SecretStore::Memory> memory, QString account, QString value,
                            Task<void> call, std::chrono::milliseconds limit)
{
    const auto known = memory->known.constFind(account);
    if (known != memory->known.cend() && *known == value) {
        co_return;
    }
    const quint64 write = ++memory->writes[account];
    // Forgotten before the await, so a write that throws leaves no entry behind and the next write
    // of the same value is not skipped.
    memory->known.remove(account);
    auto answer = bounded(std::move(call), limit);
    co_await std::move(answer);
    if (memory->writes.value(account) == write) {
        memory->known.insert(account, value);
    }
}

} // namespace

SecretStore::SecretStore(std::chrono::milliseconds timeout)
    : m_memory(std::make_shared<Memory>()), m_timeout(timeout)
{
}

SecretStore::~SecretStore() = default;

Task<std::optional<QString>> SecretStore::read(QString account)
{
    auto call = readEntry(account);
    return readRemembering(m_memory, std::move(account), std::move(call), m_timeout);
}

Task<void> SecretStore::write(QString account, QString value)
{
    auto call = writeEntry(account, value);
    return writeRemembering(m_memory, std::move(account), std::move(value), std::move(call), m_timeout);
}

} // namespace quorvel
