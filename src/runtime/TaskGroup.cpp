/*
 * Runs member tasks side by side and lets a caller wait for them together. The first error cancels
 * the members, and so does cancellation of the task that made the group. Destroying the group
 * cancels and abandons its members.
 */
#include "runtime/TaskGroup.h"

#include "runtime/Suspension.h"

namespace quorvel::detail {

namespace {

Task<bool> joinGroup(std::shared_ptr<TaskGroup::State> state, std::optional<std::chrono::milliseconds> limit)
{
    co_return co_await Completion::wait(state->allEnded, /*leaveOnCancel=*/true, limit);
}

} // namespace

void TaskGroup::State::memberEnded(std::exception_ptr error)
{
    // Errors of members cancelled below arrive later and do not replace the first.
    if (error && !firstError) {
        firstError = error;
        for (const TaskHandle& member : members) {
            member.cancel();
        }
    }
    if (--running == 0) {
        allEnded->complete();
    }
}

TaskGroup::TaskGroup()
{
    std::weak_ptr<State> weak = m_state;
    m_link = currentCancellationToken().onCancel([weak] {
        // The owner may be cancelled from another thread; the member list belongs to the main thread.
        postToMain([weak] {
            if (auto state = weak.lock()) {
                for (const TaskHandle& member : state->members) {
                    member.cancel();
                }
            }
        });
    });
}

TaskGroup::~TaskGroup()
{
    m_link.reset();
    for (const TaskHandle& member : m_state->members) {
        member.cancel();
        member.root()->abandon();
    }
}

void TaskGroup::start(Task<void> member)
{
    // Counted before the member can end: spawn() only posts its start.
    ++m_state->running;
    TaskHandle handle = spawn(std::move(member));
    // The constructor's callback reaches only members listed when its posted call runs; one
    // started later has to be cancelled here.
    if (currentCancellationToken().isCancelled()) {
        handle.cancel();
    }
    m_state->members.push_back(std::move(handle));
}

Task<bool> TaskGroup::join(std::optional<std::chrono::milliseconds> limit) const
{
    return joinGroup(m_state, limit);
}

} // namespace quorvel::detail
