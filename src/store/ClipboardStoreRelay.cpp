// The store's side of the sync engine: what the engine asks of the library, and the store's sync
// operations, which the engine runs.

#include "store/ClipboardStoreCore.h"

namespace quorvel {

std::unique_ptr<SyncEngine> ClipboardStore::makeSyncEngine(RelayTransport transport)
{
    m_syncStore = std::make_unique<SyncStore>(*this);
    auto engine = std::make_unique<SyncEngine>(m_writer, *m_syncStore, std::move(transport));
    connect(engine.get(), &SyncEngine::busyChanged, this, &ClipboardStore::busyChanged);
    return engine;
}

Task<bool> ClipboardStore::sync(bool wait)
{
    return m_sync->sync(wait);
}

void ClipboardStore::startSync()
{
    m_sync->start();
}

Task<bool> ClipboardStore::connectRelay(Pairing pairing, bool create)
{
    return m_sync->connectRelay(std::move(pairing), create);
}

Task<void> ClipboardStore::registerPush(QString token, QString platform)
{
    return m_sync->registerPush(std::move(token), std::move(platform));
}

} // namespace quorvel
