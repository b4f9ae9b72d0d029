/*
 * Forwards the account's store operations to the library, the sync engine and the unpairing
 * functions. The adapter does not own the store: it keeps a QPointer and tests it in each call.
 * Once the store is gone, reading the pairing gives nothing, joining gives false, both unpairing
 * calls and their check throw, and a hold is null.
 */
#include "account/StoreGateway.h"

#include "runtime/AppError.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"
#include "store/Unpairing.h"

#include <QPointer>

namespace quorvel {

namespace {

QString storeGoneSentence()
{
    return QStringLiteral("Encrypted storage is unavailable.");
}

class PartsStoreGateway final : public StoreGateway {
public:
    explicit PartsStoreGateway(StoreParts& store) : m_store(&store) {}

    std::optional<Pairing> pairing() const override
    {
        return m_store ? m_store->library().pairing() : std::nullopt;
    }

    Task<bool> connectRelay(Pairing pairing, bool create) override
    {
        // The copy belongs to the coroutine, so the steps after it no longer read the gateway's
        // member.
        const QPointer<StoreParts> store = m_store;
        if (!store) {
            co_return false;
        }
        co_return co_await store->sync().connectRelay(std::move(pairing), create);
    }

    std::optional<QString> error() const override
    {
        // This also supplies the reason after connectRelay() returned false because the store was
        // gone.
        return m_store ? m_store->library().error() : std::optional<QString>(storeGoneSentence());
    }

    // This is no coroutine: a refusal is thrown straight out of the call, before the caller has
    // started any unpairing.
    void requireUnpairable() const override
    {
        if (!m_store) {
            throw AppError::message(storeGoneSentence());
        }
        unpairing::requireAllowed(*m_store);
    }

    Task<void> disconnectRelay() override
    {
        const QPointer<StoreParts> store = m_store;
        if (!store) {
            throw AppError::message(storeGoneSentence());
        }
        co_await unpairing::unpair(store);
    }

    Task<void> unpairRegardless() override
    {
        const QPointer<StoreParts> store = m_store;
        if (!store) {
            throw AppError::message(storeGoneSentence());
        }
        co_await unpairing::unpairRegardless(store);
    }

    std::shared_ptr<void> holdCaptureAndSync() override
    {
        return m_store ? m_store->library().hold() : nullptr;
    }

private:
    QPointer<StoreParts> m_store;
};

} // namespace

std::shared_ptr<StoreGateway> storeGateway(StoreParts& store)
{
    return std::make_shared<PartsStoreGateway>(store);
}

} // namespace quorvel
