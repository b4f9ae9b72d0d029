#include "account/ProjectConfiguration.h"

#include "platform/Preferences.h"

#include <QSettings>
#include <mutex>

namespace quorvel {

namespace {

std::mutex valuesMutex;
std::optional<ProjectConfiguration::Values> currentValues;

QString setting(QSettings& settings, const QString& key, const QString& fallback)
{
    const QString value = settings.value(key).toString();
    return value.isEmpty() ? fallback : value;
}

ProjectConfiguration::Values readValues()
{
    const ProjectConfiguration::Values defaults = ProjectConfiguration::builtIn();
    const auto settings = openPreferences();
    return {setting(*settings, QStringLiteral("projectEndpoint"), defaults.endpoint),
            setting(*settings, QStringLiteral("projectAPIKey"), defaults.apiKey),
            setting(*settings, QStringLiteral("projectHostedDomain"), defaults.hostedDomain)};
}

ProjectConfiguration::Values values()
{
    std::lock_guard lock(valuesMutex);
    if (!currentValues) {
        currentValues = readValues();
    }
    return *currentValues;
}

} // namespace

ProjectConfiguration::Values ProjectConfiguration::builtIn()
{
    return {QStringLiteral("https://quorvelsync.supabase.co"),
            QStringLiteral("sb_publishable_q7VtR2mXk9LcW4pN8sB1dF6hJ3yA0eG"), QStringLiteral("supabase.co")};
}

QString ProjectConfiguration::endpoint()
{
    return values().endpoint;
}

QString ProjectConfiguration::apiKey()
{
    return values().apiKey;
}

QString ProjectConfiguration::hostedDomain()
{
    return values().hostedDomain;
}

bool ProjectConfiguration::isHostedProjectHost(const QString& host)
{
    return host.endsWith(u'.' + hostedDomain(), Qt::CaseSensitive);
}

QString ProjectConfiguration::projectUrlPrompt()
{
    return QStringLiteral("Enter your Supabase project URL (https://….%1).").arg(hostedDomain());
}

void ProjectConfiguration::setValues(std::optional<Values> replacement)
{
    std::lock_guard lock(valuesMutex);
    currentValues = std::move(replacement);
}

} // namespace quorvel
