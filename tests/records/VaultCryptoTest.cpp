/*
 * Tests AES-GCM sealing at two levels: raw boxes of bytes, and base64 text whose key is also
 * base64 and whose record id is bound in as associated data. A box is a 12-byte nonce, the
 * ciphertext and a 16-byte tag, and published vectors fix that layout from outside. The other
 * tests seal and open across the different forms, then alter one input at a time. They tell apart
 * cipher errors, which carry a kind, and text that is refused before any cipher runs, which yields
 * a sentence.
 */
#include "records/VaultCrypto.h"
#include "platform/Base64.h"
#include "runtime/AppError.h"
#include "support/ThrownSentence.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace quorvel;

namespace {

// The kind of cipher error the call throws, nothing when it throws none (other exceptions propagate).
std::optional<CipherError::Kind> cipherFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CipherError& error) {
        return error.kind();
    }
    return std::nullopt;
}

QByteArray hex(const char* text)
{
    // Qt skips characters that are not hex digits, so a mistyped vector gives shorter or shifted
    // bytes and not an error.
    return QByteArray::fromHex(text);
}

const char* const gcmKey256 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char* const gcmNonce = "cafebabefacedbaddecaf888";
const char* const gcmPlain = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                             "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

} // namespace

// Test cases 3 and 13 to 16 of the GCM specification (96-bit IVs), as nonce + ciphertext + tag boxes.
TEST(VaultCrypto, OpensPublishedAesGcmVectors)
{
    // The last 16 bytes of cipherAndTag are the tag. With an empty plaintext nothing else is in
    // it, and the box is just 28 bytes long.
    struct Vector {
        const char* name;
        QByteArray key, nonce, aad, plain, cipherAndTag;
    };
    const QByteArray zeroKey(32, '\0');
    const QByteArray zeroNonce(12, '\0');
    // Case 16 uses the first 60 plaintext bytes, three blocks and 12 bytes more, so it covers a
    // partial last block. Case 3 has a 16-byte key, which opening accepts although sealing does
    // not.
    const Vector vectors[] = {
        {"13: empty plaintext", zeroKey, zeroNonce, {}, {}, hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {"14: one zero block",
         zeroKey,
         zeroNonce,
         {},
         QByteArray(16, '\0'),
         hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
        {"15: four blocks",
         hex(gcmKey256),
         hex(gcmNonce),
         {},
         hex(gcmPlain),
         hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
             "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
             "b094dac5d93471bdec1a502270e3cc6c")},
        {"16: associated data", hex(gcmKey256), hex(gcmNonce),
         hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), hex(gcmPlain).first(60),
         hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
             "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
             "76fc6ece0f4e1768cddf8853bb2d551b")},
        {"3: AES-128 key",
         hex("feffe9928665731c6d6a8f9467308308"),
         hex(gcmNonce),
         {},
         hex(gcmPlain),
         hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
             "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
             "4d5c2af327cd64a62cf35abd2ba6fab4")},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const QByteArray box = v.nonce + v.cipherAndTag;
        EXPECT_EQ(VaultCrypto::openBytes(box, v.key, v.aad), v.plain);
        QByteArray altered = box;
        // One changed bit in the tag's last byte must be enough to refuse the box.
        altered[altered.size() - 1] = char(altered.back() ^ 1);
        EXPECT_EQ(cipherFailure([&] { VaultCrypto::openBytes(altered, v.key, v.aad); }),
                  CipherError::Kind::AuthenticationFailure);
    }
    // The same box as sealed text: base64 of nonce, ciphertext and tag, the id's UTF-8 as associated data.
    EXPECT_EQ(VaultCrypto::open(QStringLiteral("AAAAAAAAAAAAAAAAUw+K+8dFNrmpY7TxxMtziw=="),
                                encodeBase64(zeroKey), QString()),
              QByteArray());
}

TEST(VaultCrypto, SealsWithFreshNonceAndOpensWithSameKeyAndId)
{
    const QString key = VaultCrypto::randomKey();
    // The accented letter is two bytes in UTF-8. The hex escape ends only because the next letter
    // is not a hex digit; one from a to f there would be read as part of it.
    const QByteArray data("{\"text\":\"h\xc3\xa9llo\"}");
    // The id holds a character outside ASCII, so turning it into associated data has to work the
    // same way for sealing and opening.
    const QString id = QStringLiteral("vault-key:4f1c\u00e9");
    const QString first = VaultCrypto::seal(data, key, id);
    const QString second = VaultCrypto::seal(data, key, id);
    // Equal inputs must still give different texts, since reusing a nonce under one key breaks
    // GCM.
    EXPECT_NE(first, second);
    EXPECT_EQ(VaultCrypto::open(first, key, id), data);
    EXPECT_EQ(VaultCrypto::open(second, key, id), data);
    EXPECT_EQ(decodeBase64Strict(first)->size(), data.size() + 28);

    const QString empty = VaultCrypto::seal(QByteArray(), key, QStringLiteral("local"));
    // An empty message still has 28 bytes of nonce and tag: ten base64 groups, or 40 characters.
    EXPECT_EQ(empty.size(), 40);
    EXPECT_EQ(VaultCrypto::open(empty, key, QStringLiteral("local")), QByteArray());
}

