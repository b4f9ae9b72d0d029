#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::detail {

// The end of a computation: nothing yet, a value, or an exception. Not thread-safe by itself: whoever fills
// it on another thread hands it over through a posted event.
template <typename T> class Outcome {
    static_assert(!std::is_reference_v<T>, "a Task yields values, not references");

public:
    template <typename U> void setValue(U&& value) { m_state.template emplace<1>(std::forward<U>(value)); }
    void setError(std::exception_ptr error) { m_state.template emplace<2>(std::move(error)); }
    bool isSet() const noexcept { return m_state.index() != 0; }
    std::exception_ptr error() const { return m_state.index() == 2 ? std::get<2>(m_state) : nullptr; }

    // Moves the value out, or rethrows the exception.
    T take()
    {
        rethrowIfError();
        return std::move(std::get<1>(m_state));
    }
    // A copy of the value, or rethrows the exception (for several readers).
    T copy() const
    {
        rethrowIfError();
        return std::get<1>(m_state);
    }

private:
    void rethrowIfError() const
    {
        if (m_state.index() == 2) {
            std::rethrow_exception(std::get<2>(m_state));
        }
    }
    std::variant<std::monostate, T, std::exception_ptr> m_state;
};

template <> class Outcome<void> {
public:
    void setValue() noexcept { m_set = true; }
    void setError(std::exception_ptr error)
    {
        m_error = std::move(error);
        m_set = true;
    }
    bool isSet() const noexcept { return m_set; }
    std::exception_ptr error() const { return m_error; }
    void take() const { copy(); }
    void copy() const
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

private:
    bool m_set = false;
    std::exception_ptr m_error;
};

// Calls fn and keeps what it returns or throws.
template <typename T, typename F> void captureOutcome(Outcome<T>& outcome, F&& fn) noexcept
{
    try {
        if constexpr (std::is_void_v<T>) {
            std::forward<F>(fn)();
            outcome.setValue();
        } else {
            outcome.setValue(std::forward<F>(fn)());
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
}

} // namespace quorvel::detail
