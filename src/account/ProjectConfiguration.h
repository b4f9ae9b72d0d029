#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// The hosted project the program is built for, and the domain under which the hosting service places its
// projects. These are settings with built-in defaults: the preferences store may name another project
// ("projectEndpoint", "projectAPIKey", "projectHostedDomain"), and tests replace them for the process.
// The values are read once, on first use. Safe from any thread.
class ProjectConfiguration {
public:
    ProjectConfiguration() = delete;

    struct Values {
        QString endpoint;     // an HTTPS project URL without a trailing "/"
        QString apiKey;       // that project's publishable key
        QString hostedDomain; // e.g. "supabase.co": project hosts end with "." and this
    };

    // The built-in project URL: an account whose endpoint equals it exactly is on the built-in project.
    static QString endpoint();
    // The built-in publishable key (not a secret: it only seeds the Settings form).
    static QString apiKey();
    static QString hostedDomain();

    // Whether a host lies in the hosted domain (a case-sensitive suffix test on the host text).
    static bool isHostedProjectHost(const QString& host);
    // "Enter your Supabase project URL (https://….<domain>)."
    static QString projectUrlPrompt();

    static Values builtIn();
    // Replaces the values for the rest of the process; nullopt reads the settings again on next use.
    static void setValues(std::optional<Values> values);
};

} // namespace quorvel
