#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Decides whether a copied text looks like a credential. Pure functions: no state, callable from any thread.
// Rules run in a fixed order and the first that matches gives the reason.
struct CredentialDetector {
    enum class Reason {
        privateKey,
        providerKey,
        jsonWebToken,
        assignment,
        highEntropy,
    };

    struct Match {
        Reason reason;

        bool operator==(const Match&) const = default;
    };

    // The reason's stored text (kept in credential notices), and back; unknown texts give nullopt.
    static QString rawValue(Reason reason);
    static std::optional<Reason> reasonFromRawValue(const QString& text);

    // The first rule that matches, or nullopt. The one entry point capture and the history scan use.
    static std::optional<Match> match(const QString& text);
    static bool looksLikeCredential(const QString& text);

    // One line such as `export API_TOKEN=...` whose value is not a placeholder.
    static bool isCredentialAssignment(const QString& line);
    // One white-space-free token that looks random enough to be a secret.
    static bool isHighEntropySecret(const QString& token);
    // Shannon entropy in bits per user-perceived character; 0 for an empty text.
    static double entropy(const QString& text);
    // Whether the whole text is one token of a known vendor.
    static bool isProviderKey(const QString& text);
    // Whether the whole text is one JSON Web Token.
    static bool isJWT(const QString& text);

private:
    static bool isPlaceholder(const QString& value);
};

} // namespace quorvel
