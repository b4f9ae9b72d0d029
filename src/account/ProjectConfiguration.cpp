/*
 * Reads the project settings through readPreference() and applies the hosted domain to a host test
 * and to the prompt for a project URL.
 */
#include "account/ProjectConfiguration.h"

#include "records/AppPreferences.h"

namespace quorvel {

ProjectConfiguration ProjectConfiguration::builtIn()
{
    return fromPreferences(nullptr);
}

ProjectConfiguration ProjectConfiguration::fromPreferences(const Preferences* preferences)
{
    return {readPreference(preferences, AppPreferences::projectEndpoint),
            readPreference(preferences, AppPreferences::projectAPIKey),
            readPreference(preferences, AppPreferences::projectHostedDomain)};
}

bool ProjectConfiguration::isHostedProjectHost(const QString& host) const
{
    // The added dot ties the match to a whole label: with "supabase.co", "abc.supabase.co" passes,
    // while "notsupabase.co" and "supabase.co" itself do not.
    return host.endsWith(u'.' + hostedDomain, Qt::CaseSensitive);
}

QString ProjectConfiguration::projectUrlPrompt() const
{
    return QStringLiteral("Enter your Supabase project URL (https://….%1).").arg(hostedDomain);
}

} // namespace quorvel
