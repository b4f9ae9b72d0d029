#include "search/TrigramIndexCore.h"

#include "search/ClipSearch.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace quorvel {
namespace {

const TrigramIndexCore::CancelCheck noCancel = [] {};

struct Cancelled {};

// A cancellation check that fires at its n-th call (counting from 1).
TrigramIndexCore::CancelCheck cancelAtCall(int n, int* calls)
{
    return [n, calls] {
        if (++*calls == n) {
            throw Cancelled{};
        }
    };
}

SearchDocument doc(const QString& key, const QString& text, double created = 0)
{
    return SearchDocument{.key = key, .text = text, .created = created};
}

// Every invariant that must hold after a completed operation.
void expectInvariants(const TrigramIndexCore& index)
{
    const QStringList keys = index.orderedKeys();
    ASSERT_EQ(static_cast<size_t>(keys.size()), index.documentCount());
    std::set<uint32_t> taken;
    int64_t postings = 0;
    const QStringList fallback = index.fallbackKeys();
    for (const QString& key : keys) {
        const uint32_t slot = *index.slotOf(key);
        EXPECT_TRUE(taken.insert(slot).second) << "shared slot " << slot;
        const bool inFallback = std::binary_search(fallback.begin(), fallback.end(), key);
        if (const auto grams = index.gramsOf(key)) {
            EXPECT_FALSE(inFallback);
            postings += static_cast<int64_t>(grams->size());
            for (uint32_t code : *grams) {
                const QStringList set = index.postingKeys(code);
                EXPECT_TRUE(std::binary_search(set.begin(), set.end(), key));
            }
        } else {
            EXPECT_TRUE(inFallback) << key.toStdString();
        }
    }
    EXPECT_EQ(fallback.size() + 0, static_cast<size_t>(std::count_if(keys.begin(), keys.end(), [&](auto& k) {
                  return !index.gramsOf(k).has_value();
              })));
    EXPECT_EQ(index.postingCount(), postings);
    EXPECT_LE(index.postingCount(), index.postingLimit());
}

// A text whose indexed form ("\n" + text) has exactly `codes` distinct trigram codes.
QString textWithDistinctCodes(TrigramIndexCore& probe, size_t codes)
{
    std::mt19937 random(7);
    std::string text;
    auto count = [&](const std::string& t) { return probe.trigrams("\n" + t, SIZE_MAX, noCancel)->size(); };
    while (count(text) < codes) {
        const char next = static_cast<char>('a' + random() % 26);
        if (count(text + next) <= codes) {
            text += next;
        }
    }
    return QString::fromStdString(text);
}

TEST(TrigramIndexCoreTest, RevisionShortcutAndIncrementalPreparation)
{
    TrigramIndexCore index;
    const std::vector<SearchDocument> first{doc("clip:a", "alpha"), doc("clip:b", "beta")};
    index.replace(first, 1, noCancel);
    EXPECT_EQ(index.preparations(), 2);
    EXPECT_EQ(index.sourceRevision(), 1u);

    // Same revision: nothing is looked at, even though the list differs.
    index.replace({doc("clip:c", "gamma")}, 1, noCancel);
    EXPECT_EQ(index.preparations(), 2);
    EXPECT_EQ(index.orderedKeys(), (QStringList{"clip:a", "clip:b"}));

    // No revision: always runs; unchanged documents are not prepared again.
    index.replace(first, std::nullopt, noCancel);
    EXPECT_EQ(index.preparations(), 2);
    EXPECT_FALSE(index.sourceRevision().has_value());
    index.replace(first, std::nullopt, noCancel);
    EXPECT_EQ(index.preparations(), 2);

    // A document that differs only in `incoming` or only in `ocr` is prepared again.
    SearchDocument changed = first[0];
    changed.incoming = true;
    index.replace({changed, first[1]}, 2, noCancel);
    EXPECT_EQ(index.preparations(), 3);
    changed.ocr = QStringLiteral("seen in a picture");
    index.replace({changed, first[1]}, 3, noCancel);
    EXPECT_EQ(index.preparations(), 4);

    index.setPreparations(0);
    EXPECT_EQ(index.preparations(), 0);
    expectInvariants(index);
}

// A long list fed again is matched against the last one in chunks on several threads, each chunk finding its
// own shift; a text's digest reads it a block at a time. Whatever the list's changes, exactly the new and
// changed documents are prepared again, and the index holds what a fresh one built from the list holds.
TEST(TrigramIndexCoreTest, ALongListFedAgainPreparesExactlyItsNewAndChangedDocuments)
{
    std::vector<SearchDocument> list;
    for (int i = 0; i < 9000; ++i) {
        list.push_back(doc(QStringLiteral("clip:%1").arg(i), QStringLiteral("entry%1").arg(i), i));
    }
    // A long text whose accents come after its first blocks.
    list[4000].text = QString(600, u'x') + QStringLiteral(" caf\u00e9 cr\u00e8me");
    auto longOne = [](std::vector<SearchDocument>& documents) -> SearchDocument& {
        return *std::find_if(documents.begin(), documents.end(),
                             [](const SearchDocument& d) { return d.key == "clip:4000"; });
    };
    struct Step {
        const char* name;
        std::function<void(std::vector<SearchDocument>&)> change;
        int64_t prepared;
    };
    // Each step changes the list the step before left.
    const Step steps[] = {
        {"the same list", [](auto&) {}, 0},
        {"reversed", [](auto& documents) { std::reverse(documents.begin(), documents.end()); }, 0},
        {"one edit at the end", [](auto& documents) { documents.back().text += QStringLiteral(" edited"); },
         1},
        {"two new keys in front and one gone in the middle",
         [](auto& documents) {
             documents.erase(documents.begin() + 5000);
             documents.insert(documents.begin(),
                              {doc("clip:new1", "fresh one", 1e6), doc("clip:new2", "fresh two", 1e6)});
         },
         2},
        {"a long text changed past its first block",
         [&](auto& documents) { longOne(documents).text[500] = u'y'; }, 1},
        {"the same long text with its accents decomposed",
         [&](auto& documents) {
             QString& text = longOne(documents).text;
             text.replace(QStringLiteral("\u00e9"), QStringLiteral("e\u0301"));
             text.replace(QStringLiteral("\u00e8"), QStringLiteral("e\u0300"));
         },
         0},
    };
    TrigramIndexCore index;
    index.replace(list, 1, noCancel);
    uint64_t revision = 1;
    for (const Step& step : steps) {
        step.change(list);
        const int64_t before = index.preparations();
        index.replace(list, ++revision, noCancel);
        EXPECT_EQ(index.preparations() - before, step.prepared) << step.name;
        std::vector<SearchDocument> ordered = list;
        std::sort(ordered.begin(), ordered.end(), [](const SearchDocument& a, const SearchDocument& b) {
            return a.created != b.created ? a.created > b.created : a.key < b.key;
        });
        QStringList expected;
        for (const SearchDocument& d : ordered) {
            expected << d.key;
        }
        EXPECT_EQ(index.orderedKeys(), expected) << step.name;
    }
    TrigramIndexCore fresh;
    fresh.replace(list, 1, noCancel);
    for (const QString& word :
         QStringList{"entry8999", "edited", "fresh", "caf\u00e9", "xxxy", "entry5000"}) {
        const SearchQuery query{.text = word};
        EXPECT_EQ(index.search(query, 0, noCancel), fresh.search(query, 0, noCancel)) << word.toStdString();
    }
}

TEST(TrigramIndexCoreTest, EmptyListEmptiesTheIndex)
{
    TrigramIndexCore index(3);
    index.replace({doc("clip:a", "alpha beta gamma"), doc("clip:b", "")}, 1, noCancel);
    ASSERT_GT(index.postingCount() + static_cast<int64_t>(index.fallbackKeys().size()), 0);
    index.replace({}, 2, noCancel);
    EXPECT_EQ(index.documentCount(), 0u);
    EXPECT_EQ(index.postingCount(), 0);
    EXPECT_EQ(index.postingCodeCount(), 0u);
    EXPECT_TRUE(index.fallbackKeys().isEmpty());
    EXPECT_TRUE(index.orderedKeys().isEmpty());
}

TEST(TrigramIndexCoreTest, AKeyKeepsItsSlotWhileItStaysAndAFreedSlotServesTheNextKey)
{
    TrigramIndexCore index;
    index.replace({doc("clip:a", "one"), doc("clip:b", "two")}, 1, noCancel);
    const uint32_t a = *index.slotOf("clip:a");
    index.replace({doc("clip:a", "one changed"), doc("clip:b", "two")}, 2, noCancel);
    EXPECT_EQ(*index.slotOf("clip:a"), a);
    index.replace({doc("clip:b", "two")}, 3, noCancel);
    EXPECT_FALSE(index.slotOf("clip:a").has_value());
    index.replace({doc("clip:b", "two"), doc("clip:c", "three"), doc("clip:a", "one")}, 4, noCancel);
    EXPECT_EQ(*index.slotOf("clip:c"), a);
    EXPECT_EQ(index.search(SearchQuery{.text = "one"}, 0, noCancel), QStringList{"clip:a"});
    EXPECT_EQ(index.search(SearchQuery{.text = "three"}, 0, noCancel), QStringList{"clip:c"});
    expectInvariants(index);
}

// The source, category and device are kept once for the entries that share them, until the last of them
// leaves; their number then serves the next new ones.
TEST(TrigramIndexCoreTest, SharedSourcesGoWithTheirLastEntry)
{
    const auto from = [](const char* key, const char* source, const char* device) {
        return SearchDocument{.key = key, .text = "note", .source = source, .device = device};
    };
    TrigramIndexCore index;
    index.replace({from("clip:a", "Mail", ""), from("clip:b", "Mail", "")}, 1, noCancel);
    index.upsert({from("clip:b", "Notes", "Phone")}, noCancel);
    EXPECT_EQ(index.search(SearchQuery{.text = "mail"}, 0, noCancel), QStringList{"clip:a"});
    index.remove({"clip:a"}, noCancel);
    index.upsert({from("clip:c", "Slack", ""), from("clip:d", "Terminal", "Phone")}, noCancel);
    EXPECT_TRUE(index.search(SearchQuery{.text = "mail"}, 0, noCancel).isEmpty());
    EXPECT_EQ(index.search(SearchQuery{.text = "app:slack"}, 0, noCancel), QStringList{"clip:c"});
    EXPECT_EQ(index.search(SearchQuery{.text = "notes"}, 0, noCancel), QStringList{"clip:b"});
    EXPECT_EQ(index.search(SearchQuery{.text = "device:phone termnial"}, 0, noCancel), QStringList{"clip:d"});
    index.upsert({from("clip:e", "Mail", "")}, noCancel);
    EXPECT_EQ(index.search(SearchQuery{.text = "mail"}, 0, noCancel), QStringList{"clip:e"});
    EXPECT_EQ(index.search(SearchQuery{.text = "slack"}, 0, noCancel), QStringList{"clip:c"});
    expectInvariants(index);
}

TEST(TrigramIndexCoreTest, DistinctCodeLimitSendsLargeTextsToFallback)
{
    TrigramIndexCore index;
    const QString fits = textWithDistinctCodes(index, 1024);
    const QString tooMany = textWithDistinctCodes(index, 1025);
    index.replace({doc("clip:fits", fits), doc("clip:big", tooMany)}, 1, noCancel);
    ASSERT_TRUE(index.gramsOf("clip:fits").has_value());
    EXPECT_EQ(index.gramsOf("clip:fits")->size(), 1024u);
    EXPECT_FALSE(index.gramsOf("clip:big").has_value());
    EXPECT_EQ(index.fallbackKeys(), QStringList{"clip:big"});
    expectInvariants(index);
}

TEST(TrigramIndexCoreTest, PostingBudget)
{
    TrigramIndexCore probe;
    const size_t big = probe.trigrams("\nabcdefghij", SIZE_MAX, noCancel)->size();
    const size_t small = probe.trigrams("\nxyz", SIZE_MAX, noCancel)->size();

    TrigramIndexCore index(static_cast<int64_t>(big + small));
    // The first fits, the second does not fit after it, the third (smaller) still does.
    index.replace({doc("clip:1", "abcdefghij"), doc("clip:2", "klmnopqrst"), doc("clip:3", "xyz")}, 1,
                  noCancel);
    EXPECT_TRUE(index.gramsOf("clip:1").has_value());
    EXPECT_FALSE(index.gramsOf("clip:2").has_value());
    EXPECT_TRUE(index.gramsOf("clip:3").has_value());
    EXPECT_EQ(index.postingCount(), index.postingLimit());
    expectInvariants(index);

    // Re-posting a changed entry frees its old codes first, so the full budget is no obstacle.
    SearchDocument pinned = doc("clip:1", "abcdefghij");
    pinned.pinned = true;
    index.replace({pinned, doc("clip:2", "klmnopqrst"), doc("clip:3", "xyz")}, 2, noCancel);
    EXPECT_TRUE(index.gramsOf("clip:1").has_value());

    // Removing an entry frees budget for a later replacement.
    index.replace({doc("clip:2", "klmnopqrsu"), doc("clip:3", "xyz")}, 3, noCancel);
    EXPECT_TRUE(index.gramsOf("clip:2").has_value());
    expectInvariants(index);

    // Narrowed searches still visit the fallback.
    TrigramIndexCore tight(static_cast<int64_t>(small));
    tight.replace({doc("clip:1", "abcdefghij"), doc("clip:3", "xyz")}, 1, noCancel);
    EXPECT_EQ(tight.search(SearchQuery{.text = "defg"}, 0, noCancel), QStringList{"clip:1"});
}

TEST(TrigramIndexCoreTest, ZeroBudgetAndEmptyDocuments)
{
    TrigramIndexCore none(0);
    none.replace({doc("clip:a", "hello"), doc("clip:b", "world")}, 1, noCancel);
    EXPECT_EQ(none.postingCodeCount(), 0u);
    EXPECT_EQ(none.fallbackKeys().size(), 2);
    EXPECT_EQ(none.search(SearchQuery{.text = "worl"}, 0, noCancel), QStringList{"clip:b"});

    TrigramIndexCore index;
    index.replace({doc("clip:empty", "")}, 1, noCancel);
    EXPECT_EQ(index.gramsOf("clip:empty"), std::vector<uint32_t>{}) << "a line break holds no trigram";
    EXPECT_EQ(index.trigrams("ab", 10, noCancel), std::vector<uint32_t>{});
    EXPECT_EQ(index.trigrams("abcab", 10, noCancel), (std::vector<uint32_t>{0x616263, 0x626361, 0x636162}));
    EXPECT_FALSE(index.trigrams("abcab", 2, noCancel).has_value());
}

TEST(TrigramIndexCoreTest, DisplayOrderIsNewestFirstThenKey)
{
    TrigramIndexCore index;
    index.replace({doc("file:1", "x", 10), doc("clip:9", "x", 10), doc("clip:2", "x", 5),
                   doc("clip:1", "x", 20), doc("clip:10", "x", 10)},
                  1, noCancel);
    const QStringList expected{"clip:1", "clip:10", "clip:9", "file:1", "clip:2"};
    EXPECT_EQ(index.orderedKeys(), expected);
    EXPECT_EQ(index.search(SearchQuery{}, 100, noCancel), expected);
    // A change of time alone moves the entry.
    index.replace({doc("file:1", "x", 10), doc("clip:9", "x", 10), doc("clip:2", "x", 50),
                   doc("clip:1", "x", 20), doc("clip:10", "x", 10)},
                  2, noCancel);
    EXPECT_EQ(index.orderedKeys().front(), "clip:2");
}

TEST(TrigramIndexCoreTest, KeysComeBackAsGivenAndKeepTheirOrderInEveryCompactForm)
{
    // Ids in the canonical form of a UUID are kept as bytes; every other key as its units. Each key must
    // come back unit for unit, stay apart from its near neighbours, and sort by its scalars among equal
    // times.
    const QString uuid = QStringLiteral("0f8e2b6a-1c3d-4e5f-9a7b-c8d9e0f1a2b3");
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
    const QStringList keys{
        QStringLiteral("clip:") + uuid,
        QStringLiteral("file:") + uuid,
        QStringLiteral("clip:") + uuid.toUpper(),                      // not canonical: kept as units
        QStringLiteral("clip:") + uuid.left(35) + QStringLiteral("g"), // not hex
        QStringLiteral("clip:") + uuid.left(8) + QStringLiteral("_") + uuid.mid(9), // a dash missing
        QStringLiteral("clip:") + uuid + QStringLiteral("0"),                       // one unit longer
        QStringLiteral("note:") + uuid,                                             // another prefix
        QStringLiteral("clip:0f8e2b6a-1c3d-4e5f-9a7b-c8d9e0f1a2b4"),                // the next id
        QStringLiteral("clip:é"),
        QStringLiteral("clip:日本"),
        QStringLiteral("clip:") + QString::fromUcs4(U"\U0001F600"),
        QStringLiteral("clip:") + QString(QChar(0xFFFD)),
        lone,
        QString(),
    };
    std::vector<SearchDocument> documents;
    for (const QString& key : keys) {
        documents.push_back(doc(key, "same text", 7));
    }
    TrigramIndexCore index;
    index.replace(documents, 1, noCancel);
    ASSERT_EQ(index.documentCount(), size_t(keys.size()));
    // Equal times order by scalars: surrogates (above U+FFFF) after U+FFFD.
    QStringList expected = keys;
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    EXPECT_EQ(index.orderedKeys(), expected);
    EXPECT_EQ(index.search(SearchQuery{.text = "same"}, 100, noCancel), expected);
    for (const QString& key : keys) {
        EXPECT_TRUE(index.slotOf(key).has_value()) << key.toStdString();
    }
    EXPECT_FALSE(index.slotOf(QStringLiteral("file:") + uuid.toUpper()).has_value());
    // The same list again, in its order and reversed, finds every key where it is: nothing is prepared again.
    const int64_t prepared = index.preparations();
    index.replace(documents, 2, noCancel);
    std::reverse(documents.begin(), documents.end());
    index.replace(documents, 3, noCancel);
    EXPECT_EQ(index.preparations(), prepared);
    EXPECT_EQ(index.documentCount(), size_t(keys.size()));
    // Each key is taken out alone.
    index.remove({keys[0], keys[12]}, noCancel);
    expected.removeOne(keys[0]);
    expected.removeOne(keys[12]);
    EXPECT_EQ(index.orderedKeys(), expected);
    EXPECT_TRUE(index.slotOf(keys[1]).has_value());
}

TEST(TrigramIndexCoreTest, UpsertAndRemoveMoveEntriesInPlaceAndLeaveNoRevision)
{
    TrigramIndexCore index;
    index.replace({doc("clip:a", "apple", 30), doc("clip:b", "banana", 20), doc("clip:c", "cherry", 10)}, 7,
                  noCancel);
    const uint32_t slotOfB = *index.slotOf("clip:b");

    // An edit that makes b the oldest, a new newest entry, and an unchanged upsert that prepares nothing.
    index.upsert({doc("clip:b", "blueberry", 5), doc("clip:d", "date", 40), doc("clip:a", "apple", 30)},
                 noCancel);
    EXPECT_EQ(index.preparations(), 5);
    EXPECT_EQ(index.orderedKeys(), (QStringList{"clip:d", "clip:a", "clip:c", "clip:b"}));
    EXPECT_EQ(*index.slotOf("clip:b"), slotOfB);
    EXPECT_EQ(index.search(SearchQuery{.text = "berry"}, 0, noCancel), QStringList{"clip:b"});
    EXPECT_TRUE(index.search(SearchQuery{.text = "banana"}, 0, noCancel).isEmpty());
    EXPECT_FALSE(index.sourceRevision().has_value());

    index.remove({"clip:a", "clip:none"}, noCancel);
    EXPECT_EQ(index.orderedKeys(), (QStringList{"clip:d", "clip:c", "clip:b"}));
    EXPECT_TRUE(index.search(SearchQuery{.text = "apple"}, 0, noCancel).isEmpty());
    expectInvariants(index);

    // The revision of the last replacement no longer describes the index: the same one runs again.
    index.replace({doc("clip:a", "apple", 30)}, 7, noCancel);
    EXPECT_EQ(index.orderedKeys(), QStringList{"clip:a"});
    expectInvariants(index);
}

TEST(TrigramIndexCoreTest, CancelledReplacementKeepsItsWorkAndTheNextOneFinishesIt)
{
    TrigramIndexCore index;
    index.replace({doc("clip:a", "apple pie", 2), doc("clip:b", "banana split", 1)}, 1, noCancel);
    const int64_t preparedBefore = index.preparations();

    // Polls: C start, C position 0, C after codes, A start, A position 0, A after codes (fires here).
    int calls = 0;
    const std::vector<SearchDocument> next{doc("clip:c", "cherry tart", 3), doc("clip:a", "apricot jam", 2),
                                           doc("clip:d", "date loaf", 4)};
    EXPECT_THROW(index.replace(next, 2, cancelAtCall(6, &calls)), Cancelled);

    EXPECT_EQ(index.sourceRevision(), 1u);
    EXPECT_FALSE(index.slotOf("clip:b").has_value()) << "removed keys stay removed";
    EXPECT_TRUE(index.gramsOf("clip:c").has_value()) << "documents prepared so far stay";
    EXPECT_FALSE(index.slotOf("clip:d").has_value());
    EXPECT_EQ(index.preparations(), preparedBefore + 1);
    // The display order is the old one: b is gone, c is not yet listed, a keeps its old record.
    EXPECT_EQ(index.search(SearchQuery{}, 0, noCancel), QStringList{"clip:a"});
    EXPECT_EQ(index.search(SearchQuery{.text = "apple"}, 0, noCancel), QStringList{"clip:a"});
    EXPECT_TRUE(index.search(SearchQuery{.text = "cherry"}, 0, noCancel).isEmpty());

    // Cancellation before the display order, then a completed run with the same revision.
    calls = 0;
    EXPECT_THROW(index.replace(next, 2,
                               [&calls] {
                                   if (++calls == 8) { // c start; a: 3 polls; d: 3 polls; then the order
                                       throw Cancelled{};
                                   }
                               }),
                 Cancelled);
    EXPECT_EQ(index.sourceRevision(), 1u);
    index.replace(next, 2, noCancel);
    EXPECT_EQ(index.sourceRevision(), 2u);
    EXPECT_EQ(index.preparations(), preparedBefore + 3) << "c, a and d each prepared once";
    EXPECT_EQ(index.orderedKeys(), (QStringList{"clip:d", "clip:c", "clip:a"}));
    EXPECT_EQ(index.search(SearchQuery{.text = "apricot"}, 0, noCancel), QStringList{"clip:a"});
    EXPECT_TRUE(index.search(SearchQuery{.text = "apple"}, 0, noCancel).isEmpty());
    expectInvariants(index);
}

// A key that a cancelled replacement took out and a later cancelled one brought back is shown in the place
// it had in the display order, which only a completed replacement works out anew.
TEST(TrigramIndexCoreTest, AKeyBackBeforeTheOrderIsWorkedOutAgainKeepsItsPlace)
{
    TrigramIndexCore index;
    index.replace({doc("clip:a", "alpha", 2), doc("clip:b", "bravo", 1)}, 1, noCancel);
    int calls = 0;
    // b leaves before the first cancellation point.
    EXPECT_THROW(index.replace({doc("clip:a", "alpha", 2)}, 2, cancelAtCall(1, &calls)), Cancelled);
    EXPECT_EQ(index.search(SearchQuery{}, 0, noCancel), QStringList{"clip:a"});

    // Polls: a start; b start, position 0, after codes; then the order (fires here).
    const std::vector<SearchDocument> back{doc("clip:a", "alpha", 2), doc("clip:b", "bravo", 5)};
    calls = 0;
    EXPECT_THROW(index.replace(back, 3, cancelAtCall(5, &calls)), Cancelled);
    EXPECT_EQ(index.search(SearchQuery{}, 0, noCancel), (QStringList{"clip:a", "clip:b"}));
    EXPECT_EQ(index.search(SearchQuery{.text = "bravo"}, 0, noCancel), QStringList{"clip:b"});

    index.replace(back, 3, noCancel);
    EXPECT_EQ(index.search(SearchQuery{}, 0, noCancel), (QStringList{"clip:b", "clip:a"}));
    expectInvariants(index);
}

TEST(TrigramIndexCoreTest, CancellationPointsInsideLongTexts)
{
    TrigramIndexCore index;
    const QString longText(10000, u'q');
    int calls = 0;
    index.replace({doc("clip:long", longText)}, 1, [&calls] { ++calls; });
    // Start, positions 0, 4096 and 8192, after the codes, before the display order.
    EXPECT_EQ(calls, 6);
    calls = 0;
    EXPECT_THROW(index.search(SearchQuery{.text = "qqqq"}, 0, cancelAtCall(2, &calls)), Cancelled);
}

// A replacement passes the cancellation points of an extraction over the entry's whole indexed text (the
// title, text, source, category and device each on a line of its own, then a line break and the recognised
// text), although the index holds the source, category and device once per origin and takes no trigrams
// of theirs. One document entered into an empty index passes its start, a point at every 4,096th byte of
// that text (byte 0 included) until the extraction ends, the point after its codes and the one before the
// order. Each document here crosses a boundary only through its origin's lines.
TEST(TrigramIndexCoreTest, CancellationPointsCountTheLinesOfTheSourceCategoryAndDevice)
{
    TrigramIndexCore probe;
    const auto x = [](int n) { return QString(n, u'x'); };
    // Texts of 4,050 bytes whose indexed form holds 1,020 and 990 distinct codes, most of them early.
    const auto padded = [&](size_t codes) {
        const QString text = textWithDistinctCodes(probe, codes);
        return text + x(4050 - int(text.size()));
    };
    const QString nearTheLimit = padded(1020);
    const QString withinTheLimit = padded(990);
    struct Case {
        const char* name;
        SearchDocument document;
        int checks;
    };
    const QList<Case> cases{
        // 4,000 + 200 bytes and five line breaks: points at 0 and 4,096.
        {"a source", {.key = "clip:a", .text = x(4000), .source = QString(200, u's')}, 5},
        {"a category", {.key = "clip:a", .text = x(4090), .category = "Research"}, 5},
        {"a device", {.key = "clip:a", .text = x(4093), .device = "Phone"}, 5},
        {"the line breaks alone", {.key = "clip:a", .text = x(4094)}, 5},
        {"a source before the recognised text",
         {.key = "clip:a", .text = x(4000), .source = QString(100, u's'), .ocr = QString(50, u'o')},
         5},
        {"a device over the second boundary",
         {.key = "clip:a", .text = x(8100), .device = QString(100, u'd')},
         6},
        // Five line breaks: the point at byte 0.
        {"an empty document", {.key = "clip:a"}, 4},
        // The source's new codes pass the limit of 1,024 before byte 4,096: the extraction stops first.
        {"a source past the code limit",
         {.key = "clip:a", .text = nearTheLimit, .source = QStringLiteral("0123456789").repeated(10)},
         4},
        // A few new codes that stay within the limit: the extraction reaches byte 4,096.
        {"a source within the code limit",
         {.key = "clip:a", .text = withinTheLimit, .source = QString(100, u's')},
         5},
    };
    for (const Case& c : cases) {
        TrigramIndexCore index;
        int checks = 0;
        index.replace({c.document}, 1, [&checks] { ++checks; });
        EXPECT_EQ(checks, c.checks) << c.name;
        EXPECT_EQ(index.search(SearchQuery{.text = c.document.text.left(8)}, 0, noCancel),
                  QStringList{"clip:a"})
            << c.name;
    }
}

TEST(TrigramIndexCoreTest, WordsAcrossScanBlocksAndPastTheOneEditWordLimit)
{
    // Words that start just before, at and after the boundaries of the scanned blocks (every 1,024 bytes of
    // the indexed text, which begins with the empty title's line break), short and longer than a block's
    // overlap.
    const std::string longWord = "pneumonoultramicroscopicsilicovolcanoconiosis";
    for (const std::string& word : {std::string("zephyr"), longWord}) {
        for (size_t boundary : {size_t{1024}, size_t{2048}}) {
            for (size_t back = 0; back <= word.size(); ++back) {
                std::string text(boundary - back - 1, '.');
                text += word + std::string(1500, '.');
                TrigramIndexCore index(0);
                index.replace({doc("clip:a", QString::fromStdString(text))}, 1, noCancel);
                EXPECT_EQ(index.search(SearchQuery{.text = QString::fromStdString(word)}, 0, noCancel),
                          QStringList{"clip:a"})
                    << word << " starting " << back << " bytes before " << boundary;
            }
        }
    }

    // One-edit matching looks only at words of the first 32,768 characters (the indexed text begins with
    // the empty title's line break), where a word cut by the limit counts as cut; the substring rule sees
    // all.
    const QString filler = QStringLiteral("la ").repeated(11000);
    TrigramIndexCore index(0);
    index.replace({doc("clip:short", "keyboard", 2), doc("clip:long", filler + "keyboard", 1),
                   doc("clip:cut", filler.left(32758) + " keyboardxyz", 0)},
                  1, noCancel);
    EXPECT_EQ(index.search(SearchQuery{.text = "keybaord"}, 0, noCancel),
              (QStringList{"clip:short", "clip:cut"}));
    EXPECT_EQ(index.search(SearchQuery{.text = "keyboard"}, 0, noCancel),
              (QStringList{"clip:short", "clip:long", "clip:cut"}));
}

// ---- Query language ----

class QueryLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldZone = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        tzset();
    }
    void TearDown() override
    {
        if (m_oldZone.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", m_oldZone);
        }
        tzset();
    }
    QStringList find(const SearchQuery& query, double now = 2'000'000'000)
    {
        return m_index.search(query, now, noCancel);
    }
    static double localMidnight(int year, int month, int day)
    {
        return static_cast<double>(QDateTime(QDate(year, month, day), QTime(0, 0)).toSecsSinceEpoch());
    }

    TrigramIndexCore m_index;
    QByteArray m_oldZone;
};

