#pragma once

#include "runtime/UserFacingError.h"

#include <optional>

namespace quorvel {

// The program-wide error: a sentence for the user, a relay conflict (HTTP 409) or a full relay (HTTP 507).
class AppError : public UserFacingError {
public:
    enum class Kind { Message, Conflict, Capacity };

    static AppError message(const QString& sentence) { return AppError(Kind::Message, sentence); }
    static AppError conflict() { return AppError(Kind::Conflict, conflictSentence()); }
    static AppError capacity() { return AppError(Kind::Capacity, capacitySentence()); }

    static QString capacitySentence()
    {
        return QStringLiteral(
            "Storage is full. Cleanup could not free enough space; your changes are saved locally.");
    }
    // A conflict has no description of its own; this is what a user sees if one ever reaches them.
    static QString conflictSentence()
    {
        return QStringLiteral("The sync server reported a conflict. Retry sync.");
    }

    Kind kind() const noexcept { return m_kind; }
    bool isMessage() const noexcept { return m_kind == Kind::Message; }
    bool isConflict() const noexcept { return m_kind == Kind::Conflict; }
    bool isCapacity() const noexcept { return m_kind == Kind::Capacity; }

    // The error's own description: the sentence of a message, none for a conflict, the fixed capacity
    // sentence.
    std::optional<QString> errorDescription() const
    {
        if (m_kind == Kind::Conflict) {
            return std::nullopt;
        }
        return sentence();
    }

private:
    AppError(Kind kind, const QString& sentence) : UserFacingError(sentence), m_kind(kind) {}
    Kind m_kind;
};

} // namespace quorvel
