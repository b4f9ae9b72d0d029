/*
 * Tests the keys, credential and salts derived from an account's password. Published vectors pin
 * the PBKDF2 step, and fixed answers pin the results built on it, so a change that would lock out
 * existing accounts shows up here. The inputs are covered as well: the address is normalised
 * before use, the password is taken as typed, and a salt must be strict Base64 of 16 bytes.
 */
#include "records/AccountCrypto.h"
#include "platform/Base64.h"
#include "records/VaultCrypto.h"
#include "runtime/AppError.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// The known answers below belong to exactly this password and salt; with either changed they no
// longer hold.
const QString password = QStringLiteral("correct horse");
// Base64 of the bytes 0x00 to 0x0f.
const QString fixedSalt = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");

} // namespace

// RFC 7914 section 11: the PBKDF2-HMAC-SHA256 vectors.
TEST(AccountCrypto, Pbkdf2MatchesPublishedVectors)
{
    // The password and salt are raw bytes here, and the derived key is lower-case hex as toHex
    // writes it.
    struct Vector {
        QByteArray password, salt;
        int iterations;
        const char* derived;
    };
    const Vector vectors[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& v : vectors) {
        // 64 bytes are two SHA-256 blocks of 32, so the second block of the derivation is checked
        // too.
        EXPECT_EQ(AccountCrypto::pbkdf2Sha256(v.password, v.salt, v.iterations, 64).toHex(),
                  QByteArray(v.derived));
    }
}

// The labels and the iteration count are part of stored data: these answers must never change.
TEST(AccountCrypto, DerivedKeysMatchKnownAnswers)
{
    const QString wrapping = AccountCrypto::wrappingKey(password, fixedSalt);
    const QString backup = AccountCrypto::backupKey(password, fixedSalt);
    EXPECT_EQ(wrapping, QStringLiteral("ztrzIo8I12yJdgkrmNr0Aw3dGhTRA+iwOLs1dSq3BSM="));
    EXPECT_EQ(backup, QStringLiteral("sg6BdZgkR4JFxWk+WFY9iUG7C0pkdcPaANVTQPFAeF0="));
    // Both keys come from the same password and salt, yet must differ, so that one cannot stand in
    // for the other.
    EXPECT_NE(wrapping, backup);
    for (const QString& key : {wrapping, backup}) {
        // Shows that a derived key has the form VaultCrypto takes. Sealing and opening are given
        // the same context text.
        const QString sealed = VaultCrypto::seal(QByteArray("envelope"), key, QStringLiteral("account:u1"));
        EXPECT_EQ(VaultCrypto::open(sealed, key, QStringLiteral("account:u1")), QByteArray("envelope"));
    }
    // The address is normalised before it salts the credential; the password is used as typed.
    EXPECT_EQ(AccountCrypto::authenticationCredential(QStringLiteral(" \tAlice@Example.COM\n"), password),
              QStringLiteral("7u67iBY6zcOOB5bcUzl1Mgt/bsV/vXUDPQOBLGcXCGc="));
    // Full lower-casing gives a capital sigma at the end of a word its final form, as every client must.
    EXPECT_EQ(AccountCrypto::authenticationCredential(
                  QStringLiteral("\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3@x.gr"), password),
              QStringLiteral("X7gj++tBt+2CAXQ2aryIXFi6l01YeNSQV8ctZ8dm7lI="));
    // A trailing space counts as part of the password; trimming it would give the same key.
    EXPECT_NE(AccountCrypto::wrappingKey(password + QLatin1Char(' '), fixedSalt), wrapping);
}

TEST(AccountCrypto, NormalisesEmailByTrimmingAndFullLowerCasing)
{
    struct Case {
        QString typed, normalized;
    };
    const Case cases[] = {
        {QStringLiteral("alice@example.com"), QStringLiteral("alice@example.com")},
        {QStringLiteral("  ALICE@Example.Com\r\n"), QStringLiteral("alice@example.com")},
        {QString::fromUtf8("\u2028\u00c5SA@EXAMPLE.COM\u0085"), QString::fromUtf8("\u00e5sa@example.com")},
        {QStringLiteral("a b@example.com "), QStringLiteral("a b@example.com")},
        {QStringLiteral("\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3@x.gr"),
         QStringLiteral("\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2@x.gr")},
        {QStringLiteral("\u03A3\u0391@x.gr"), QStringLiteral("\u03C3\u03B1@x.gr")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountCrypto::normalizedEmail(c.typed), c.normalized) << c.typed.toStdString();
    }
}

TEST(AccountCrypto, RefusesSaltsThatAreNotStrict16ByteBase64)
{
    const QString invalidSalt = QStringLiteral("Invalid account salt");
    // One byte short, one byte long, a trailing newline, missing padding, and empty.
    for (const QString& salt :
         {encodeBase64(QByteArray(15, 's')), encodeBase64(QByteArray(17, 's')), fixedSalt + QLatin1Char('\n'),
          QStringLiteral("AAECAwQFBgcICQoLDA0ODw"), QString()}) {
        try {
            AccountCrypto::wrappingKey(password, salt);
            // Records the failure without leaving the test, so the remaining salts are still
            // tried.
            ADD_FAILURE() << "accepted " << salt.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.sentence(), invalidSalt);
        }
    }
}

TEST(AccountCrypto, SaltsAreFreshSixteenByteTexts)
{
    const QString first = AccountCrypto::salt();
    const QString second = AccountCrypto::salt();
    EXPECT_NE(first, second);
    for (const QString& salt : {first, second}) {
        // 16 bytes are five groups of three and one byte over: 5 * 4 characters plus a last group
        // of four that ends in "==", 24 in all.
        EXPECT_EQ(salt.size(), 24);
        EXPECT_TRUE(salt.endsWith(QStringLiteral("==")));
        EXPECT_EQ(decodeBase64Strict(salt)->size(), 16);
    }
}