TEST_F(QueryLanguageTest, KeysAndWords)
{
    m_index.replace(
        {SearchDocument{.key = "clip:link",
                        .text = "https://example.com/Path",
                        .source = "Firefox",
                        .kind = "Link",
                        .created = 30},
         SearchDocument{.key = "clip:img",
                        .text = "Copied image",
                        .ocr = "Receipt total",
                        .kind = "Image",
                        .created = 20},
         SearchDocument{.key = "file:in",
                        .text = "report.pdf",
                        .device = "Desk Computer",
                        .kind = "File",
                        .created = 10,
                        .incoming = true},
         SearchDocument{
             .key = "clip:note", .text = "type: colon note", .category = "Work Stuff", .created = 5}},
        1, noCancel);
    struct Case {
        const char* text;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"clip:link", "clip:img", "file:in", "clip:note"}},
        {" \t\n ", {"clip:link", "clip:img", "file:in", "clip:note"}},
        {"type:image", {"clip:img"}},
        {"TYPE:IMAGE", {"clip:img"}},
        {"type:file", {"file:in"}},
        {"::type:link", {"clip:link"}}, // leading colons are dropped
        {"type:", {"clip:note"}},       // empty value: a word, colon included
        {"app:fire", {"clip:link"}},
        {"category:work", {"clip:note"}},
        {"device:desk", {"file:in"}},
        {"to:me", {"file:in"}},
        {"to:you", {}},
        {"https://EXAMPLE.com/path", {"clip:link"}}, // a web address is a word
        {"receipt", {"clip:img"}},
        {"co", {"clip:link", "clip:img", "file:in", "clip:note"}}, // short tokens: substring, no narrowing
        {"unknown:key", {}},
        {"report type:file to:me", {"file:in"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find(SearchQuery{.text = QString::fromUtf8(c.text)}), c.expected) << c.text;
    }
    EXPECT_TRUE(find(SearchQuery{.kind = "image"}).isEmpty()) << "the query kind is not folded";
    EXPECT_EQ(find(SearchQuery{.kind = "Image"}), QStringList{"clip:img"});
    EXPECT_TRUE(find(SearchQuery{.text = "receipt", .includeOCR = false}).isEmpty());
}

