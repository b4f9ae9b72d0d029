#pragma once

#include "records/Pairing.h"
#include "runtime/Task.h"

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

// The steady background pulse of the program: retention, one sync pass with the relay's long poll, a
// refresh of the file cards, then a sleep that grows while syncs fail. Every other sync is started by an
// edit; this loop runs for the life of the process.
class SyncLoop {
public:
    using Seconds = std::chrono::seconds;

    // What one turn calls, in this order. Each member must be set.
    struct Steps {
        std::function<void()> prune;
        std::function<Task<bool>(bool wait)> sync;
        std::function<Task<void>()> refreshFiles;
        // The store's pairing as it is after the sync (none for a library of this device only).
        std::function<std::optional<Pairing>()> pairing;
        // Waits the given time; throws CancellationError when the loop's task is cancelled meanwhile.
        std::function<Task<void>(Seconds)> sleep;
    };

    // The delay before the first turn counts as this much when the first sync fails.
    static constexpr Seconds initialDelay{2};
    static constexpr Seconds longestDelay{60};
    // The pause after a successful sync without a pairing.
    static constexpr Seconds unpairedDelay{15};

    // The sleep after a turn: the pairing's own pause after a successful sync, else twice the previous
    // sleep, at most a minute.
    static Seconds nextDelay(Seconds previous, bool synced, const std::optional<Pairing>& pairing);

    // Runs turns until the awaiting task is cancelled. Never throws.
    static Task<void> run(Steps steps);
};

} // namespace quorvel
