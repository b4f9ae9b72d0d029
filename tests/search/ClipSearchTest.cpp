/*
 * Checks how text is folded, when two words count as one edit apart, and whether a single clip
 * answers a query, all on values built in memory without an index. The first two tests pin down
 * rules that the later query cases show at work through ClipSearch::matches. Where a case limits a
 * clip's age, the current time is passed in relative to the clip's creation time, so the result
 * does not depend on the day the test runs.
 */
#include "search/ClipSearch.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ClipSearchTest, FoldingDropsCaseAndDiacriticsOnly)
{
    struct Case {
        QString input;
        QString folded;
    };
    // Folding may change the length: "Straße" has six characters and "strasse" seven, so positions
    // in the folded text need not fit the input. Punctuation, tabs and line breaks must come
    // through untouched; in the "12,5 €" case only the D changes.
    const Case cases[] = {
        {QStringLiteral("Ängström"), QStringLiteral("angstrom")},
        {QStringLiteral("ÉCOLE école"), QStringLiteral("ecole ecole")},
        {QString::fromUtf8("E\u0301cole"), QStringLiteral("ecole")}, // decomposed accent
        {QStringLiteral("Straße"), QStringLiteral("strasse")},
        {QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("σοφια")},
        {QStringLiteral("İstanbul"), QStringLiteral("istanbul")},
        {QStringLiteral("12,5 € – a\tb\nc\r\nD!"), QStringLiteral("12,5 € – a\tb\nc\r\nd!")},
        {QStringLiteral("日本語のテキスト"), QStringLiteral("日本語のテキスト")},
        {QString(), QString()},
        // A leading zero-width no-break space is text, not a byte-order mark.
        {QStringLiteral("\uFEFFCafé"), QStringLiteral("\uFEFFcafe")},
        {QStringLiteral("\uFEFF"), QStringLiteral("\uFEFF")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipSearch::normalized(c.input), c.folded) << c.input.toStdString();
    }
}

TEST(ClipSearchTest, OneEditApart)
{
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", true},
        {"", "ab", false},
        {"word", "word", true},
        {"word", "wird", true},       // replaced
        {"word", "words", true},      // added at the end
        {"word", "sword", true},      // added at the start
        {"word", "wrd", true},        // left out
        {"word", "owrd", true},       // neighbours swapped at the start
        {"word", "wodr", true},       // neighbours swapped at the end
        {"word", "wdro", false},      // swapped across a third character
        {"word", "wxyd", false},      // two replaced
        {"word", "wo", false},        // length difference of two
        {"abcd", "badc", false},      // two swaps
        {"naïve", "naive", true},     // one character differs
        {"café", "cafe\u0301", true}, // canonically equivalent: equal
        {"cafés", "cafe\u0301", true},
        {"日本語", "日本人", true},
        {"日本語", "本日語", true},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(ClipSearch::oneEditApart(a, b), c.expected) << c.a << " / " << c.b;
        // The table gives each pair in one order only. Asking again with the sides exchanged makes
        // every case of an added character also one of a character left out.
        EXPECT_EQ(ClipSearch::oneEditApart(b, a), c.expected) << c.b << " / " << c.a << " (symmetry)";
    }
}

Clip clipWith(const QString& text)
{
    Clip clip;
    clip.id = QStringLiteral("c1");
    clip.text = text;
    clip.source = QStringLiteral("Safari");
    // A fixed time in seconds, so that tests can place "now" at an exact distance from it.
    clip.created = 1'700'000'000;
    clip.modified = clip.created;
    return clip;
}

// Midnight in the local time zone of the machine, in seconds since the epoch. The expected answers
// for after: and before: rest on days starting at this moment.
double localMidnight(int year, int month, int day)
{
    return static_cast<double>(QDateTime(QDate(year, month, day), QTime(0, 0)).toSecsSinceEpoch());
}

