#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>

namespace quorvel {

// The runtime's own messages ("quorvel.runtime"): errors of tasks that nobody awaited.
Q_DECLARE_LOGGING_CATEGORY(runtimeLog)

// The sentence a user is shown for `error`, logged first as a warning under `category` with what was being
// done (`context`, "Sync", "Upload") and the error's type (a network error's code too), so that every
// failure on screen is in the log as well. The end of cancelled work is no failure: its sentence comes back
// unlogged. Sentences hold no secret (see UserFacingError); never add one to `context` either.
QString loggedErrorSentence(QMessageLogger::CategoryFunction category, const char* context,
                            const std::exception_ptr& error);
QString loggedErrorSentence(QMessageLogger::CategoryFunction category, const char* context,
                            const std::exception& error);

// What the log says of a failure, logging nothing: the sentence the user is shown, and its cause (the
// error's type, a network error's code, and the own text of an error that carries no sentence of ours).
// For a caller that decides itself when the failure is worth a line (a sync that keeps failing).
struct ErrorReport {
    QString sentence;
    QString cause;
};
ErrorReport describeError(const std::exception_ptr& error);

namespace detail {

// Logs an error that escaped a task nobody awaited: its user sentence and its type. A cancellation is the
// normal end of an abandoned task and is not logged (nor is a network exchange aborted by one).
void logUnobservedError(const std::exception_ptr& error);

} // namespace detail

} // namespace quorvel
