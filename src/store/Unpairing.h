#pragma once

#include "runtime/Task.h"

#include <QPointer>
#include <QString>
#include <optional>

namespace quorvel {

class StoreParts;

// Unpairing: the device leaves its synchronised library and keeps an empty local one. Free functions over
// the store's parts, for the facade and for the account's gateway, which holds the parts and not the
// facade. Main thread only; a store that goes meanwhile ends them without a word.
namespace unpairing {

// Why unpairing would be refused right now: the storage is unavailable, changes are unsent, or a sync pass
// runs, asked in that order. Nothing when it would unpair.
std::optional<QString> refusal(const StoreParts& store);
// Throws refusal()'s sentence when there is one: the one check before every unpairing.
void requireAllowed(const StoreParts& store);

// Forgets the pairing and leaves an empty local library. Throws the refusal's sentence (asked again once
// the library is this unpairing's alone) or the failure of saving or of the secret store.
Task<void> unpair(QPointer<StoreParts> store);
// Unpairs whatever waits to be sent: for a device whose account, and with it the relay room, was deleted.
// Throws only the failure of saving or of the secret store.
Task<void> unpairRegardless(QPointer<StoreParts> store);

} // namespace unpairing

} // namespace quorvel
