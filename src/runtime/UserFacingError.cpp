#include "runtime/UserFacingError.h"

#include <QLoggingCategory>

namespace quorvel {

namespace {

Q_LOGGING_CATEGORY(errorLog, "quorvel.errors")

// What a user sees for an error that carries no sentence of ours. The error's own text may be a library's
// message, a file path or a piece of a request: it goes to the log, never into a dialog.
QString unknownErrorSentence()
{
    return QStringLiteral("Something went wrong. Try again.");
}

} // namespace

bool carriesSentence(const std::exception& error)
{
    return dynamic_cast<const UserFacingError*>(&error) || dynamic_cast<const std::bad_alloc*>(&error);
}

QString unloggedErrorSentence(const std::exception& error)
{
    if (auto known = dynamic_cast<const UserFacingError*>(&error)) {
        return known->sentence();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return QStringLiteral("Not enough memory to finish this operation.");
    }
    return unknownErrorSentence();
}

QString errorSentence(const std::exception& error)
{
    if (!carriesSentence(error)) {
        qCWarning(errorLog, "Unexpected error: %s", error.what());
    }
    return unloggedErrorSentence(error);
}

namespace {

// The sentence of any thrown value; with `logged`, an error without a sentence of ours is logged.
QString sentenceOf(const std::exception_ptr& error, bool logged)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return logged ? errorSentence(e) : unloggedErrorSentence(e);
    } catch (...) { // anything that is not a std::exception carries no sentence of ours, nor text to log
        if (logged) {
            qCWarning(errorLog, "Unexpected error of a type that is not a standard exception");
        }
        return unknownErrorSentence();
    }
}

} // namespace

QString errorSentence(std::exception_ptr error)
{
    return sentenceOf(error, true);
}

QString unloggedErrorSentence(const std::exception_ptr& error)
{
    return sentenceOf(error, false);
}

} // namespace quorvel
