#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

namespace quorvel {

// An in-memory secret store for tests: a map on the main thread, which can be told to fail like an
// unavailable secret service, or to hold calls back until the test releases them (or for ever), like a
// keyring waiting for the user to unlock it.
class MemorySecretStore : public SecretStore {
public:
    enum class Calls { reads, writes, all };

    explicit MemorySecretStore(std::chrono::milliseconds timeout = defaultTimeout);

    // From now on reads (or writes) throw SecretStoreError with this code; nullopt makes them work again.
    void setReadFailure(std::optional<int> code);
    void setWriteFailure(std::optional<int> code);
    // From now on writes store the value and then throw SecretStoreError with this code, as a service that
    // applied a write but did not answer in time; nullopt makes them work again.
    void setWriteFailureAfterStoring(std::optional<int> code);

    // From now on calls of that kind wait, until the test releases them. Like a real service, a held write
    // is applied when it is released even when its caller stopped waiting (its time ran out); a call that
    // is never released never answers.
    void hold(Calls calls = Calls::all);
    // Lets the oldest held call go on (a write is applied now, a read answers on a later turn); holding
    // goes on for new calls.
    void releaseOne();
    // Lets every held call go on, in the order they came, and stops holding.
    void release();
    // The held calls, oldest first, as "read <account>" or "write <account>".
    QStringList heldCalls() const;

    // The value in the map, without going through a call (nullopt when there is none).
    std::optional<QString> stored(const QString& account) const;
    // Puts a value straight into the map, as another program would.
    void store(const QString& account, const QString& value);
    // How many writes reached the map for this account (skipped and refused ones do not).
    int writesApplied(const QString& account) const;

    struct State;

protected:
    Task<std::optional<QString>> readEntry(QString account) override;
    Task<void> writeEntry(QString account, QString value) override;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
