#pragma once

#include "runtime/Suspension.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace quorvel::detail {

// A one-time event on the main thread that coroutines can wait for (the end of a spawned or shared task, of
// every member of a task group).
class Completion {
public:
    bool isDone() const noexcept { return m_done; }

    // Marks the event done and resumes every waiter on a later turn of the event loop.
    void complete()
    {
        m_done = true;
        for (auto& waiter : std::exchange(m_waiters, {})) {
            Suspension::resumeLater(std::move(waiter));
        }
    }

    // Resumes `waiter` when the event happens (at once, on a later turn, when it already has).
    void addWaiter(std::shared_ptr<Suspension> waiter)
    {
        if (m_done) {
            Suspension::resumeLater(std::move(waiter));
        } else {
            m_waiters.push_back(std::move(waiter));
        }
    }

    // Waits for the event and yields true once it has happened. With leaveOnCancel, a cancelled waiter leaves
    // at once with CancellationError. With a limit, the wait ends with false once the limit has passed first.
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Completion> completion, bool leaveOnCancel,
                std::optional<std::chrono::milliseconds> limit);
        Awaiter(Awaiter&&) noexcept;
        Awaiter& operator=(Awaiter&&) = delete;
        ~Awaiter();

        bool await_ready() const noexcept { return m_completion->isDone(); }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume();

    private:
        void startLimit();

        std::shared_ptr<Completion> m_completion;
        bool m_leaveOnCancel;
        std::optional<std::chrono::milliseconds> m_limit;
        std::shared_ptr<Suspension> m_suspension;
        std::unique_ptr<QTimer> m_timer;
        CancellationRegistration m_registration;
    };

    static Awaiter wait(std::shared_ptr<Completion> completion, bool leaveOnCancel,
                        std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        return Awaiter(std::move(completion), leaveOnCancel, limit);
    }

private:
    bool m_done = false;
    std::vector<std::shared_ptr<Suspension>> m_waiters;
};

} // namespace quorvel::detail
