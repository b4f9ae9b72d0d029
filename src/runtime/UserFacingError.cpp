#include "runtime/UserFacingError.h"

namespace quorvel {

QString errorSentence(const std::exception& error)
{
    if (auto known = dynamic_cast<const UserFacingError*>(&error)) {
        return known->sentence();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return QStringLiteral("Not enough memory to finish this operation.");
    }
    return QString::fromUtf8(error.what());
}

QString errorSentence(std::exception_ptr error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorSentence(e);
    } catch (...) { // anything that is not a std::exception carries no text we could show
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace quorvel