TEST_F(QueryLanguageTest, DatesInLocalTime)
{
    const double march = localMidnight(2026, 3, 1);
    const double april = localMidnight(2026, 4, 1);
    const double october = localMidnight(2026, 10, 1);
    m_index.replace({doc("clip:feb", "x", march - 1), doc("clip:mar1", "x", march),
                     doc("clip:mar31", "x", april - 1), doc("clip:apr", "x", april),
                     doc("clip:oct", "x", october), doc("clip:sep", "x", october - 0.5)},
                    1, noCancel);
    EXPECT_EQ(find(SearchQuery{.text = "after:2026-03-01 before:2026-04-01"}),
              (QStringList{"clip:mar31", "clip:mar1"}));
    EXPECT_EQ(find(SearchQuery{.text = "after:2026-10-01"}), QStringList{"clip:oct"});
    EXPECT_TRUE(find(SearchQuery{.text = "after:2026-02-30"}).isEmpty()) << "no such day";
    EXPECT_TRUE(find(SearchQuery{.text = "before:2026-13-01"}).isEmpty());
    EXPECT_TRUE(find(SearchQuery{.text = "after:2026-03-01x"}).isEmpty());
    EXPECT_TRUE(find(SearchQuery{.text = "after:soon"}).isEmpty());
}

