#include "runtime/RuntimeLog.h"

#include "runtime/Cancellation.h"
#include "runtime/Network.h"
#include "runtime/UserFacingError.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace quorvel {

Q_LOGGING_CATEGORY(runtimeLog, "quorvel.runtime", QtInfoMsg)

namespace {

QString readableTypeName(const std::type_info& type)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
}

// The type an error was thrown as; one thrown with std::throw_with_nested is named after the type given.
QString thrownTypeName(const std::exception& error)
{
    const QString name = readableTypeName(typeid(error));
    const QLatin1String wrapper("std::_Nested_exception<");
    if (dynamic_cast<const std::nested_exception*>(&error) && name.startsWith(wrapper) &&
        name.endsWith(u'>')) {
        return name.mid(wrapper.size(), name.size() - wrapper.size() - 1);
    }
    return name;
}

// What came before an error thrown with std::throw_with_nested: its sentence and its own cause.
QString nestedCause(const std::exception& error)
{
    auto nested = dynamic_cast<const std::nested_exception*>(&error);
    if (!nested || !nested->nested_ptr()) {
        return {};
    }
    const ErrorReport before = describeError(nested->nested_ptr());
    return QStringLiteral("; after: %1 (%2)").arg(before.sentence, before.cause);
}

// What the log adds to an error's sentence: its type, the code of a failed network exchange, the own text
// of an error that carries no sentence of ours (kept out of the sentence: it may name a path or a request),
// and the failure it was thrown after, when it carries one.
QString causeOf(const std::exception& error)
{
    QString cause = thrownTypeName(error);
    if (auto transport = dynamic_cast<const TransportError*>(&error)) {
        cause += QStringLiteral(", network error %1").arg(int(transport->code()));
    }
    if (!carriesSentence(error)) {
        cause += QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
    return cause + nestedCause(error);
}

QString nonStandardCause()
{
    return QStringLiteral("a non-standard exception");
}

bool endsCancelledWork(const std::exception& error)
{
    if (dynamic_cast<const CancellationError*>(&error)) {
        return true;
    }
    auto transport = dynamic_cast<const TransportError*>(&error);
    return transport && transport->isCancellation();
}

// One line for one failure: the error's own text, when it carries no sentence of ours, is in the cause.
void logFailure(QMessageLogger::CategoryFunction category, const char* context, const ErrorReport& report)
{
    qCWarning(category).noquote()
        << QStringLiteral("%1 failed: %2 (%3)").arg(QLatin1String(context), report.sentence, report.cause);
}

} // namespace

QString loggedErrorSentence(QMessageLogger::CategoryFunction category, const char* context,
                            const std::exception& error)
{
    const ErrorReport report{unloggedErrorSentence(error), causeOf(error)};
    if (!endsCancelledWork(error)) {
        logFailure(category, context, report);
    }
    return report.sentence;
}

QString loggedErrorSentence(QMessageLogger::CategoryFunction category, const char* context,
                            const std::exception_ptr& error)
{
    const ErrorReport report = describeError(error);
    if (error && !isCancellationError(error)) {
        logFailure(category, context, report);
    }
    return report.sentence;
}

ErrorReport describeError(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return {unloggedErrorSentence(failure), causeOf(failure)};
    } catch (...) { // anything else thrown is still described, under a generic name
        return {unloggedErrorSentence(error), nonStandardCause()};
    }
}

namespace detail {

void logUnobservedError(const std::exception_ptr& error)
{
    loggedErrorSentence(runtimeLog, "A task that nobody awaited", error);
}

} // namespace detail

} // namespace quorvel
