#pragma once

#include "runtime/TaskGroup.h"

#include <tuple>
#include <utility>
#include <vector>

namespace quorvel {

namespace detail {

template <typename... T, std::size_t... I>
void startMembers(TaskGroup& group, std::tuple<std::shared_ptr<Outcome<T>>...>& outcomes,
                  std::index_sequence<I...>, Task<T>&... tasks)
{
    (group.start(runMember(std::move(tasks), std::get<I>(outcomes), group.state())), ...);
}

template <typename... T> Task<std::tuple<ValueOf<T>...>> runAll(Task<T>... tasks)
{
    std::tuple<std::shared_ptr<Outcome<T>>...> outcomes{std::make_shared<Outcome<T>>()...};
    TaskGroup group;
    startMembers(group, outcomes, std::index_sequence_for<T...>{}, tasks...);
    auto join = group.join();
    co_await std::move(join);
    if (group.firstError()) {
        std::rethrow_exception(group.firstError());
    }
    auto values = std::apply(
        [](auto&... outcome) { return std::tuple<ValueOf<T>...>{takeValue(*outcome)...}; }, outcomes);
    co_return values;
}

template <typename T> Task<std::vector<ValueOf<T>>> runAllOf(std::vector<Task<T>> tasks)
{
    std::vector<std::shared_ptr<Outcome<T>>> outcomes;
    TaskGroup group;
    for (Task<T>& task : tasks) {
        outcomes.push_back(std::make_shared<Outcome<T>>());
        group.start(runMember(std::move(task), outcomes.back(), group.state()));
    }
    if (!outcomes.empty()) {
        auto join = group.join();
        co_await std::move(join);
    }
    if (group.firstError()) {
        std::rethrow_exception(group.firstError());
    }
    std::vector<ValueOf<T>> values;
    values.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        values.push_back(takeValue(*outcome));
    }
    co_return values;
}

} // namespace detail

// Runs the tasks at once (each starts on the next turn) and resumes when all have ended, with their values
// in order (std::monostate for a Task<void>). The first task that fails cancels the others; once they have
// all ended, its exception is rethrown. Cancelling the awaiter leaves at once with CancellationError and
// discards the tasks still running.
template <typename... T> Task<std::tuple<detail::ValueOf<T>...>> whenAll(Task<T>... tasks)
{
    return detail::runAll(std::move(tasks)...);
}

// The same for any number of tasks of one type.
template <typename T> Task<std::vector<detail::ValueOf<T>>> whenAll(std::vector<Task<T>> tasks)
{
    return detail::runAllOf(std::move(tasks));
}

} // namespace quorvel
