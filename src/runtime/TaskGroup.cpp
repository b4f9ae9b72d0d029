#include "runtime/TaskGroup.h"

#include "runtime/Suspension.h"

#include <QTimer>

namespace quorvel::detail {

namespace {

// Waits for a completion, at most `limit`; leaves early when the waiter is cancelled.
class BoundedWait {
public:
    BoundedWait(std::shared_ptr<Completion> completion, std::optional<std::chrono::milliseconds> limit)
        : m_completion(std::move(completion)), m_limit(limit)
    {
    }
    BoundedWait(const BoundedWait&) = delete;
    BoundedWait& operator=(const BoundedWait&) = delete;
    ~BoundedWait()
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
        m_completion->addWaiter(m_suspension);
        if (m_limit) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout,
                             [suspension = m_suspension] { Suspension::resumeLater(suspension); });
            m_timer->start(*m_limit);
        }
        m_registration = wakeOnCancel(m_suspension);
    }
    bool await_resume()
    {
        m_registration.reset();
        m_timer.reset();
        if (m_completion->isDone()) {
            return true;
        }
        checkCancellation();
        return false;
    }

private:
    std::shared_ptr<Completion> m_completion;
    std::optional<std::chrono::milliseconds> m_limit;
    std::shared_ptr<Suspension> m_suspension;
    std::unique_ptr<QTimer> m_timer;
    CancellationRegistration m_registration;
};

Task<bool> joinGroup(std::shared_ptr<TaskGroup::State> state, std::optional<std::chrono::milliseconds> limit)
{
    co_return co_await BoundedWait(state->allEnded, limit);
}

} // namespace

void TaskGroup::State::memberEnded(std::exception_ptr error)
{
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
    ++m_state->running;
    TaskHandle handle = spawn(std::move(member));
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
