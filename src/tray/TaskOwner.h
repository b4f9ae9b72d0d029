#pragma once

#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <vector>

namespace quorvel {

// Keeps the tasks an object starts and cancels those still running when it is cleared or destroyed, so that
// no task of a view outlives it. Use on the main thread.
class TaskOwner {
public:
    TaskOwner() = default;
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;
    ~TaskOwner() { cancelAll(); }

    TaskHandle start(Task<void> task)
    {
        std::erase_if(m_handles, [](const TaskHandle& handle) { return handle.isDone(); });
        m_handles.push_back(spawn(std::move(task)));
        return m_handles.back();
    }

    void cancelAll()
    {
        for (const TaskHandle& handle : m_handles) {
            handle.cancel();
        }
        m_handles.clear();
    }

    bool hasRunning() const
    {
        for (const TaskHandle& handle : m_handles) {
            if (!handle.isDone()) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<TaskHandle> m_handles;
};

} // namespace quorvel
