/*
 * Keeps a cancellation token and the root of each task the scope starts, so that all of them can
 * be cancelled and then abandoned together. Ended tasks are dropped only when spawn or activeCount
 * runs.
 */
#include "runtime/TaskScope.h"

#include "runtime/Suspension.h"

#include <algorithm>

namespace quorvel {

TaskScope::~TaskScope()
{
    cancelAll();
    // The list is emptied before the first abandon, so that code run by a task's destruction finds
    // no entries here and cannot disturb this loop.
    for (const Entry& task : std::exchange(m_tasks, {})) {
        task.root->abandon();
    }
}

TaskHandle TaskScope::spawn(Task<void> task)
{
    forgetEnded();
    TaskHandle handle = quorvel::spawn(std::move(task));
    m_tasks.push_back({handle.token(), handle.root()});
    return handle;
}

void TaskScope::cancelAll()
{
    for (const Entry& task : m_tasks) {
        task.token.cancel();
    }
}

int TaskScope::activeCount()
{
    forgetEnded();
    return int(m_tasks.size());
}

void TaskScope::forgetEnded()
{
    std::erase_if(m_tasks, [](const Entry& task) { return task.root->hasEnded(); });
}

} // namespace quorvel
