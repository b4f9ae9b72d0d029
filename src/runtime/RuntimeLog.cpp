#include "runtime/RuntimeLog.h"

#include "runtime/Cancellation.h"
#include "runtime/UserFacingError.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace quorvel {

Q_LOGGING_CATEGORY(runtimeLog, "quorvel.runtime")

namespace {

QString readableTypeName(const std::type_info& type)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
}

} // namespace

namespace detail {

void logUnobservedError(const std::exception_ptr& error)
{
    if (!error) {
        return;
    }
    QString type;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return;
    } catch (const std::exception& failure) {
        type = readableTypeName(typeid(failure));
    } catch (...) { // anything else thrown is still reported, under a generic name
        type = QStringLiteral("a non-standard exception");
    }
    qCWarning(runtimeLog).noquote() << "A task that nobody awaited failed:" << errorSentence(error) << "("
                                    << type << ")";
}

} // namespace detail

} // namespace quorvel
