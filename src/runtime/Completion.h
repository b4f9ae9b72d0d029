#pragma once

#include "runtime/Suspension.h"

#include <memory>
#include <utility>
#include <vector>

namespace quorvel::detail {

// A one-time event on the main thread that coroutines can wait for (the end of a spawned or shared task).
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

    // Waits for the event. With leaveOnCancel, a cancelled waiter leaves at once with CancellationError.
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Completion> completion, bool leaveOnCancel)
            : m_completion(std::move(completion)), m_leaveOnCancel(leaveOnCancel)
        {
        }
        Awaiter(Awaiter&&) = default;
        ~Awaiter()
        {
            m_registration.reset();
            if (m_suspension) {
                m_suspension->disarm();
            }
        }
        bool await_ready() const noexcept { return m_completion->isDone(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_suspension = Suspension::create(handle);
            m_completion->m_waiters.push_back(m_suspension);
            if (m_leaveOnCancel) {
                m_registration = wakeOnCancel(m_suspension);
            }
        }
        void await_resume()
        {
            m_registration.reset();
            if (!m_completion->isDone()) {
                throw CancellationError();
            }
        }

    private:
        std::shared_ptr<Completion> m_completion;
        bool m_leaveOnCancel;
        std::shared_ptr<Suspension> m_suspension;
        CancellationRegistration m_registration;
    };

    static Awaiter wait(std::shared_ptr<Completion> completion, bool leaveOnCancel)
    {
        return Awaiter(std::move(completion), leaveOnCancel);
    }

private:
    bool m_done = false;
    std::vector<std::shared_ptr<Suspension>> m_waiters;
};

} // namespace quorvel::detail
