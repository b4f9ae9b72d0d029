#pragma once

#include "platform/Preferences.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <variant>

namespace quorvel {

// Every preference of the program, with the type it is read as and the value that stands while nothing
// readable is stored (the default the Settings window shows). The keys and their stored form are those the
// program has always written, so existing preferences files keep reading. Everything reads and writes
// through these entries (Preferences::read and write, or enabled() for a switch that a screen reads with a
// default of its own); no caller names a key.
struct AppPreferences {
    // --- The switches and the choice of the Settings window -----------------------------------------------
    static inline const Preference<bool> captureText{QStringLiteral("pref.captureText"), true};
    static inline const Preference<bool> captureImages{QStringLiteral("pref.captureImages"), true};
    static inline const Preference<bool> credentialDetection{QStringLiteral("pref.credentialDetection"),
                                                             true};
    static inline const Preference<bool> imageSearch{QStringLiteral("pref.imageSearch"), true};
    static inline const Preference<bool> quickActions{QStringLiteral("pref.quickActions"), true};
    static inline const Preference<bool> pullToSync{QStringLiteral("pref.pullToSync"), true};
    static inline const Preference<bool> syncStatus{QStringLiteral("pref.syncStatus"), true};
    static inline const Preference<bool> pasteStacks{QStringLiteral("pref.pasteStacks"), false};
    static inline const Preference<bool> smartCollections{QStringLiteral("pref.smartCollections"), false};
    static inline const Preference<bool> sharedCollections{QStringLiteral("pref.sharedCollections"), false};
    // Whole seconds; what a copied Vault item's clear waits for is vaultExpiry() of it.
    static inline const Preference<int> vaultCopyExpiry{QStringLiteral("pref.vaultCopyExpiry"), 60};

    // --- The library store --------------------------------------------------------------------------------
    static inline const Preference<bool> paused{QStringLiteral("paused"), false};

    // --- The program on the desktop -----------------------------------------------------------------------
    static inline const Preference<bool> directPasteEnabled{QStringLiteral("directPasteEnabled"), false};
    // The clipboard shortcut: a Qt key code and a modifier mask (Super 256, Shift 512, Alt 2048, Control
    // 4096), Super+Shift+V until the user records another; the label is what the recorder showed.
    static inline const Preference<quint32> shortcutKey{QStringLiteral("shortcutKey"), quint32(Qt::Key_V)};
    static inline const Preference<quint32> shortcutMods{QStringLiteral("shortcutMods"), 256 | 512};
    static inline const Preference<QString> shortcutLabel{QStringLiteral("shortcutLabel"),
                                                          QStringLiteral("Super+Shift+V")};

    // --- File transfers -----------------------------------------------------------------------------------
    // The name this device goes by; empty: the host's name.
    static inline const Preference<QString> transferDeviceName{QStringLiteral("transferDeviceName"),
                                                               QString()};
    // The transfer service and the web pages of its sharing links.
    static inline const Preference<QString> transferServiceBase{
        QStringLiteral("transferServiceBase"), QStringLiteral("https://files.quorvel.example")};

    // --- The account --------------------------------------------------------------------------------------
    // The hosted project the program is built for, and the domain its hosting service places projects in.
    static inline const Preference<QString> projectEndpoint{
        QStringLiteral("projectEndpoint"), QStringLiteral("https://quorvelsync.supabase.co")};
    static inline const Preference<QString> projectAPIKey{
        QStringLiteral("projectAPIKey"), QStringLiteral("sb_publishable_q7VtR2mXk9LcW4pN8sB1dF6hJ3yA0eG")};
    static inline const Preference<QString> projectHostedDomain{QStringLiteral("projectHostedDomain"),
                                                                QStringLiteral("supabase.co")};
    // The e-mail link asked for and not yet opened; an empty endpoint or key: none is pending.
    static inline const Preference<QString> emailLinkEndpoint{QStringLiteral("emailLinkEndpoint"), QString()};
    static inline const Preference<QString> emailLinkAPIKey{QStringLiteral("emailLinkAPIKey"), QString()};
    static inline const Preference<QString> emailLinkEmail{QStringLiteral("emailLinkEmail"), QString()};
    static inline const Preference<QString> emailLinkIntent{QStringLiteral("emailLinkIntent"),
                                                            QStringLiteral("signin")};

    // One entry of any type, for code that walks the whole table.
    using AnyPreference = std::variant<const Preference<bool>*, const Preference<int>*,
                                       const Preference<quint32>*, const Preference<QString>*>;
    // Every entry above.
    static QList<AnyPreference> all();

    // A switch as a reader other than the Settings window sees it: what is stored, or `whenUnset` while
    // nothing readable is stored under its key (so a switch the Settings window shows as off until it is
    // first set can count as on elsewhere).
    static bool enabled(const Preferences* preferences, const Preference<bool>& entry, bool whenUnset = true);

    // How long a copied Vault item stays on the clipboard, in seconds: the stored whole number mapped into
    // 15 to 600, with 0 (or nothing readable stored) meaning 60.
    static double vaultExpiry(const Preferences* preferences);
};

} // namespace quorvel
