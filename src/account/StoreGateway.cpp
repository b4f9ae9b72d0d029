#include "account/StoreGateway.h"

#include "runtime/AppError.h"
#include "store/ClipboardStore.h"

#include <QPointer>

namespace quorvel {

namespace {

QString storeGoneSentence()
{
    return QStringLiteral("Encrypted storage is unavailable.");
}

class ClipboardStoreGateway final : public StoreGateway {
public:
    explicit ClipboardStoreGateway(ClipboardStore& store) : m_store(&store) {}

    std::optional<Pairing> pairing() const override { return m_store ? m_store->pairing() : std::nullopt; }

    Task<bool> connectRelay(Pairing pairing, bool create) override
    {
        const QPointer<ClipboardStore> store = m_store;
        if (!store) {
            co_return false;
        }
        co_return co_await store->connectRelay(std::move(pairing), create);
    }

    std::optional<QString> error() const override
    {
        return m_store ? m_store->error() : std::optional<QString>(storeGoneSentence());
    }

    std::optional<QString> unpairRefusal() const override
    {
        return m_store ? m_store->unpairRefusal() : std::optional<QString>(storeGoneSentence());
    }

    void disconnectRelay() override
    {
        if (!m_store) {
            throw AppError::message(storeGoneSentence());
        }
        m_store->disconnectRelay();
    }

    void unpairRegardless() override
    {
        if (!m_store) {
            throw AppError::message(storeGoneSentence());
        }
        m_store->unpairRegardless();
    }

    std::shared_ptr<void> holdCaptureAndSync() override
    {
        return m_store ? m_store->holdCaptureAndSync() : nullptr;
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
