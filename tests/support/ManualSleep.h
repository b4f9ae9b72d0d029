#pragma once

// A sleep that the test ends by hand, for every object that takes its waits as a function.

#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "runtime/Task.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

// A sleep that lasts until the test calls release(): stands in for time passing.
class ManualSleep {
public:
    std::function<Task<void>(std::chrono::milliseconds)> function()
    {
        return [state = m_state](std::chrono::milliseconds duration) { return wait(state, duration); };
    }

    // Ends every sleep that is waiting now (not the ones that start afterwards); returns their durations.
    std::vector<std::chrono::milliseconds> release()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<std::chrono::milliseconds> released;
        for (auto& sleeper : m_state->waiting) {
            sleeper->done = true;
            released.push_back(sleeper->duration);
        }
        m_state->waiting.clear();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return released;
    }

    // Durations of the sleeps waiting now (after letting tasks that were just started begin).
    std::vector<std::chrono::milliseconds> waiting() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<std::chrono::milliseconds> durations;
        for (const auto& sleeper : m_state->waiting) {
            durations.push_back(sleeper->duration);
        }
        return durations;
    }

private:
    struct Sleeper {
        std::chrono::milliseconds duration;
        bool done = false;
    };
    struct State {
        std::vector<std::shared_ptr<Sleeper>> waiting;
    };

    static Task<void> wait(std::shared_ptr<State> state, std::chrono::milliseconds duration)
    {
        auto sleeper = std::make_shared<Sleeper>(Sleeper{duration});
        state->waiting.push_back(sleeper);
        while (!sleeper->done) {
            if (isCancelled()) {
                std::erase(state->waiting, sleeper);
                throw CancellationError();
            }
            co_await yieldNow();
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quorvel
