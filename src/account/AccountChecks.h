#pragma once

#include "account/ProjectConfiguration.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace quorvel {

// Checks that the account flows share on what the user typed and on what the service answered.
class AccountChecks {
public:
    AccountChecks() = delete;

    // The project URL as the flows use it: trimmed of white space and line breaks, then of "/" at both ends.
    static QString normalizedBase(const QString& endpoint);

    // Refuses a project URL outside the hosted domain (the project-URL prompt) and, through a throw-away
    // pairing, one that is not a plain HTTPS address or a key that is not publishable.
    static void checkProject(const QString& base, const QString& apiKey, const ProjectConfiguration& project);

    // The user record's "id" when it is the text of a UUID; otherwise throws AppError `failure`.
    static QString userId(const QJsonObject& user, const QString& failure);

    // A member's text; nothing when it is missing or not text.
    static std::optional<QString> text(const QJsonObject& object, const QString& name);
};

} // namespace quorvel
