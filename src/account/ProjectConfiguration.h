#pragma once

#include "platform/Preferences.h"

#include <QString>

namespace quorvel {

// The hosted project the program is built for, and the domain under which the hosting service places its
// projects. These are settings with built-in defaults: the preferences store may name another project
// ("projectEndpoint", "projectAPIKey", "projectHostedDomain"). The account reads them once, when it is made.
struct ProjectConfiguration {
    QString endpoint;     // an HTTPS project URL without a trailing "/"; an account whose endpoint equals it
                          // exactly is on the built-in project
    QString apiKey;       // that project's publishable key (not a secret: it only seeds the Settings form)
    QString hostedDomain; // e.g. "supabase.co": project hosts end with "." and this

    static ProjectConfiguration builtIn();
    // The values the preferences name, each one that is unset or empty taken from builtIn() (all of it
    // without preferences).
    static ProjectConfiguration fromPreferences(const Preferences* preferences);

    // Whether a host lies in the hosted domain (a case-sensitive suffix test on the host text).
    bool isHostedProjectHost(const QString& host) const;
    // "Enter your Supabase project URL (https://….<domain>)."
    QString projectUrlPrompt() const;
};

} // namespace quorvel