TEST_F(QueryLanguageTest, OneEditPassOnlyWhenNothingMatchesStrictly)
{
    m_index.replace({doc("clip:right", "the keyboard is new", 3), doc("clip:file", "keyboard manual", 2),
                     doc("clip:cat", "cat", 1)},
                    1, noCancel);
    // Make the second entry a file card: never matched by one edit.
    std::vector<SearchDocument> docs{
        doc("clip:right", "the keyboard is new", 3),
        SearchDocument{.key = "file:manual", .text = "keyboard manual", .kind = "File", .created = 2},
        doc("clip:cat", "cat", 1)};
    m_index.replace(docs, 2, noCancel);
    EXPECT_EQ(find(SearchQuery{.text = "keybaord"}), QStringList{"clip:right"});
    EXPECT_EQ(find(SearchQuery{.text = "keyboard"}), (QStringList{"clip:right", "file:manual"}));
    // A strict match anywhere hides the one-edit matches everywhere.
    docs.push_back(doc("clip:typo", "keybaord typed wrong", 0));
    m_index.replace(docs, 3, noCancel);
    EXPECT_EQ(find(SearchQuery{.text = "keybaord"}), QStringList{"clip:typo"});
    // Three characters or more than 32 never match by one edit.
    EXPECT_TRUE(find(SearchQuery{.text = "cst"}).isEmpty());
    const QString longWord(33, u'k');
    docs.push_back(doc("clip:long", longWord.left(16) + QStringLiteral("j") + longWord.left(16), 0));
    m_index.replace(docs, 4, noCancel);
    EXPECT_TRUE(find(SearchQuery{.text = longWord}).isEmpty());
    EXPECT_EQ(find(SearchQuery{.text = longWord.left(32)}), QStringList{"clip:long"});
    // One-edit words from the recognised text count only with includeOCR.
    m_index.replace({SearchDocument{.key = "clip:shot", .text = "Image", .ocr = "invoice", .kind = "Image"}},
                    5, noCancel);
    EXPECT_EQ(find(SearchQuery{.text = "invoise"}), QStringList{"clip:shot"});
    EXPECT_TRUE(find(SearchQuery{.text = "invoise", .includeOCR = false}).isEmpty());
}

