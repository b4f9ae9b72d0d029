#pragma once

#include "records/Pairing.h"
#include "runtime/Task.h"

#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

class StoreParts;

// What the account needs of the library store: its pairing, joining a relay, and unpairing.
class StoreGateway {
public:
    virtual ~StoreGateway() = default;

    virtual std::optional<Pairing> pairing() const = 0;
    // Joins (or, with `create`, creates) the relay room; false with the reason in error().
    virtual Task<bool> connectRelay(Pairing pairing, bool create) = 0;
    virtual std::optional<QString> error() const = 0;
    // Throws the store's reason to refuse unpairing right now, checked in the store's own order; returns when
    // it would unpair.
    virtual void requireUnpairable() const = 0;
    // Unpairs and empties the library; throws the store's refusal or its failure.
    virtual Task<void> disconnectRelay() = 0;
    // Unpairs and empties the library even with unsent changes: the relay room is gone. Throws only a
    // failure to save or to clear the stored pairing.
    virtual Task<void> unpairRegardless() = 0;
    // Keeps capture and sync passes from starting until the hold is released.
    [[nodiscard]] virtual std::shared_ptr<void> holdCaptureAndSync() = 0;
};

// The gateway to a real store, which must live on the main thread: it holds the store's parts (the library,
// the sync engine for joining, the unpairing over them), not the facade. A store that has gone refuses
// everything.
std::shared_ptr<StoreGateway> storeGateway(StoreParts& store);

} // namespace quorvel
