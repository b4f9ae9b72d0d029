#pragma once

#include "platform/Preferences.h"

#include <QString>

namespace quorvel {

// The product web service that carries file transfers ("/api/transfers") and opens sharing links
// ("/share/#..."). A setting with a built-in default: the preferences store may name another base
// ("transferServiceBase"). The composition root reads it once and hands it to the transfer-client factory
// and the account's revocation; nothing reads it by itself.
struct TransferServiceConfiguration {
    // Without a trailing "/".
    QString webBase;

    static TransferServiceConfiguration builtIn();
    // The base the preferences name, else the built-in one (that one without preferences).
    static TransferServiceConfiguration fromPreferences(const Preferences* preferences);

    // Whether requests may go to `base`: HTTPS, or plain HTTP to this machine's loopback address (local
    // test services only).
    static bool isAcceptableBase(const QString& base);
};

} // namespace quorvel
