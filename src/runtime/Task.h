#pragma once

// Coroutines on the Qt event loop.
//
// Rules of coroutine hygiene, followed by everything in this folder and expected from its users:
// - A coroutine lambda captures nothing; pass what it needs as parameters.
// - Coroutine parameters are taken by value, never by reference to something that may die at the first
//   co_await (a member coroutine keeps a raw `this`: prefer a static or free coroutine taking a shared_ptr or
//   a QPointer).
// - After every co_await, re-check what matters: cancellation, generations, that a QObject still exists
//   (QPointer).
// - Everything that resumes a coroutine does so on the main thread, from a posted event of its event loop
//   (never from inside a Qt signal or a worker thread). No nested event loops.
// - Temporaries in co_await (the one rule for GCC 12, stated only here): GCC 12 destroys an aggregate
//   temporary written inside a co_await expression twice: a lambda closure or a braced aggregate
//   (`co_await detached(p, [x] {...})`, `co_await f(Options{...})`). Name it first:
//   `auto job = [x] {...}; co_await detached(p, std::move(job));` (or name the Task, then await it).
//   Awaiting a call whose arguments are no such temporaries (`co_await send(manager, request)`) is fine.
// - Objects that die (windows, sheets, models) start their tasks through a TaskScope they own; bare spawn()
//   is for objects that live as long as the process.

#include "runtime/Outcome.h"

#include <cassert>
#include <coroutine>
#include <utility>

namespace quorvel {

template <typename T = void> class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    bool runningInline = false;

    std::suspend_always initial_suspend() const noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept
        {
            auto& promise = self.promise();
            // Finished inside the awaiter's await_suspend: return there, which resumes the awaiter without
            // growing the stack. Finished later: hand control straight to the awaiter.
            if (promise.runningInline || !promise.continuation) {
                return std::noop_coroutine();
            }
            return promise.continuation;
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }
};

template <typename T> struct TaskPromise : TaskPromiseBase {
    Outcome<T> outcome;
    Task<T> get_return_object() noexcept;
    void unhandled_exception() noexcept { outcome.setError(std::current_exception()); }
    void return_value(T value) { outcome.setValue(std::move(value)); }
};

template <> struct TaskPromise<void> : TaskPromiseBase {
    Outcome<void> outcome;
    Task<void> get_return_object() noexcept;
    void unhandled_exception() noexcept { outcome.setError(std::current_exception()); }
    void return_void() noexcept { outcome.setValue(); }
};

} // namespace detail

// A lazy coroutine: nothing of its body runs until it is awaited (co_await std::move(task) or
// co_await someCall()) or spawned. A Task destroyed without being awaited or spawned never runs; its
// parameters are simply destroyed. Awaiting runs the body inline, on the awaiter's stack, until its first
// suspension; the awaiter resumes with the returned value, or the body's exception is rethrown at the
// co_await. A Task runs under the cancellation token of the task that awaits it.
template <typename T> class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(Handle handle) noexcept : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool isValid() const noexcept { return bool(m_handle); }

    class Awaiter {
    public:
        explicit Awaiter(Handle handle) noexcept : m_handle(handle) {}
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> awaiter)
        {
            auto& promise = m_handle.promise();
            promise.continuation = awaiter;
            promise.runningInline = true;
            m_handle.resume();
            promise.runningInline = false;
            return !m_handle.done();
        }
        T await_resume() { return m_handle.promise().outcome.take(); }

    private:
        Handle m_handle;
    };

    // Awaiting consumes the task: await a temporary or std::move(task), once.
    Awaiter operator co_await() && noexcept
    {
        assert(m_handle && !m_handle.done() && "a Task is awaited once");
        return Awaiter(m_handle);
    }

private:
    void destroy() noexcept
    {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }
    Handle m_handle;
};

namespace detail {

template <typename T> Task<T> TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Awaits `task` and returns how it ended, value or exception, without throwing.
template <typename T> Task<Outcome<T>> settle(Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.setValue();
        } else {
            outcome.setValue(co_await std::move(task));
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
    co_return outcome;
}

} // namespace detail

} // namespace quorvel
