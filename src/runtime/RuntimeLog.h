#pragma once

#include <QLoggingCategory>
#include <exception>

namespace quorvel {

// The runtime's own messages ("quorvel.runtime"): errors of tasks that nobody awaited.
Q_DECLARE_LOGGING_CATEGORY(runtimeLog)

namespace detail {

// Logs an error that escaped a task nobody awaited: its user sentence and its type. A cancellation is the
// normal end of an abandoned task and is not logged.
void logUnobservedError(const std::exception_ptr& error);

} // namespace detail

} // namespace quorvel
