/*
 * Holds the piecewise sealing and opening of base64 text to the behaviour of the whole-text
 * functions in VaultCrypto. Random bytes are sealed one way and opened the other, in both
 * directions, and damaged texts must fail with the same sentence on either path. Opening is tried
 * in one call, with a runner that spreads the pieces over threads, and as a separate decoding step
 * whose result is passed on together with the original text.
 */
#include "records/SealedStream.h"

#include "records/VaultCrypto.h"
#include "runtime/UserFacingError.h"
#include "support/ChangedBytes.h"

#include <QList>
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// The generator is seeded by the caller, so a failing size gives the same bytes on the next run.
// Each draw is cut down to its low byte.
QByteArray bytesOf(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random());
    }
    return bytes;
}

// The sentence a call throws, or "opened" when it throws nothing.
template <typename Call> QString outcome(Call&& call)
{
    try {
        call();
    } catch (const std::exception& failure) {
        return errorSentence(failure);
    }
    return QStringLiteral("opened");
}

// Each piece on a thread of its own, started last to first, so that a piece decoded into another's place
// or a fault that one thread hides from another shows.
void onThreadsBackwards(qsizetype count, const std::function<void(qsizetype)>& work)
{
    // The count may be zero, in which case nothing starts. An exception leaving work on one of
    // these threads would end the process, so the piece function has to keep its failure and let
    // the caller raise it after the joins.
    std::vector<std::thread> threads;
    for (qsizetype piece = count - 1; piece >= 0; --piece) {
        threads.emplace_back(work, piece);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Sizes around the base64 groups and the pieces of both directions.
const QList<qsizetype> sizes = {0, 1, 2, 3, 4, 47, 49151, 49152, 49153, 65536, 1024 * 1024 + 5};

TEST(SealedStream, WrittenInPiecesOpensWithTheWholeTextCipherAndTheOtherWayRound)
{
    const QString key = VaultCrypto::randomKey();
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray plain = bytesOf(size, unsigned(size));
        QByteArray text;
        SealedTextWriter writer(key, QStringLiteral("local"),
                                [&](QByteArrayView piece) { text.append(piece); });
        // Uneven pieces, so that groups of three straddle them.
        for (qsizetype at = 0, step = 1; at < plain.size(); at += step, step = step * 3 + 1) {
            writer.write(QByteArrayView(plain).sliced(at, std::min(step, plain.size() - at)));
        }
        writer.finish();
        // Only the lengths can be compared, because each sealing draws a fresh nonce and the
        // characters differ.
        EXPECT_EQ(text.size(), VaultCrypto::sealAscii(plain, key, QStringLiteral("local")).size());
        EXPECT_EQ(VaultCrypto::openAscii(text, key, QStringLiteral("local")), plain);
        const QByteArray sealed = VaultCrypto::sealAscii(plain, key, QStringLiteral("local"));
        EXPECT_EQ(openSealedText(sealed, key, QStringLiteral("local")), plain);
        EXPECT_EQ(openSealedText(sealed, key, QStringLiteral("local"), onThreadsBackwards), plain);
        EXPECT_EQ(openSealedText(decodeSealedText(sealed, onThreadsBackwards), sealed, key,
                                 QStringLiteral("local")),
                  plain);
    }
}

TEST(SealedStream, RefusesWhatTheWholeTextCipherRefusesWithTheSameSentence)
{
    const QString key = VaultCrypto::randomKey();
    // 100000 bytes plus 28 for nonce and tag make 33343 base64 groups, or 133372 characters, so
    // the offsets changed below all lie inside the text.
    const QByteArray sealed = VaultCrypto::sealAscii(bytesOf(100000, 7), key, QStringLiteral("local"));
    const struct {
        const char* name;
        QByteArray text;
        QString key;
        QString id;
    } cases[] = {
        {"padding at the end of the first piece", withByteAt(sealed, 65535, '='), key,
         QStringLiteral("local")},
        {"a character outside the alphabet", withByteAt(sealed, 70000, '*'), key, QStringLiteral("local")},
        {"a flipped byte", withByteAt(sealed, 1000, sealed[1000] == 'A' ? 'B' : 'A'), key,
         QStringLiteral("local")},
        {"a length that is no multiple of four", sealed.chopped(1), key, QStringLiteral("local")},
        {"too short for nonce and tag", QByteArray("AAAA"), key, QStringLiteral("local")},
        {"another id", sealed, key, QStringLiteral("inbox")},
        {"another key", sealed, VaultCrypto::randomKey(), QStringLiteral("local")},
        {"a key that is not a key", sealed, QStringLiteral("not a key"), QStringLiteral("local")},
        {"a short key", sealed, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="), QStringLiteral("local")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = outcome([&] { VaultCrypto::openAscii(c.text, c.key, c.id); });
        // Without this check a damaged text that opened everywhere would count as agreement.
        EXPECT_NE(expected, QStringLiteral("opened"));
        EXPECT_EQ(outcome([&] { openSealedText(c.text, c.key, c.id); }), expected);
        // Decoding runs inside the lambda because it may be the step that throws, before opening
        // starts.
        EXPECT_EQ(outcome([&] { openSealedText(decodeSealedText(c.text), c.text, c.key, c.id); }), expected);
    }
}

// A text of several decoding pieces (256 KiB of text each) damaged in its first, a middle or its last
// piece, or at a piece's edge, is refused as the whole-text cipher refuses it, however the pieces are run.
TEST(SealedStream, DecodedInPiecesItRefusesWhereverTheFaultLies)
{
    const QString key = VaultCrypto::randomKey();
    const QByteArray sealed = VaultCrypto::sealAscii(bytesOf(700000, 11), key, QStringLiteral("local"));
    // 262144 characters decode to 196608 bytes. The sealed text has 933372 characters, which gives
    // three full pieces and a shorter fourth.
    constexpr qsizetype piece = 4 * 64 * 1024;
    // The cases index up to seven characters past the third piece, so a shorter text must stop the
    // test here.
    ASSERT_GT(sealed.size(), 3 * piece);
    // The undamaged text is the control and must open on every path. Cutting four characters
    // leaves a length that is still a multiple of four, so decoding can succeed and the fault
    // shows only when the tag is checked. The flipped character likewise stays within the
    // alphabet.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"whole", sealed},
        {"outside the alphabet in the first piece", withByteAt(sealed, 10, '*')},
        {"outside the alphabet in a middle piece", withByteAt(sealed, piece + 5, '-')},
        {"outside the alphabet in the last piece", withByteAt(sealed, sealed.size() - 30, '\n')},
        {"padding at the end of the first piece", withByteAt(sealed, piece - 1, '=')},
        {"padding at the start of a middle piece", withByteAt(sealed, 2 * piece, '=')},
        {"a flipped byte in the last piece",
         withByteAt(sealed, 3 * piece + 7, sealed[3 * piece + 7] == 'A' ? 'B' : 'A')},
        {"cut by one group at the end", sealed.chopped(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected =
            outcome([&] { VaultCrypto::openAscii(c.text, key, QStringLiteral("local")); });
        EXPECT_EQ(outcome([&] { openSealedText(c.text, key, QStringLiteral("local")); }), expected);
        EXPECT_EQ(outcome([&] { openSealedText(c.text, key, QStringLiteral("local"), onThreadsBackwards); }),
                  expected);
        EXPECT_EQ(outcome([&] {
                      openSealedText(decodeSealedText(c.text, onThreadsBackwards), c.text, key,
                                     QStringLiteral("local"));
                  }),
                  expected);
    }
}

} // namespace
} // namespace quorvel
