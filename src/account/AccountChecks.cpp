/*
 * Turns typed or received account values into ones the callers can use, or throws an AppError with
 * text for the user. The functions keep no state between calls. checkProject does not trim its
 * input, so a base with outer blanks or slashes should go through normalizedBase first.
 */
#include "account/AccountChecks.h"

#include "account/ProjectConfiguration.h"
#include "platform/UnicodeText.h"
#include "platform/UrlComponents.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <QRegularExpression>

namespace quorvel {

QString AccountChecks::normalizedBase(const QString& endpoint)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(endpoint);
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    // For "//" this loop moves begin up to end, so the next one stops at once and the result is
    // empty.
    while (begin < end && trimmed[begin] == u'/') {
        ++begin;
    }
    while (end > begin && trimmed[end - 1] == u'/') {
        --end;
    }
    return trimmed.mid(begin, end - begin);
}

void AccountChecks::checkProject(const QString& base, const QString& apiKey,
                                 const ProjectConfiguration& project)
{
    const auto url = UrlComponents::parse(base);
    if (!url || !url->host || !project.isHostedProjectHost(*url->host)) {
        throw AppError::message(project.projectUrlPrompt());
    }
    // The random keys only fill the pairing's other fields; the temporary is dropped after
    // validate().
    Pairing{base, VaultCrypto::randomKey(), VaultCrypto::randomKey(), apiKey}.validate();
}

QString AccountChecks::userId(const QJsonObject& user, const QString& failure)
{
    // \z, unlike $, does not match before a final line break.
    static const QRegularExpression uuid(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    const auto id = text(user, QStringLiteral("id"));
    if (!id || !uuid.match(*id).hasMatch()) {
        throw AppError::message(failure);
    }
    return *id;
}

std::optional<QString> AccountChecks::text(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = object.value(name);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace quorvel
