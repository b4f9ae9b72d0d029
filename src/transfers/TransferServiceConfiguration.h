#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// The product web service that carries file transfers ("/api/transfers") and opens sharing links
// ("/share/#..."). A setting with a built-in default: the preferences store may name another base
// ("transferServiceBase"); tests replace it for the process. Read once, on first use; safe from any thread.
class TransferServiceConfiguration {
public:
    TransferServiceConfiguration() = delete;

    // The built-in base, without a trailing "/".
    static QString builtInBase();
    static QString webBase();
    // Replaces the base for the rest of the process; nullopt reads the settings again on next use.
    static void setWebBase(std::optional<QString> base);

    // Whether requests may go to `base`: HTTPS, or plain HTTP to this machine's loopback address (local
    // test services only).
    static bool isAcceptableBase(const QString& base);
};

} // namespace quorvel
