#pragma once

#include "runtime/Completion.h"
#include "runtime/Outcome.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quorvel::detail {

// Tasks started from inside another task and owned by it, for waits that run several things at once
// (whenAll, withTimeout). Members start on the next turn, each under a token of its own that the owner's
// cancellation also cancels; the first member that fails cancels the others. Destroying the group
// cancels and abandons the members that have not ended (see TaskScope). Main thread only.
class TaskGroup {
public:
    struct State {
        std::vector<TaskHandle> members;
        int running = 0;
        std::exception_ptr firstError;
        std::shared_ptr<Completion> allEnded = std::make_shared<Completion>();

        void memberEnded(std::exception_ptr error);
    };

    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    const std::shared_ptr<State>& state() const noexcept { return m_state; }
    // `member` must report its end through state()->memberEnded (runMember does).
    void start(Task<void> member);

    // Waits until every member has ended (true) or `limit` has passed (false). A cancelled owner leaves at
    // once with CancellationError.
    Task<bool> join(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    std::exception_ptr firstError() const { return m_state->firstError; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
    CancellationRegistration m_link;
};

// The value a member leaves: its own, or std::monostate for a Task<void>.
template <typename T> using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T> ValueOf<T> takeValue(Outcome<T>& outcome)
{
    if constexpr (std::is_void_v<T>) {
        outcome.take();
        return {};
    } else {
        return outcome.take();
    }
}

template <typename T>
Task<void> runMember(Task<T> task, std::shared_ptr<Outcome<T>> outcome,
                     std::shared_ptr<TaskGroup::State> group)
{
    *outcome = co_await settle(std::move(task));
    group->memberEnded(outcome->error());
}

} // namespace quorvel::detail
