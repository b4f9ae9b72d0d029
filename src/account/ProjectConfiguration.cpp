#include "account/ProjectConfiguration.h"

namespace quorvel {

namespace {

QString setting(const QSettings& settings, const QString& key, const QString& fallback)
{
    const QString value = settings.value(key).toString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

ProjectConfiguration ProjectConfiguration::builtIn()
{
    return {QStringLiteral("https://quorvelsync.supabase.co"),
            QStringLiteral("sb_publishable_q7VtR2mXk9LcW4pN8sB1dF6hJ3yA0eG"), QStringLiteral("supabase.co")};
}

ProjectConfiguration ProjectConfiguration::fromPreferences(const QSettings& settings)
{
    const ProjectConfiguration defaults = builtIn();
    return {setting(settings, QStringLiteral("projectEndpoint"), defaults.endpoint),
            setting(settings, QStringLiteral("projectAPIKey"), defaults.apiKey),
            setting(settings, QStringLiteral("projectHostedDomain"), defaults.hostedDomain)};
}

bool ProjectConfiguration::isHostedProjectHost(const QString& host) const
{
    return host.endsWith(u'.' + hostedDomain, Qt::CaseSensitive);
}

QString ProjectConfiguration::projectUrlPrompt() const
{
    return QStringLiteral("Enter your Supabase project URL (https://….%1).").arg(hostedDomain);
}

} // namespace quorvel