TEST(VaultCrypto, RefusesTamperingWithCipherErrors)
{
    const QString key = VaultCrypto::randomKey();
    const QString id = QStringLiteral("vault-key:a");
    const QByteArray box = *decodeBase64Strict(VaultCrypto::seal(QByteArray("secret text"), key, id));
    // Works on a copy, so each case starts from the same good box and differs in a single bit.
    auto flipped = [&](qsizetype at) {
        QByteArray copy = box;
        copy[at] = char(copy[at] ^ 0x01);
        return encodeBase64(copy);
    };
    const QByteArray key16 = VaultCrypto::randomBytes(16);
    struct Case {
        const char* name;
        QString sealed, key, id;
        CipherError::Kind expected;
    };
    // Offset 0 is in the nonce, 12 is the first ciphertext byte and the last byte belongs to the
    // tag. A 27-byte box is one short of the minimum. A 20-byte key is no AES size and is refused
    // for that, while a 16-byte key is usable and fails only at the tag.
    const Case cases[] = {
        {"wrong key", encodeBase64(box), VaultCrypto::randomKey(), id,
         CipherError::Kind::AuthenticationFailure},
        {"other record's id", encodeBase64(box), key, QStringLiteral("vault-key:b"),
         CipherError::Kind::AuthenticationFailure},
        {"flipped nonce", flipped(0), key, id, CipherError::Kind::AuthenticationFailure},
        {"flipped ciphertext", flipped(12), key, id, CipherError::Kind::AuthenticationFailure},
        {"flipped tag", flipped(box.size() - 1), key, id, CipherError::Kind::AuthenticationFailure},
        {"27-byte box", encodeBase64(box.first(27)), key, id, CipherError::Kind::IncorrectParameterSize},
        {"empty box", QString(), key, id, CipherError::Kind::IncorrectParameterSize},
        {"20-byte key", encodeBase64(box), encodeBase64(QByteArray(20, 'k')), id,
         CipherError::Kind::IncorrectKeySize},
        {"16-byte key opens as AES-128 and fails authentication", encodeBase64(box), encodeBase64(key16), id,
         CipherError::Kind::AuthenticationFailure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cipherFailure([&] { VaultCrypto::open(c.sealed, c.key, c.id); }), c.expected) << c.name;
    }
}

TEST(VaultCrypto, RefusesKeyTextsThatAreNotStrict32ByteBase64)
{
    const QString key = VaultCrypto::randomKey();
    const QString sealed = VaultCrypto::seal(QByteArray("x"), key, QStringLiteral("local"));
    const QString invalidKey = QStringLiteral("Invalid key");
    const QString invalidPayload = QStringLiteral("Invalid encrypted payload");
    const QString local = QStringLiteral("local");

    // Decoding is strict, so a trailing newline or a missing character spoils the key, and
    // well-formed base64 of 16 or 33 bytes is refused for its length.
    for (const QString& badKey : {key + QLatin1Char('\n'), key.chopped(1), QStringLiteral("not base64!"),
                                  encodeBase64(QByteArray(16, 'k')), encodeBase64(QByteArray(33, 'k'))}) {
        EXPECT_EQ(thrownSentence([&] { VaultCrypto::seal(QByteArray("x"), badKey, local); }), invalidKey)
            << badKey.toStdString();
    }
    // Opening gives one sentence for a malformed key and for malformed sealed text, so it does not
    // say which of the two was wrong.
    EXPECT_EQ(thrownSentence([&] { VaultCrypto::open(sealed, key + QLatin1Char('\n'), local); }),
              invalidPayload);
    EXPECT_EQ(thrownSentence([&] { VaultCrypto::open(sealed + QLatin1Char('\n'), key, local); }),
              invalidPayload);
    EXPECT_EQ(thrownSentence([&] { VaultCrypto::open(sealed.chopped(1), key, local); }), invalidPayload);
}

