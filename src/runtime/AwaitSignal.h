#pragma once

#include "runtime/Suspension.h"
#include "runtime/Task.h"
#include "runtime/UserFacingError.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace quorvel {

// Thrown when the object a task waits on is destroyed before it answered.
class SenderDestroyedError : public UserFacingError {
public:
    SenderDestroyedError() : UserFacingError(QStringLiteral("The operation ended before it could finish.")) {}
};

namespace detail {

// What a signal's arguments become: nothing, the one value, or a tuple of them.
template <typename... Args> struct SignalValueOf {
    using type = std::tuple<std::decay_t<Args>...>;
};
template <> struct SignalValueOf<> {
    using type = void;
};
template <typename Arg> struct SignalValueOf<Arg> {
    using type = std::decay_t<Arg>;
};
template <typename... Args> using SignalValue = typename SignalValueOf<Args...>::type;

// Connections for one wait on the main thread: they all end with the guard, so an answer that comes after
// the wait cannot reach it.
class SignalWait {
public:
    SignalWait() = default;
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;
    ~SignalWait()
    {
        m_registration.reset();
        if (m_suspension) {
            m_suspension->disarm();
        }
    }

    QObject* guard() const noexcept { return m_guard.get(); }
    void suspend(std::coroutine_handle<> handle)
    {
        m_suspension = Suspension::create(handle);
        m_registration = wakeOnCancel(m_suspension);
    }
    // Resumes the waiter once (later calls change nothing).
    void wake()
    {
        if (m_suspension) {
            Suspension::resumeLater(m_suspension);
        }
    }
    // Ends the connections and the cancellation watch; call first in await_resume.
    void finish()
    {
        m_registration.reset();
        m_guard.reset();
    }

private:
    std::unique_ptr<QObject> m_guard = std::make_unique<QObject>();
    std::shared_ptr<Suspension> m_suspension;
    CancellationRegistration m_registration;
};

template <typename Class, typename... Args> class SignalAwaiter {
public:
    using Signal = void (Class::*)(Args...);
    SignalAwaiter(QPointer<Class> sender, Signal signal) : m_sender(std::move(sender)), m_signal(signal) {}

    bool await_ready() const noexcept { return !m_sender; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(m_sender.data(), m_signal, m_wait.guard(), [this](Args... args) {
            if (!m_values && !m_senderGone) {
                m_values.emplace(args...);
                m_wait.wake();
            }
        });
        QObject::connect(static_cast<QObject*>(m_sender.data()), &QObject::destroyed, m_wait.guard(), [this] {
            m_senderGone = true;
            m_wait.wake();
        });
        m_wait.suspend(handle);
    }
    SignalValue<Args...> await_resume()
    {
        m_wait.finish();
        if (!m_values) {
            if (!m_sender || m_senderGone) {
                throw SenderDestroyedError();
            }
            throw CancellationError();
        }
        if constexpr (sizeof...(Args) == 1) {
            return std::get<0>(std::move(*m_values));
        } else if constexpr (sizeof...(Args) > 1) {
            return std::move(*m_values);
        }
    }

private:
    QPointer<Class> m_sender;
    Signal m_signal;
    SignalWait m_wait;
    std::optional<std::tuple<std::decay_t<Args>...>> m_values;
    bool m_senderGone = false;
};

template <typename Class, typename... Args>
Task<SignalValue<Args...>> waitForSignal(QPointer<Class> sender, void (Class::*signal)(Args...))
{
    co_return co_await SignalAwaiter<Class, Args...>(std::move(sender), signal);
}

} // namespace detail

// Waits for the next emission of `signal` from `sender` and returns its arguments: nothing, the one
// value, or a tuple of them. The connection is made when the Task is awaited, so await it at once (an
// emission before that is missed). Throws SenderDestroyedError when the sender is (or already was)
// destroyed first, CancellationError when the awaiting task is cancelled first. The sender may live on
// another thread; the arguments are copied and the waiter resumes on the main thread.
template <typename Sender, typename Class, typename... Args>
requires std::is_base_of_v<Class, Sender> && std::is_base_of_v<QObject, Class>
    Task<detail::SignalValue<Args...>> awaitSignal(Sender* sender, void (Class::*signal)(Args...))
{
    return detail::waitForSignal(QPointer<Class>(sender), signal);
}

} // namespace quorvel
