#pragma once

#include <QSettings>
#include <QString>

namespace quorvel {

// The preference keys of the program and their readers over a preferences store.
struct AppPreferences {
    static inline const QString captureText = QStringLiteral("pref.captureText");
    static inline const QString captureImages = QStringLiteral("pref.captureImages");
    static inline const QString imageSearch = QStringLiteral("pref.imageSearch");
    static inline const QString quickActions = QStringLiteral("pref.quickActions");
    static inline const QString pullToSync = QStringLiteral("pref.pullToSync");
    static inline const QString syncStatus = QStringLiteral("pref.syncStatus");
    static inline const QString pasteStacks = QStringLiteral("pref.pasteStacks");
    static inline const QString smartCollections = QStringLiteral("pref.smartCollections");
    static inline const QString sharedCollections = QStringLiteral("pref.sharedCollections");
    static inline const QString vaultCopyExpiry = QStringLiteral("pref.vaultCopyExpiry");
    static inline const QString credentialDetection = QStringLiteral("pref.credentialDetection");

    // The stored switch, or the default when the key holds nothing.
    static bool enabled(const QSettings& settings, const QString& key, bool defaultValue = true);

    // How long a copied Vault item stays on the clipboard, in seconds: 15 to 600, 60 when unset.
    static double vaultExpiry(const QSettings& settings);
};

} // namespace quorvel
