/*
 * Checks the ICU-backed regular expression wrapper: which patterns its constructor refuses, how
 * searching differs from matching the whole text, that it respects a string's length, and that one
 * const object can be used by several threads at once. Each test builds its own patterns, so the
 * tests share no state.
 */
#include "platform/IcuRegex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quorvel;

TEST(IcuRegex, RefusesAPatternThatDoesNotCompile)
{
    // In order: an open group, an open set, a repeat count whose maximum is below its minimum, and
    // a look-behind without a bounded length.
    for (const auto* pattern : {u"(unclosed", u"[a-", u"a{2,1}", u"(?<=a+)b"}) {
        EXPECT_THROW(IcuRegex(QString::fromUtf16(pattern)), std::invalid_argument)
            << QString::fromUtf16(pattern).toStdString();
    }
}

TEST(IcuRegex, SearchesAnywhereOrMatchesTheWholeText)
{
    const struct {
        const char16_t* pattern;
        const char16_t* text;
        bool search;
        bool whole;
    } cases[] = {
        {u"abc", u"abc", true, true},
        {u"abc", u"xabcx", true, false},
        {u"abc", u"ABC", false, false}, // case-sensitive unless the pattern says otherwise
        {u"(?i)abc", u"xABCx", true, false},
        {u"abc", u"abc\n", true, false},
        {u"^abc$", u"abc\n", true, false}, // ICU's "$" also matches before a final line break
        {u"(?<![a-z])abc(?![0-9])", u"x abc.", true, false},
        {u"(?<![a-z])abc(?![0-9])", u"xabc.", false, false},
        {u"(?<![a-z])abc(?![0-9])", u"abc1", false, false},
        {u".b", u"\U0001F511b", true, true}, // "." is one code point, surrogate pairs included
        {u"x*", u"", true, true},
        {u"x+", u"", false, false},
    };
    for (const auto& c : cases) {
        const IcuRegex regex(QString::fromUtf16(c.pattern));
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(regex.search(text), c.search)
            << QString::fromUtf16(c.pattern).toStdString() << " / " << text.toStdString();
        EXPECT_EQ(regex.matchesWhole(text), c.whole)
            << QString::fromUtf16(c.pattern).toStdString() << " / " << text.toStdString();
    }
    // A null QString has no characters, and "x*" accepts zero of them, so it must match like an
    // empty text.
    EXPECT_TRUE(IcuRegex(QStringLiteral("x*")).matchesWhole(QString()));
}

TEST(IcuRegex, ReadsOnlyTheStringsOwnUnits)
{
    // A string over a buffer without a terminator: the characters after its end must not be seen.
    static const QChar buffer[] = {u'a', u'b', u'c', u'd', u'e', u'f'};
    // fromRawData does not copy, so "d" really lies in memory right behind the three characters of
    // this string.
    const QString abc = QString::fromRawData(buffer, 3);
    EXPECT_TRUE(IcuRegex(QStringLiteral("abc")).matchesWhole(abc));
    EXPECT_FALSE(IcuRegex(QStringLiteral("d")).search(abc));
    EXPECT_TRUE(IcuRegex(QStringLiteral("cd")).search(QString::fromRawData(buffer + 2, 2)));
}

TEST(IcuRegex, OneCompiledPatternServesSeveralThreads)
{
    const IcuRegex regex(QStringLiteral("(?<![A-Za-z0-9])k[0-9]{4}(?![0-9])"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&regex, &wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                // The number runs from 1000 to 3002 and so has the four digits the pattern asks
                // for. In the other text the "x" before the "k" trips the look-behind.
                const QString hit = QStringLiteral("see k%1 now").arg(1000 + (i + t) % 9000);
                const QString miss = QStringLiteral("see xk%1 now").arg(1000 + i % 9000);
                if (!regex.search(hit) || regex.search(miss)) {
                    ++wrong;
                }
            }
        });
    }
    // Joining first makes the count final and keeps the captured references valid while the
    // threads run.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
