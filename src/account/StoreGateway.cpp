#include "account/StoreGateway.h"

#include "runtime/AppError.h"
#include "store/ClipboardStore.h"

#include <QPointer>
#include <concepts>

namespace quorvel {

namespace {

QString storeGoneSentence()
{
    return QStringLiteral("Encrypted storage is unavailable.");
}

// The store gains its unpairing with the sign-out work. QObject's own disconnect() (which drops signal
// connections and returns bool) must never be mistaken for it, hence the test of the result type.
template <typename Store>
concept Unpairable = requires(Store& store)
{
    {
        store.disconnect()
        } -> std::same_as<void>;
};

template <typename Store> void unpair(Store& store)
{
    if constexpr (Unpairable<Store>) {
        store.disconnect();
    } else {
        throw AppError::message(QStringLiteral("Signing out is not available in this build."));
    }
}

class ClipboardStoreGateway final : public StoreGateway {
public:
    explicit ClipboardStoreGateway(ClipboardStore& store) : m_store(&store) {}

    std::optional<Pairing> pairing() const override { return m_store ? m_store->pairing() : std::nullopt; }

    Task<bool> connect(Pairing pairing, bool create) override
    {
        const QPointer<ClipboardStore> store = m_store;
        if (!store) {
            co_return false;
        }
        co_return co_await store->connect(std::move(pairing), create);
    }

    std::optional<QString> error() const override
    {
        return m_store ? m_store->error() : std::optional<QString>(storeGoneSentence());
    }

    std::optional<QString> unpairRefusal() const override
    {
        if (!m_store || !m_store->storageReady()) {
            return storeGoneSentence();
        }
        if (m_store->pendingCount() > 0) {
            return QStringLiteral("Sync your unsent changes before signing out.");
        }
        if (m_store->busy()) {
            return QStringLiteral("Sync is in progress. Try signing out again in a moment.");
        }
        return std::nullopt;
    }

    void disconnect() override
    {
        if (!m_store) {
            throw AppError::message(storeGoneSentence());
        }
        unpair(*m_store);
    }

private:
    QPointer<ClipboardStore> m_store;
};

} // namespace

std::shared_ptr<StoreGateway> storeGateway(ClipboardStore& store)
{
    return std::make_shared<ClipboardStoreGateway>(store);
}

} // namespace quorvel