TEST(VaultCrypto, RawBoxesUseTheSameLayout)
{
    const QByteArray key = *decodeBase64Strict(VaultCrypto::randomKey());
    const QByteArray aad("file-1:0");
    const QByteArray chunk(1000, 'c');
    const QByteArray box = VaultCrypto::sealBytes(chunk, key, aad);
    EXPECT_EQ(box.size(), chunk.size() + 28);
    EXPECT_EQ(VaultCrypto::openBytes(box, key, aad), chunk);
    // A raw box encoded as base64 opens through the text function when the id's UTF-8 equals the
    // associated data, which ties the two levels together.
    EXPECT_EQ(VaultCrypto::open(encodeBase64(box), encodeBase64(key), QStringLiteral("file-1:0")), chunk);
    // Key and box are right and only the last character of the associated data differs, so a box
    // cannot be opened under another's label.
    EXPECT_EQ(cipherFailure([&] { VaultCrypto::openBytes(box, key, QByteArray("file-1:1")); }),
              CipherError::Kind::AuthenticationFailure);
    // Sealing insists on 32 bytes, even where opening would take a 16-byte key.
    EXPECT_EQ(cipherFailure([&] { VaultCrypto::sealBytes(chunk, key.first(16), aad); }),
              CipherError::Kind::IncorrectKeySize);

    // Boxes made in one buffer are the same boxes.
    QByteArray inPlace = QByteArray(12, '\0') + chunk + QByteArray(16, '\0');
    VaultCrypto::sealBytesInPlace(inPlace, key, aad);
    EXPECT_EQ(VaultCrypto::openBytes(inPlace, key, aad), chunk);
    QByteArray opened = box;
    VaultCrypto::openBytesInPlace(opened, key, aad);
    // The buffer is not shortened after opening, so the plaintext has to be taken from offset 12
    // at its known length.
    EXPECT_EQ(opened.mid(12, chunk.size()), chunk);
    QByteArray refused = box;
    EXPECT_EQ(cipherFailure([&] { VaultCrypto::openBytesInPlace(refused, key, QByteArray("file-1:1")); }),
              CipherError::Kind::AuthenticationFailure);
    EXPECT_EQ(refused.mid(12, chunk.size()), QByteArray(chunk.size(), '\0')); // no unauthenticated plaintext
    QByteArray tooShort(27, 'x');
    EXPECT_EQ(cipherFailure([&] { VaultCrypto::openBytesInPlace(tooShort, key, aad); }),
              CipherError::Kind::IncorrectParameterSize);
}

TEST(VaultCrypto, AsciiFormIsTheSameSealedText)
{
    const QString key = VaultCrypto::randomKey();
    const QString id = QStringLiteral("local");
    const QByteArray data("{\"clips\":[]}");

    const QByteArray ascii = VaultCrypto::sealAscii(data, key, id);
    EXPECT_EQ(VaultCrypto::open(QString::fromLatin1(ascii), key, id), data);
    // The two forms are not compared character by character because their nonces differ; each is
    // opened by the other form's function instead.
    EXPECT_EQ(VaultCrypto::openAscii(VaultCrypto::seal(data, key, id).toLatin1(), key, id), data);

    QByteArray damaged = ascii;
    // Character 20 begins the sixth group and so changes byte 15 of the box, past the nonce and
    // within the ciphertext. The text remains valid base64, which is why a cipher error is
    // expected here and the payload sentence only for the added newline.
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    EXPECT_THROW(VaultCrypto::openAscii(damaged, key, id), CipherError);
    EXPECT_EQ(thrownSentence([&] { VaultCrypto::openAscii(ascii + "\n", key, id); }),
              QStringLiteral("Invalid encrypted payload"));
}

TEST(VaultCrypto, RandomKeysAre44CharacterTextsOf32Bytes)
{
    const QString first = VaultCrypto::randomKey();
    // 32 bytes are ten groups of three and two bytes over, so there are eleven groups of four
    // characters and exactly one padding sign.
    EXPECT_EQ(first.size(), 44);
    EXPECT_TRUE(first.endsWith(QLatin1Char('=')));
    EXPECT_FALSE(first.endsWith(QStringLiteral("==")));
    EXPECT_EQ(decodeBase64Strict(first)->size(), 32);
    EXPECT_NE(VaultCrypto::randomKey(), first);
}

TEST(VaultCrypto, WipeLeavesOtherHoldersOfASharedBufferIntact)
{
    const QByteArray original("secret");
    // Qt shares the buffer between both arrays until one is written to. Wiping must therefore not
    // overwrite the shared bytes in place, or the original would lose its content too.
    QByteArray copy = original;
    VaultCrypto::wipe(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(original, QByteArray("secret"));
}