TEST(ClipSearchTest, MatchesQueryLanguageOnOneClip)
{
    Clip clip = clipWith(QStringLiteral("Meeting notes about the Quarterly budget"));
    clip.title() = QStringLiteral("Büro");
    clip.deviceName() = QStringLiteral("Work Laptop");
    clip.indexedText() = QStringLiteral("invoice total 1200");
    // One hour into 10 March, local time: after:2026-03-10 holds because the day's start has
    // passed, before:2026-03-10 fails, and before:2026-03-11 holds.
    clip.created = localMidnight(2026, 3, 10) + 3600;
    const QString category = QStringLiteral("Finance Team");
    const double now = clip.created + 10;

    struct Case {
        const char* query;
        bool expected;
    };
    // Parts separated by blanks must all match: "notes budget" finds both words, while "notes
    // nowhere" fails on its second one. A query of blanks alone has no parts and so matches.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"BUDGET", true},
        {"buro", true},       // title, folded
        {"quartely", true},   // one left out (4..32 characters)
        {"qaurtelry", false}, // two swaps
        {"metting", true},    // one replaced
        {"bugdet", true},     // swapped neighbours
        {"abt", false},       // three characters must occur exactly
        {"invoice", true},    // recognised image text
        {"invoce", true},     // one edit inside the image text
        {"type:text", true},
        {"TYPE:TEXT", true},
        {"type:link", false},
        {"app:saf", true},
        {"app:chrome", false},
        {"category:finance", true},
        {"device:laptop", true},
        {"device:phone", false},
        {"to:me", false}, // a word here, not in the text
        {"after:2026-03-10", true},
        {"after:2026-03-11", false},
        {"before:2026-03-11", true},
        {"before:2026-03-10", false},
        {"after:2026-02-30", false}, // no such day
        {"after:yesterday", false},
        {"type:", false}, // a word with its colon, not in the text
        {"notes budget", true},
        {"notes nowhere", false},
    };
    for (const Case& c : cases) {
        // Kind "All" and 0 days switch the separate filters off, so the query text alone decides.
        // The category name is passed beside the clip.
        EXPECT_EQ(
            ClipSearch::matches(clip, QString::fromUtf8(c.query), category, QStringLiteral("All"), 0, now),
            c.expected)
            << c.query;
    }
}

TEST(ClipSearchTest, MatchesFiltersAndImageTextSwitch)
{
    Clip clip = clipWith(QStringLiteral("https://example.com/page"));
    clip.indexedText() = QStringLiteral("screenshot words");
    const double now = clip.created + 3 * 86400;
    // A clip whose text is a web address counts as "Link" and not as "Text". The filter compares
    // the kind exactly, so "link" fails, unlike the type: key in a query, which ignores case.
    EXPECT_TRUE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("Link"), 0, now));
    EXPECT_FALSE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("Text"), 0, now));
    EXPECT_FALSE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("link"), 0, now));
    // The clip is exactly three days old here. With 2 days the cutoff falls one day after its
    // creation, so it is left out; with 3 the cutoff equals the creation time, which still counts.
    // A negative number sets no limit, and INT64_MAX days must match too, although that many days
    // in seconds does not fit in 64 bits.
    EXPECT_FALSE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("All"), 2, now));
    EXPECT_TRUE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("All"), 3, now));
    EXPECT_TRUE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("All"), -5, now));
    EXPECT_TRUE(ClipSearch::matches(clip, QString(), QString(), QStringLiteral("All"), INT64_MAX, now));
    EXPECT_TRUE(
        ClipSearch::matches(clip, QStringLiteral("screenshot"), QString(), QStringLiteral("All"), 0, now));
    // The last argument leaves out the recognised image text, the only place where this word
    // stands.
    EXPECT_FALSE(ClipSearch::matches(clip, QStringLiteral("screenshot"), QString(), QStringLiteral("All"), 0,
                                     now, false));
    // A URL is a word (its scheme is no key) and matches as a substring.
    EXPECT_TRUE(ClipSearch::matches(clip, QStringLiteral("https://EXAMPLE.com"), QString(),
                                    QStringLiteral("All"), 0, now));
}

TEST(ClipSearchTest, OneEditWordsComeOnlyFromTheFirst32768Characters)
{
    // The filler is 32,761 characters long, its x's forming one word too long to be near the
    // query. In the late clip "keyboard" therefore starts at offset 32,764 of the text and runs
    // past the limit, so the swapped letters of "keybaord" find no whole word to match.
    const QString filler = QString(32760, u'x') + QStringLiteral(" ");
    Clip early = clipWith(QStringLiteral("keyboard ") + filler);
    Clip late = clipWith(filler + QStringLiteral("zz keyboard"));
    EXPECT_TRUE(ClipSearch::matches(early, QStringLiteral("keybaord")));
    EXPECT_FALSE(ClipSearch::matches(late, QStringLiteral("keybaord")));
    EXPECT_TRUE(ClipSearch::matches(late, QStringLiteral("keyboard"))); // substring still found
}

} // namespace
} // namespace quorvel
