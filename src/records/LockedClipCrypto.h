#pragma once

#include "records/Clip.h"
#include "runtime/UserFacingError.h"

#include <QString>
#include <optional>

namespace quorvel {

// The Vault record envelope: the whole plain item is sealed under a fresh item key ("vault-content:" + id),
// and the item key is sealed under the library key ("vault-key:" + id). Both ids bind the record's id, so
// neither box opens on another record. Pure functions, safe from any thread.
class LockedClipCrypto {
public:
    LockedClipCrypto() = delete;

    // Why a Vault record could not be opened. The raw value is the reason's message; the sentence adds
    // that nothing was lost.
    class OpenFailure : public UserFacingError {
    public:
        enum class Reason { Missing, Key, Content, Format, Identity };

        explicit OpenFailure(Reason reason);

        Reason reason() const noexcept { return m_reason; }
        QString rawValue() const { return rawValue(m_reason); }
        static QString rawValue(Reason reason);
        // The failure whose raw value is exactly `text`, nothing for any other text.
        static std::optional<OpenFailure> fromRawValue(const QString& text);

        bool operator==(const OpenFailure& other) const noexcept { return m_reason == other.m_reason; }

    private:
        Reason m_reason;
    };

    // The Vault record of a plain item, sealed under `recoveryKey` (the library key). Throws the errors of
    // JSON encoding and of VaultCrypto::seal unchanged ("Invalid key" for a key that is not 32 bytes).
    static Clip seal(const Clip& plain, const QString& recoveryKey);

    // The plain item of a Vault record, with recordType "vault" and pinned set. Throws OpenFailure only.
    static Clip open(const Clip& record, const QString& recoveryKey);

    // The key the open Vault session uses: the library key itself. Device-owner authentication gates the
    // session but does not change the key.
    static QString protectedKey(const QString& key) { return key; }
};

} // namespace quorvel