TEST_F(QueryLanguageTest, Filters)
{
    const double now = 1'000'000;
    m_index.replace(
        {SearchDocument{.key = "clip:old", .text = "a", .created = now - 3 * 86400, .pinned = true},
         SearchDocument{.key = "clip:new", .text = "a", .created = now - 100, .categoryID = "c1"},
         SearchDocument{.key = "clip:future",
                        .text = "a",
                        .created = now + 2 * 86400,
                        .pinned = true,
                        .categoryID = "c2"}},
        1, noCancel);
    EXPECT_EQ(find(SearchQuery{.days = 1}, now), (QStringList{"clip:future", "clip:new"}));
    EXPECT_EQ(find(SearchQuery{.days = 3}, now), (QStringList{"clip:future", "clip:new", "clip:old"}));
    EXPECT_EQ(find(SearchQuery{.days = -1}, now), QStringList{"clip:future"});
    EXPECT_EQ(find(SearchQuery{.days = -3}, now), QStringList{});
    EXPECT_EQ(find(SearchQuery{.pinnedOnly = true}, now), (QStringList{"clip:future", "clip:old"}));
    EXPECT_EQ(find(SearchQuery{.pinnedOnly = true, .categoryID = "c1"}, now), QStringList{"clip:new"});
    EXPECT_EQ(find(SearchQuery{.categoryID = "none"}, now), QStringList{});
}

TEST_F(QueryLanguageTest, KindAndCategoryFiltersTreatCanonicallyEquivalentTextsAsEqual)
{
    const QString composed = QStringLiteral("Imag\u00E9");
    const QString decomposed = QStringLiteral("Image\u0301");
    m_index.replace({SearchDocument{.key = "clip:a", .text = "x", .kind = composed, .categoryID = composed},
                     SearchDocument{.key = "clip:b", .text = "x", .kind = "Image", .categoryID = "Image"}},
                    1, noCancel);
    EXPECT_EQ(find(SearchQuery{.kind = decomposed}), QStringList{"clip:a"});
    EXPECT_EQ(find(SearchQuery{.categoryID = decomposed}), QStringList{"clip:a"});
    EXPECT_EQ(find(SearchQuery{.kind = composed, .categoryID = decomposed}), QStringList{"clip:a"});
    EXPECT_EQ(find(SearchQuery{.kind = "Image", .categoryID = "Image"}), QStringList{"clip:b"});
}

