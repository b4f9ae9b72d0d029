#pragma once

#include "runtime/UserFacingError.h"

#include <QByteArray>
#include <QString>

namespace quorvel {

// A failure of the cipher itself: a box too short to hold nonce and tag, a key of a length AES does not
// take, or a box that does not authenticate under the given key and associated data.
class CipherError : public UserFacingError {
public:
    enum class Kind { IncorrectParameterSize, IncorrectKeySize, AuthenticationFailure };

    explicit CipherError(Kind kind);

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Sealed text: AES-GCM boxes laid out as a 12-byte random nonce, the ciphertext and a 16-byte tag, with the
// caller's id bound in as associated data so that a box moved to another record or purpose no longer opens.
// Keys travel as standard base64 of 32 bytes. Pure functions, safe from any thread.
class VaultCrypto {
public:
    VaultCrypto() = delete;

    static constexpr qsizetype keyBytes = 32;
    static constexpr qsizetype nonceBytes = 12;
    static constexpr qsizetype tagBytes = 16;
    static constexpr qsizetype overheadBytes = nonceBytes + tagBytes;

    // A fresh random 256-bit key as base64 text (44 characters).
    static QString randomKey();

    // Seals `data` under `key` (base64 of exactly 32 bytes, else AppError "Invalid key") with the UTF-8 of
    // `id` as associated data; returns the base64 text of the box.
    static QString seal(const QByteArray& data, const QString& key, const QString& id);

    // Opens sealed text. Key or sealed text that is not strict base64 throws AppError "Invalid encrypted
    // payload"; everything else the cipher refuses throws CipherError.
    static QByteArray open(const QString& sealed, const QString& key, const QString& id);

    // The same sealed text held as ASCII bytes, for large values written to or read from files: it saves
    // widening a whole library to UTF-16 and narrowing it back.
    static QByteArray sealAscii(const QByteArray& data, const QString& key, const QString& id);
    static QByteArray openAscii(const QByteArray& sealed, const QString& key, const QString& id);

    // The same box as raw bytes (file chunks). sealBytes takes exactly 32 key bytes; openBytes takes a
    // 16-, 24- or 32-byte key. Both throw CipherError on refusal.
    static QByteArray sealBytes(const QByteArray& data, const QByteArray& key32, const QByteArray& aad);
    static QByteArray openBytes(const QByteArray& box, const QByteArray& key, const QByteArray& aad);

    // The same boxes sealed and opened inside one buffer, so that a large chunk needs no second copy.
    // Sealing: `box` holds nonceBytes spare bytes, the plain bytes, then tagBytes spare bytes, and becomes
    // the box. Opening: `box` becomes nonce, plain bytes and tag (the plain bytes from offset nonceBytes);
    // when it does not authenticate, the plain region is wiped before CipherError is thrown.
    static void sealBytesInPlace(QByteArray& box, const QByteArray& key32, const QByteArray& aad);
    static void openBytesInPlace(QByteArray& box, const QByteArray& key, const QByteArray& aad);

    // Whether the box's plain bytes would begin with `prefix`, worked out from as many bytes of ciphertext
    // without authenticating the box: a cheap test of which of many places may hold a box of a known kind,
    // each then opened in full. No plain byte leaves it. `box` holds the nonce and at least as many bytes
    // of ciphertext as `prefix`; `key32` is 32 bytes.
    static bool mayBeginWith(QByteArrayView box, const QByteArray& key32, QByteArrayView prefix);

    // `count` bytes from the system's cryptographically secure generator.
    static QByteArray randomBytes(qsizetype count);

    // Overwrites the bytes of a secret that this holder alone owns, then empties it. A buffer that is
    // still shared with another holder is only released, never scribbled over under them.
    static void wipe(QByteArray& secret);
    static void wipe(QString& secret);
};

// Wipes a secret (QByteArray or QString) when it goes out of scope.
template <typename Secret> class WipeOnExit {
public:
    explicit WipeOnExit(Secret& secret) : m_secret(secret) {}
    ~WipeOnExit() { VaultCrypto::wipe(m_secret); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Secret& m_secret;
};

} // namespace quorvel
