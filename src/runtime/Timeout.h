#pragma once

#include "runtime/TaskGroup.h"
#include "runtime/UserFacingError.h"

#include <chrono>

namespace quorvel {

// Thrown by withTimeout when the time ran out first.
class TimeoutError : public UserFacingError {
public:
    TimeoutError() : UserFacingError(QStringLiteral("The operation took too long.")) {}
};

namespace detail {

template <typename T> Task<T> runWithTimeout(Task<T> task, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<Outcome<T>>();
    TaskGroup group;
    group.start(runMember(std::move(task), outcome, group.state()));
    auto join = group.join(limit);
    if (!co_await std::move(join)) {
        throw TimeoutError();
    }
    co_return outcome->take();
}

} // namespace detail

// Runs `task` (from the next turn) and resumes with its value or exception, or with TimeoutError once
// `limit` has passed; the task is then cancelled and discarded (see TaskScope), so a wait that cannot be
// interrupted (a job on another thread) never holds the awaiter. Cancelling the awaiter leaves at once
// with CancellationError.
template <typename T> Task<T> withTimeout(Task<T> task, std::chrono::milliseconds limit)
{
    return detail::runWithTimeout(std::move(task), limit);
}

} // namespace quorvel