// Texts move when the arena drops what removed entries left behind; each keeps the lengths of its parts,
// whether they take one byte or several and whatever bytes the texts around it hold.
TEST_F(QueryLanguageTest, PartsOfEveryLengthSurviveCompaction)
{
    const QString longName = QStringLiteral("Studio ") + QString(150, QChar(u'x'));
    std::vector<SearchDocument> documents;
    for (int i = 0; i < 12; ++i) {
        documents.push_back(SearchDocument{.key = QStringLiteral("clip:%1").arg(i, 2, 10, QChar(u'0')),
                                           .text = QString(300, QChar(u'é')),
                                           .source = i % 2 == 0 ? longName : QStringLiteral("Mail"),
                                           .category = i % 3 == 0 ? QStringLiteral("Öffentlich") : QString(),
                                           .device = i % 4 == 0 ? longName : QString(),
                                           .ocr = i % 5 == 0 ? QString(200, QChar(u'è')) : QString()});
    }
    m_index.replace(documents, 1, noCancel);
    // Taking out the first ten leaves more garbage than text, and the last two move to the front.
    QStringList removed;
    for (int i = 0; i < 10; ++i) {
        removed.push_back(documents[static_cast<size_t>(i)].key);
    }
    m_index.remove(removed, noCancel);
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral("app:studio"), {"clip:10"}},
        {QStringLiteral("app:mail"), {"clip:11"}},
        {QStringLiteral("category:offentlich"), {}},
        {QStringLiteral("device:xxxx"), {}},
        {QStringLiteral("app:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), {"clip:10"}},
        {QStringLiteral("eeee"), {"clip:10", "clip:11"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(find(SearchQuery{.text = text}), expected) << text.toStdString();
    }
    // Edited again, the survivors carry every part, and the arena moves them once more.
    documents[10].category = QStringLiteral("Öffentlich");
    documents[10].device = longName;
    documents[11].ocr = QStringLiteral("receipt");
    m_index.upsert({documents[10], documents[11]}, noCancel);
    m_index.upsert({documents[10], documents[11]}, noCancel);
    EXPECT_EQ(find(SearchQuery{.text = QStringLiteral("category:offentlich device:xxxx")}),
              QStringList{"clip:10"});
    EXPECT_EQ(find(SearchQuery{.text = QStringLiteral("receipt")}), QStringList{"clip:11"});
}

// Entries keep their kind and category as one pair among those the index has seen: pairs that share a kind
// or a category stay apart.
TEST_F(QueryLanguageTest, KindAndCategoryFiltersTellApartPairsThatShareAPart)
{
    m_index.replace({SearchDocument{.key = "clip:image-c1", .text = "x", .kind = "Image", .categoryID = "c1"},
                     SearchDocument{.key = "clip:image", .text = "x", .kind = "Image"},
                     SearchDocument{.key = "clip:text-c1", .text = "x", .categoryID = "c1"},
                     SearchDocument{.key = "clip:text-c2", .text = "x", .categoryID = "c2"}},
                    1, noCancel);
    const std::pair<SearchQuery, QStringList> cases[] = {
        {SearchQuery{.kind = "Image"}, {"clip:image", "clip:image-c1"}},
        {SearchQuery{.categoryID = "c1"}, {"clip:image-c1", "clip:text-c1"}},
        {SearchQuery{.kind = "Image", .categoryID = "c1"}, {"clip:image-c1"}},
        {SearchQuery{.kind = "Text", .categoryID = "c2"}, {"clip:text-c2"}},
        {SearchQuery{.kind = "Image", .categoryID = "c2"}, {}},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(find(query), expected) << query.kind.toStdString();
    }
}

// ---- Property: the index answers exactly what a plain scan of every entry answers ----

struct ReferenceEntry {
    SearchDocument document;
    QString text;
    QString ocr;
};

QStringList referenceWords(const QString& folded)
{
    QStringList words;
    QString head = folded;
    if (head.size() > 32768) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
        for (int i = 0; i < 32768 && finder.toNextBoundary() != -1;) {
            ++i;
            if (i == 32768) {
                head = head.left(finder.position());
            }
        }
    }
    QString current;
    for (uint c : head.toUcs4()) {
        const auto category = QChar::category(c);
        const bool word = category <= QChar::Mark_Enclosing ||
                          (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other) ||
                          (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (word) {
            current += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        } else if (!current.isEmpty()) {
            words << current;
            current.clear();
        }
    }
    if (!current.isEmpty()) {
        words << current;
    }
    return words;
}

bool referenceWordMatches(const ReferenceEntry& entry, const QString& token, const SearchQuery& query,
                          bool oneEdit)
{
    if (entry.text.contains(token) || (query.includeOCR && entry.ocr.contains(token))) {
        return true;
    }
    const auto length = token.size(); // the property's texts are ASCII, one unit per character
    if (!oneEdit || entry.document.kind == "File" || length < 4 || length > 32) {
        return false;
    }
    QStringList words = referenceWords(entry.text);
    if (query.includeOCR) {
        words += referenceWords(entry.ocr);
    }
    for (const QString& word : words) {
        if (word.size() < 34 && ClipSearch::oneEditApart(word, token)) {
            return true;
        }
    }
    return false;
}

bool referenceMatches(const ReferenceEntry& entry, const SearchQuery& query, double now, bool oneEdit)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    static const QRegularExpression notColon(QStringLiteral("[^:]"));
    const SearchDocument& d = entry.document;
    if (query.kind != "All" && d.kind != query.kind) {
        return false;
    }
    if (query.days != 0 && !(d.created >= now - static_cast<double>(query.days) * 86400.0)) {
        return false;
    }
    if (query.categoryID ? d.categoryID != query.categoryID : (query.pinnedOnly && !d.pinned)) {
        return false;
    }
    const QStringList tokens = ClipSearch::normalized(query.text).split(whiteSpace, Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        const QString stripped = token.mid(token.indexOf(notColon));
        const auto colon = stripped.indexOf(u':');
        const QString key = colon > 0 ? stripped.left(colon) : QString();
        const QString value = colon > 0 ? stripped.mid(colon + 1) : QString();
        const QStringList keys{"type", "app", "category", "device", "to", "after", "before"};
        bool ok = true;
        if (!value.isEmpty() && keys.contains(key)) {
            if (key == "type") {
                ok = ClipSearch::normalized(d.kind) == value;
            } else if (key == "app") {
                ok = ClipSearch::normalized(d.source).contains(value);
            } else if (key == "category") {
                ok = ClipSearch::normalized(d.category).contains(value);
            } else if (key == "device") {
                ok = ClipSearch::normalized(d.device).contains(value);
            } else if (key == "to") {
                ok = value == "me" && d.incoming;
            } else {
                const QDate date = QDate::fromString(value, "yyyy-MM-dd");
                const double start = QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
                ok = date.isValid() && (key == "after" ? d.created >= start : d.created < start);
            }
        } else {
            ok = referenceWordMatches(entry, token, query, oneEdit);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool displayedBefore(const SearchDocument& a, const SearchDocument& b)
{
    if (a.created != b.created) {
        return a.created > b.created;
    }
    return a.key.toStdString() < b.key.toStdString();
}

// The matching entries of a list that is in display order already, in that order.
QStringList scanInOrder(const std::vector<ReferenceEntry>& entries, const SearchQuery& query, double now)
{
    for (bool oneEdit : {false, true}) {
        QStringList keys;
        for (const ReferenceEntry& entry : entries) {
            if (referenceMatches(entry, query, now, oneEdit)) {
                keys << entry.document.key;
            }
        }
        if (!keys.isEmpty() || oneEdit) {
            return keys;
        }
    }
    return {};
}

QStringList referenceSearch(std::vector<ReferenceEntry> entries, const SearchQuery& query, double now)
{
    std::sort(entries.begin(), entries.end(), [](const ReferenceEntry& a, const ReferenceEntry& b) {
        return displayedBefore(a.document, b.document);
    });
    return scanInOrder(entries, query, now);
}

ReferenceEntry referenceEntryOf(const SearchDocument& d)
{
    const QString text =
        ClipSearch::normalized(QStringList{d.title, d.text, d.source, d.category, d.device}.join(u'\n'));
    return ReferenceEntry{d, text, ClipSearch::normalized(d.ocr)};
}

// The index's documented state, kept plainly: the documents by key, the display order of the last completed
// replacement and its revision. Its replacement passes the same cancellation points in the same order, and a
// cancellation keeps what was done before it, so after any cancellation it answers what the index must.
class ReferenceIndex {
public:
    void replace(const std::vector<SearchDocument>& list, uint64_t revision,
                 const TrigramIndexCore::CancelCheck& check)
    {
        if (m_revision == revision) {
            return;
        }
        std::set<QString> keys;
        for (const SearchDocument& d : list) {
            keys.insert(d.key);
        }
        std::erase_if(m_documents, [&](const auto& held) { return !keys.contains(held.first); });
        for (const SearchDocument& d : list) {
            check();
            const auto held = m_documents.find(d.key);
            if (held != m_documents.end() && held->second.document == d) {
                continue;
            }
            ReferenceEntry entry = referenceEntryOf(d);
            // The points of an extraction over the whole indexed text, although the index takes no codes of
            // the source, category and device, which it keeps once for every entry that shares them.
            passCodeExtraction((entry.text + u'\n' + entry.ocr).toUtf8(), check);
            check();
            m_documents.insert_or_assign(d.key, std::move(entry));
        }
        check();
        std::vector<SearchDocument> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(), displayedBefore);
        m_ordered.clear();
        for (const SearchDocument& d : sorted) {
            m_ordered << d.key;
        }
        m_revision = revision;
    }

    // The keys of the display order that are held, with what is held for them.
    std::vector<ReferenceEntry> visible() const
    {
        std::vector<ReferenceEntry> entries;
        for (const QString& key : m_ordered) {
            if (const auto held = m_documents.find(key); held != m_documents.end()) {
                entries.push_back(held->second);
            }
        }
        return entries;
    }

private:
    // Polls at every 4,096th start of a trigram, until the codes exceed the per-document limit.
    static void passCodeExtraction(const QByteArray& bytes, const TrigramIndexCore::CancelCheck& check)
    {
        std::set<uint32_t> codes;
        for (qsizetype i = 0; i + 2 < bytes.size(); ++i) {
            if (i % 4096 == 0) {
                check();
            }
            codes.insert(uint32_t{uint8_t(bytes[i])} << 16 | uint32_t{uint8_t(bytes[i + 1])} << 8 |
                         uint8_t(bytes[i + 2]));
            if (codes.size() > TrigramIndexCore::distinctCodeLimit) {
                return;
            }
        }
    }

    std::map<QString, ReferenceEntry> m_documents;
    QStringList m_ordered;
    std::optional<uint64_t> m_revision;
};

// Random documents and queries over a small vocabulary: texts that span several scan blocks or reach past
// the part of a text whose words count for one-edit matching, every kind, filters and key:value tokens.
class RandomLibrary {
public:
    explicit RandomLibrary(uint32_t seed) : random(seed) {}

    SearchDocument makeDocument()
    {
        const int id = nextId++;
        return SearchDocument{.key = QStringLiteral("%1:%2").arg(random() % 2 ? "clip" : "file").arg(id),
                              .text = bodyText(),
                              .title = random() % 3 ? QString() : phrase(1),
                              .source = pick({"Mail", "Safari", "Terminal"}),
                              .category = random() % 2 ? QString() : QStringLiteral("Work"),
                              .device = random() % 2 ? QStringLiteral("Phone") : QString(),
                              .ocr = random() % 5 ? QString() : phrase(2),
                              .kind = pick(kinds),
                              .created = createdTime(),
                              .pinned = random() % 2 == 0,
                              .categoryID = random() % 3 ? std::nullopt : std::optional<QString>("w"),
                              .incoming = random() % 4 == 0};
    }

    // An edit of one document: its text, its time, or its kind and recognised text.
    void edit(SearchDocument& d)
    {
        switch (random() % 3) {
        case 0:
            d.text = bodyText();
            break;
        case 1:
            d.created = createdTime();
            break;
        default:
            d.kind = pick(kinds);
            d.ocr = random() % 2 ? QString() : phrase(2);
            break;
        }
    }

    // Entries removed, edited, added and reordered.
    void change(std::vector<SearchDocument>& documents)
    {
        std::vector<SearchDocument> next;
        for (SearchDocument& d : documents) {
            const unsigned roll = random() % 8;
            if (roll == 0) {
                continue; // removed
            }
            if (roll <= 3) {
                edit(d);
            }
            next.push_back(d);
        }
        for (int i = static_cast<int>(random() % 4); i > 0; --i) {
            next.insert(next.begin() + static_cast<qsizetype>(random() % (next.size() + 1)), makeDocument());
        }
        if (random() % 4 == 0) {
            std::shuffle(next.begin(), next.end(), random);
        }
        documents = std::move(next);
    }

    // The list with some entries left out and a few new ones: what a list between two others may hold.
    std::vector<SearchDocument> reshuffled(const std::vector<SearchDocument>& documents)
    {
        std::vector<SearchDocument> next;
        std::copy_if(documents.begin(), documents.end(), std::back_inserter(next),
                     [this](const SearchDocument&) { return random() % 4 != 0; });
        for (int i = static_cast<int>(random() % 3); i > 0; --i) {
            next.insert(next.begin() + static_cast<qsizetype>(random() % (next.size() + 1)), makeDocument());
        }
        return next;
    }

    SearchQuery makeQuery()
    {
        QStringList words;
        for (int i = static_cast<int>(random() % 3); i > 0; --i) {
            words << pick(queryWords);
        }
        return SearchQuery{.text = words.join(" "),
                           .kind = random() % 4 ? QStringLiteral("All") : pick(kinds),
                           .days = static_cast<int64_t>(random() % 3) - 1,
                           .pinnedOnly = random() % 4 == 0,
                           .categoryID = random() % 6 ? std::nullopt : std::optional<QString>("w"),
                           .includeOCR = random() % 3 != 0};
    }

    // Asks `count` random queries and compares every answer with a scan of `documents`.
    void expectAnswersOfAScan(TrigramIndexCore& index, const std::vector<SearchDocument>& documents,
                              int count, const std::string& where)
    {
        std::vector<ReferenceEntry> entries;
        for (const SearchDocument& d : documents) {
            entries.push_back(referenceEntryOf(d));
        }
        for (int q = 0; q < count; ++q) {
            const SearchQuery query = makeQuery();
            const double now = 2 * 86400.0;
            ASSERT_EQ(index.search(query, now, noCancel), referenceSearch(entries, query, now))
                << where << " query '" << query.text.toStdString() << "'";
        }
    }

    // Replacements with the two lists in turn, the n-th cancelled at its n-th cancellation point, until one
    // of the last list completes. The index and the reference must stop at the same point, or both run to
    // the end, and then answer alike.
    using Listed = std::pair<const std::vector<SearchDocument>*, uint64_t>;
    void cancelAtEveryPoint(TrigramIndexCore& index, ReferenceIndex& reference, Listed other, Listed last,
                            const std::string& where)
    {
        for (int point = 1;; ++point) {
            const auto& [list, revision] = point % 2 == 1 ? other : last;
            const bool indexCancelled =
                cancelled([&](auto check) { index.replace(*list, revision, check); }, point);
            const bool referenceCancelled =
                cancelled([&](auto check) { reference.replace(*list, revision, check); }, point);
            const std::string at = where + " point " + std::to_string(point);
            ASSERT_EQ(indexCancelled, referenceCancelled) << at;
            const std::vector<ReferenceEntry> visible = reference.visible();
            for (const SearchQuery& query : {SearchQuery{}, makeQuery()}) {
                ASSERT_EQ(index.search(query, 0, noCancel), scanInOrder(visible, query, 0))
                    << at << " query '" << query.text.toStdString() << "'";
            }
            if (!indexCancelled && list == last.first) {
                return;
            }
        }
    }

    std::mt19937 random;

private:
    template <typename Replace> static bool cancelled(Replace replace, int point)
    {
        int calls = 0;
        try {
            replace(cancelAtCall(point, &calls));
        } catch (const Cancelled&) {
            return true;
        }
        return false;
    }

    QString pick(const QStringList& list) { return list[static_cast<int>(random() % list.size())]; }
    double createdTime() { return static_cast<double>(random() % 4) * 86400.0 * 0.7; }
    QString phrase(int words)
    {
        QStringList parts;
        for (int i = 0; i < words; ++i) {
            parts << pick(vocabulary);
        }
        return parts.join(random() % 2 ? " " : "\n");
    }
    QString bodyText()
    {
        switch (random() % 40) {
        case 0: // past the 32,768 characters whose words count, with a word found nowhere else
            return QStringLiteral("la ").repeated(11000) + phrase(2) + QStringLiteral(" quixotic");
        case 1:
        case 2:
        case 3:
        case 4: // several scan blocks
            return phrase(300);
        default:
            return phrase(static_cast<int>(random() % 6));
        }
    }

    int nextId = 0;
    const QStringList vocabulary{"alpha",   "bravo",         "charlie",        "delta",    "keyboard",
                                 "monitor", "invoice",       "Zürich",         "CAFÉ",     "net",
                                 "to:me",   "type:",         "https://x.io/a", "app:mail", "la",
                                 "deltas",  "bravo-charlie", "quixotic"};
    const QStringList queryWords{"alpha",
                                 "alpah",
                                 "bravo",
                                 "brav",
                                 "keybaord",
                                 "invoise",
                                 "zurich",
                                 "cafe",
                                 "ne",
                                 "t",
                                 "type:text",
                                 "type:file",
                                 "TYPE:LINK",
                                 "app:mai",
                                 "to:me",
                                 "to:you",
                                 "category:w",
                                 "device:ph",
                                 "after:1970-01-02",
                                 "before:1970-01-03",
                                 "after:2026-02-30",
                                 "https://x.io",
                                 "deltas",
                                 "delt",
                                 "quixotic",
                                 "quixotik",
                                 "safari",
                                 "afar",
                                 "termnial",
                                 "wrok",
                                 "phone"};
    const QStringList kinds{"Text", "Link", "Image", "File"};
};

// Random libraries, changed between replacements, under budgets from none to plenty. Before each completed
// replacement, replacements are cancelled at every cancellation point in turn, alternating with ones of
// another version of the library, so that keys leave and come back between cancellations: after each, the
// index answers what its documented state answers.
TEST(TrigramIndexCorePropertyTest, IndexAnswersWhatAFullScanAnswers)
{
    RandomLibrary library(20260316);
    uint64_t revision = 0;
    for (int round = 0; round < 30; ++round) {
        const int64_t budget = round % 5 == 0 ? 100000 : static_cast<int64_t>(library.random() % 400);
        TrigramIndexCore index(budget);
        ReferenceIndex reference;
        std::vector<SearchDocument> documents;
        for (int i = 1 + static_cast<int>(library.random() % 25); i > 0; --i) {
            documents.push_back(library.makeDocument());
        }
        for (int step = 0; step < 4; ++step) {
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
            if (step > 0) {
                library.change(documents);
            }
            const std::vector<SearchDocument> interim = library.reshuffled(documents);
            const uint64_t interimRevision = ++revision;
            library.cancelAtEveryPoint(index, reference, {&interim, interimRevision},
                                       {&documents, ++revision}, where);
            expectInvariants(index);
            library.expectAnswersOfAScan(index, documents, 12, where);
        }
    }
}

// Random sequences of edits given by key (upserts of new and edited documents, some repeated or unchanged,
// and removals, some of unknown keys) after a full replacement: after every step the index answers what a
// scan of the library answers, and a replacement with the whole library afterwards prepares nothing.
TEST(TrigramIndexCorePropertyTest, UpsertsAndRemovesByKeyAnswerWhatAFullScanAnswers)
{
    RandomLibrary library(20261216);
    for (int round = 0; round < 20; ++round) {
        const int64_t budget = round % 4 == 0 ? 100000 : static_cast<int64_t>(library.random() % 400);
        TrigramIndexCore index(budget);
        std::vector<SearchDocument> documents;
        for (int i = static_cast<int>(library.random() % 20); i > 0; --i) {
            documents.push_back(library.makeDocument());
        }
        index.replace(documents, 1, noCancel);
        for (int step = 0; step < 12; ++step) {
            std::vector<SearchDocument> upserts;
            QStringList removals;
            for (int i = static_cast<int>(library.random() % 4); i > 0; --i) {
                const unsigned roll = library.random() % 6;
                if (roll == 0 || documents.empty()) {
                    documents.push_back(library.makeDocument());
                    upserts.push_back(documents.back());
                } else if (roll == 1) {
                    const size_t at = library.random() % documents.size();
                    removals << documents[at].key;
                    std::erase_if(upserts,
                                  [&](const SearchDocument& d) { return d.key == documents[at].key; });
                    documents.erase(documents.begin() + static_cast<qsizetype>(at));
                } else if (roll == 2) {
                    removals << QStringLiteral("clip:unknown");
                } else {
                    SearchDocument& d = documents[library.random() % documents.size()];
                    if (roll != 3) {
                        library.edit(d);
                    }
                    upserts.push_back(d);
                    if (roll == 5) {
                        upserts.push_back(d); // the same key twice in one call
                    }
                }
            }
            if (library.random() % 2) {
                index.upsert(upserts, noCancel);
                index.remove(removals, noCancel);
            } else {
                index.remove(removals, noCancel);
                index.upsert(upserts, noCancel);
            }
            expectInvariants(index);
            library.expectAnswersOfAScan(index, documents, 6,
                                         "round " + std::to_string(round) + " step " + std::to_string(step));
        }
        const int64_t prepared = index.preparations();
        index.replace(documents, 2, noCancel);
        EXPECT_EQ(index.preparations(), prepared) << "round " << round;
        expectInvariants(index);
    }
}

// A library large enough that common trigrams hold several runs of postings and the vocabulary rewrites its
// texts: edits, removals and new documents in mixed order (freed slots are reused, so postings land in the
// middle of runs, split them and empty them) leave an index that answers what a scan answers, with and
// without a budget that sends part of the library to the fallback set.
TEST(TrigramIndexCorePropertyTest, ManyDocumentsAcrossPostingRunsAnswerWhatAFullScanAnswers)
{
    RandomLibrary library(20261217);
    int unique = 0;
    auto make = [&] {
        SearchDocument d = library.makeDocument();
        d.text += QStringLiteral(" word%1").arg(unique++);
        return d;
    };
    for (const int64_t budget : {int64_t{10'000'000}, int64_t{20'000}}) {
        TrigramIndexCore index(budget);
        std::vector<SearchDocument> documents;
        for (int i = 0; i < 600; ++i) {
            documents.push_back(make());
        }
        index.replace(documents, 1, noCancel);
        for (int step = 0; step < 6; ++step) {
            std::vector<SearchDocument> upserts;
            QStringList removals;
            for (int i = 0; i < 150; ++i) {
                const unsigned roll = library.random() % 3;
                if (roll == 0) {
                    documents.push_back(make());
                    upserts.push_back(documents.back());
                } else if (roll == 1 && !documents.empty()) {
                    const size_t at = library.random() % documents.size();
                    removals << documents[at].key;
                    std::erase_if(upserts,
                                  [&](const SearchDocument& d) { return d.key == documents[at].key; });
                    documents.erase(documents.begin() + static_cast<qsizetype>(at));
                } else if (!documents.empty()) {
                    SearchDocument& d = documents[library.random() % documents.size()];
                    library.edit(d);
                    upserts.push_back(d);
                }
            }
            index.remove(removals, noCancel);
            index.upsert(upserts, noCancel);
            expectInvariants(index);
            library.expectAnswersOfAScan(
                index, documents, 8, "budget " + std::to_string(budget) + " step " + std::to_string(step));
            // A word of one document alone, exactly and misspelt by one edit.
            const QString word =
                QStringLiteral("word%1").arg(unique - 1 - static_cast<int>(library.random() % 50));
            std::vector<ReferenceEntry> entries;
            for (const SearchDocument& d : documents) {
                entries.push_back(referenceEntryOf(d));
            }
            for (const QString& text : {word, word.left(4) + QStringLiteral("x") + word.mid(4)}) {
                const SearchQuery query{.text = text};
                ASSERT_EQ(index.search(query, 0, noCancel), referenceSearch(entries, query, 0))
                    << "budget " << budget << " step " << step << " query " << text.toStdString();
            }
        }
    }
}

// Two documents of one key in one call, the later one equal to what the index held before: the later one
// wins, even though it looks unchanged when the call starts.
TEST(TrigramIndexCoreTest, TheLaterOfTwoUpsertsOfAKeyWinsEvenWhenItEqualsTheHeldOne)
{
    TrigramIndexCore index;
    const SearchDocument held = doc("clip:a", "alpha", 10);
    index.replace({held, doc("clip:b", "beta", 20)}, 1, noCancel);
    SearchDocument edited = held;
    edited.text = QStringLiteral("gamma");
    edited.created = 30;
    index.upsert({edited, held}, noCancel);
    EXPECT_EQ(index.orderedKeys(), (QStringList{"clip:b", "clip:a"}));
    EXPECT_EQ(index.search(SearchQuery{.text = QStringLiteral("alpha")}, 0, noCancel), QStringList{"clip:a"});
    EXPECT_TRUE(index.search(SearchQuery{.text = QStringLiteral("gamma")}, 0, noCancel).isEmpty());
    expectInvariants(index);
}

// Texts just below, at and above the lengths where a narrow summary gains a word and where a text gets block
// summaries instead: a word at either end is found, a word that is not there is not, whether the entry is
// posted or scanned.
TEST(TrigramIndexCoreTest, WordsAtTheEdgesOfNarrowAndWideSummaries)
{
    // The indexed text is the body and five separators, so each range gives indexed texts from 5 below an
    // edge (64, 128, 192 or 256 bytes) to 3 above it.
    std::vector<int> lengths;
    for (const int edge : {64, 128, 192, 256}) {
        for (int length = edge - 10; length <= edge - 2; ++length) {
            lengths.push_back(length);
        }
    }
    for (const int64_t budget : {int64_t{1'000'000}, int64_t{0}}) {
        TrigramIndexCore index(budget);
        std::vector<SearchDocument> documents;
        for (const int length : lengths) {
            QString body = QStringLiteral("quokka ");
            while (body.size() < length - 6) {
                body += QLatin1Char('a' + static_cast<char>(body.size() % 7));
            }
            body += QStringLiteral(" zebra");
            documents.push_back(doc(QStringLiteral("clip:%1").arg(length), body, length));
        }
        index.replace(documents, 1, noCancel);
        for (const char* word : {"quokka", "zebra"}) {
            EXPECT_EQ(index.search(SearchQuery{.text = QString::fromLatin1(word)}, 0, noCancel).size(),
                      static_cast<qsizetype>(documents.size()))
                << word << " budget " << budget;
        }
        EXPECT_EQ(index.search(SearchQuery{.text = QStringLiteral("zebrq")}, 0, noCancel).size(),
                  static_cast<qsizetype>(documents.size()))
            << "one edit, budget " << budget;
        EXPECT_TRUE(index.search(SearchQuery{.text = QStringLiteral("giraffe")}, 0, noCancel).isEmpty());
    }
}

// Everything the index shows of its entries, postings and vocabulary, for comparing two indexes built
// different ways from the same documents.
void expectSameIndex(TrigramIndexCore& built, TrigramIndexCore& reference, const std::string& what)
{
    ASSERT_EQ(built.orderedKeys(), reference.orderedKeys()) << what;
    EXPECT_EQ(built.postingCount(), reference.postingCount()) << what;
    EXPECT_EQ(built.fallbackKeys(), reference.fallbackKeys()) << what;
    std::set<uint32_t> codes;
    for (const QString& key : reference.orderedKeys()) {
        const auto grams = reference.gramsOf(key);
        ASSERT_EQ(built.gramsOf(key), grams) << what << " " << key.toStdString();
        if (grams) {
            codes.insert(grams->begin(), grams->end());
        }
    }
    for (uint32_t code : codes) {
        ASSERT_EQ(built.postingKeys(code), reference.postingKeys(code)) << what << " code " << code;
    }
    // The lists and the vocabulary took in the same things in the same order.
    EXPECT_EQ(built.memoryUse().postings, reference.memoryUse().postings) << what;
    EXPECT_EQ(built.memoryUse().vocabulary, reference.memoryUse().vocabulary) << what;
    for (const char* text : {"cedar", "ceder", "word77", "wrd123", "note9"}) {
        const SearchQuery query{.text = QString::fromLatin1(text)};
        EXPECT_EQ(built.search(query, 0, noCancel), reference.search(query, 0, noCancel))
            << what << " " << text;
    }
}

// A list long enough for several batches, whose postings and words are added on several threads, gives the
// index that entering its documents a few at a time gives: with every entry posted, with a budget that runs
// out within the first batch, with a key that comes again later in the list (its first postings must be in
// place before they are taken out), and after a replacement cancelled in the middle of a batch.
TEST(TrigramIndexCoreTest, ALongListEnteredOnThreadsEqualsItsDocumentsEnteredAFewAtATime)
{
    const QStringList words{"cedar", "maple", "birch", "alder", "rowan", "aspen", "larch", "holly"};
    std::vector<SearchDocument> documents;
    const int count = 18000;
    for (int i = 0; i < count; ++i) {
        // Older down the list, so that entering a few at a time appends to the display order.
        documents.push_back(doc(QStringLiteral("clip:%1").arg(i),
                                QStringLiteral("%1 word%2 note%3 %4")
                                    .arg(words[i % words.size()])
                                    .arg(i % 997)
                                    .arg(i)
                                    .arg(words[(i / 8) % words.size()]),
                                count - i));
    }
    // A key again further down, its first document before the cancellation below and its second after it,
    // or both after it.
    for (const auto& [first, again] :
         {std::pair{40, 8040}, std::pair{9000, 11000}, std::pair{12000, 17500}}) {
        documents.push_back(documents[static_cast<size_t>(again)]);
        documents[static_cast<size_t>(again)] =
            doc(documents[static_cast<size_t>(first)].key, QStringLiteral("again %1 quince").arg(first),
                documents[static_cast<size_t>(first)].created);
    }
    for (const int64_t budget : {int64_t{1'000'000}, int64_t{150'000}}) {
        TrigramIndexCore reference(budget);
        for (size_t first = 0; first < documents.size(); first += 100) {
            const size_t last = std::min(documents.size(), first + 100);
            reference.upsert(std::vector<SearchDocument>(documents.begin() + static_cast<qsizetype>(first),
                                                         documents.begin() + static_cast<qsizetype>(last)),
                             noCancel);
        }
        const std::string what = "budget " + std::to_string(budget);

        TrigramIndexCore built(budget);
        built.replace(documents, 1, noCancel);
        expectSameIndex(built, reference, what);

        TrigramIndexCore resumed(budget);
        int calls = 0;
        EXPECT_THROW(resumed.replace(documents, 1, cancelAtCall(3 * 6000, &calls)), Cancelled);
        EXPECT_GT(resumed.documentCount(), 5000u);
        resumed.replace(documents, 1, noCancel);
        expectSameIndex(resumed, reference, what + " after a cancelled replacement");
    }
}

} // namespace
} // namespace quorvel
