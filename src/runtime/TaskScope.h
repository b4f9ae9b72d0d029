#pragma once

#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <memory>
#include <vector>

namespace quorvel {

namespace detail {
struct TaskRoot;
}

// The tasks of one object that dies: a window, a sheet, a model. Hold a TaskScope as a member (declared
// last, so that it goes first) and start every task of the object through it. Destroying the scope cancels
// its tasks and discards them: a task suspended at that moment is destroyed at once (its awaits are
// abandoned, a network reply is aborted, nothing after the co_await runs); a task that is running at that
// moment (the scope's owner was deleted from inside one of its own tasks) runs on to its next suspension
// and is destroyed there. Either way nothing of a scope's task resumes after the scope is gone.
// Main thread only. Not copyable or movable: tasks refer to it through their owner.
class TaskScope {
public:
    TaskScope() = default;
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts `task` as spawn() does (its body runs on the next turn), owned by this scope.
    TaskHandle spawn(Task<void> task);

    // Cancels every task of the scope; they end at their next cancellation check.
    void cancelAll();

    // How many of the scope's tasks have not ended yet.
    int activeCount();

private:
    void forgetEnded();

    // Not the handles: an error nobody read is logged when the task ends, not when the scope goes.
    struct Entry {
        CancellationToken token;
        std::shared_ptr<detail::TaskRoot> root;
    };
    std::vector<Entry> m_tasks;
};

} // namespace quorvel
