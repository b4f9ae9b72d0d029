/*
 * Lists the preference table for code that walks it and adjusts two kinds of reads: switches with
 * a caller's own default, and the Vault expiry, which is brought into range.
 */
#include "records/AppPreferences.h"

namespace quorvel {

// Kept by hand: a new entry in the header is missed by walkers until its address is added here.
QList<AppPreferences::AnyPreference> AppPreferences::all()
{
    return {&captureText,         &captureImages,       &credentialDetection, &imageSearch,
            &quickActions,        &pullToSync,          &syncStatus,          &pasteStacks,
            &smartCollections,    &sharedCollections,   &vaultCopyExpiry,     &paused,
            &directPasteEnabled,  &shortcutKey,         &shortcutMods,        &shortcutLabel,
            &transferDeviceName,  &transferServiceBase, &projectEndpoint,     &projectAPIKey,
            &projectHostedDomain, &emailLinkEndpoint,   &emailLinkAPIKey,     &emailLinkEmail,
            &emailLinkIntent};
}

bool AppPreferences::enabled(const Preferences* preferences, const Preference<bool>& entry, bool whenUnset)
{
    // The read falls back to the entry's own value only when nothing readable is stored.
    return readPreference(preferences, Preference<bool>{entry.key, whenUnset});
}

double AppPreferences::vaultExpiry(const Preferences* preferences)
{
    const int stored = readPreference(preferences, vaultCopyExpiry);
    // Tested before the lower bound, which would otherwise turn 0 into 15 instead of the default
    // 60.
    if (stored == 0) {
        return vaultCopyExpiry.fallback;
    }
    // Negative values land here too: -5 and 15 both give 15, 16 stays 16, and 900 becomes 600.
    if (stored < 16) {
        return 15;
    }
    if (stored > 600) {
        return 600;
    }
    return double(stored);
}

} // namespace quorvel
