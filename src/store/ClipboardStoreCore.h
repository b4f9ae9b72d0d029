#pragma once

// The store core as its parts see it: each part declares the narrow interface it needs of the library, and
// the adapters here answer it from the store's own fields. Only the store's sources include this file.

#include "store/ClipboardStore.h"

namespace quorvel {

// The library as the Vault session sees it: the store's snapshot, pairing, error, projection, relay and
// repair write, and nothing else of the store.
class ClipboardStore::VaultLibrary final : public VaultSession::Library {
public:
    explicit VaultLibrary(ClipboardStore& store) : m_store(store) {}

    const Snapshot& snapshot() const override { return m_store.m_snapshot; }
    const std::optional<Pairing>& pairing() const override { return m_store.m_pairing; }
    void setError(std::optional<QString> error) override { m_store.setError(std::move(error)); }
    void publish() override { m_store.publish(); }
    Task<QByteArray> relay(QString path, std::optional<QByteArray> body, Pairing config,
                           qint64 limit) override
    {
        return m_store.relay(std::move(path), std::move(body), std::move(config), limit);
    }
    void storeRepair(Snapshot repaired) override { m_store.storeRepair(std::move(repaired)); }

private:
    ClipboardStore& m_store;
};

} // namespace quorvel
