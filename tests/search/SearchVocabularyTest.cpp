#include "search/SearchVocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

const std::function<void()> vocabularyNoPoll = [] {};

// Texts of a few common words (so that each tally run holds them all), words of one text alone, words that
// come back in later runs, and words one edit apart from each other; enough of them for several tally runs.
std::vector<std::string> vocabularyBatchTexts()
{
    const std::vector<std::string> common{"alpha", "alpah",    "bravo", "brave", "delta", "deltas", "échec",
                                          "echec", "keyboard", "ключ",  "ключи", "x",     "xy"};
    std::mt19937 random(20261217);
    std::vector<std::string> texts;
    const size_t count = SearchVocabulary::tallyRun * 4 + 77;
    for (size_t i = 0; i < count; ++i) {
        std::string text = "item" + std::to_string(i) + " word" + std::to_string(random() % 700);
        for (int w = 0; w < 12; ++w) {
            text += ' ';
            text += common[random() % common.size()];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> vocabularyNeighbours(const SearchVocabulary& vocabulary, const std::string& token)
{
    return vocabulary.oneEditNeighbours(token, token.size(), vocabularyNoPoll);
}

} // namespace

// Counting a large batch on several threads gives the vocabulary what counting its texts one by one gives:
// the same words with the same counts (so that releasing texts takes out the same ones) and the same one-edit
// answers in the same order.
TEST(SearchVocabularyTest, ABatchCountedOnThreadsEqualsTheTextsCountedInTurn)
{
    const std::vector<std::string> texts = vocabularyBatchTexts();
    std::vector<std::vector<SearchVocabulary::Word>> words;
    size_t total = 0;
    for (const std::string& text : texts) {
        words.push_back(SearchVocabulary::distinctWords(text));
        total += words.back().size();
    }
    ASSERT_GE(total, 16384u) << "the batch must be large enough to be counted on threads";

    SearchVocabulary inTurn;
    SearchVocabulary batched;
    std::vector<const std::vector<SearchVocabulary::Word>*> batch;
    for (const std::vector<SearchVocabulary::Word>& text : words) {
        inTurn.add(text);
        batch.push_back(&text);
    }
    batched.addAll(batch);

    const std::vector<std::string> tokens{"alpha", "bravx",    "delt",   "echec", "ключ",
                                          "item5", "item1000", "word12", "xz",    "keyboards"};
    auto expectSameAnswers = [&](const std::string& when) {
        for (const std::string& token : tokens) {
            EXPECT_EQ(vocabularyNeighbours(batched, token), vocabularyNeighbours(inTurn, token))
                << token << " " << when;
        }
        EXPECT_EQ(batched.heapBytes(), inTurn.heapBytes()) << when;
    };
    expectSameAnswers("after counting");
    ASSERT_FALSE(vocabularyNeighbours(inTurn, "word12").empty());

    // Every text but the last of each hundred leaves: a word's count must be exact for it to stay as long as
    // a text holds it and go with the last one.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i % 100 != 99) {
            inTurn.release(texts[i]);
            batched.release(texts[i]);
        }
    }
    expectSameAnswers("after releasing");
    EXPECT_EQ(vocabularyNeighbours(batched, "item5"), std::vector<std::string>{}) << "item5's text left";
    std::vector<std::string> near = vocabularyNeighbours(batched, "item99");
    std::sort(near.begin(), near.end());
    EXPECT_EQ(near, (std::vector<std::string>{"item199", "item299", "item399", "item499", "item599",
                                              "item699", "item799", "item899", "item99", "item999"}));
}

// Words come and go in a random order, through the table's growth and the gaps that leaving words close, and
// the vocabulary holds exactly the words that some text still holds, as a plain count of each says.
TEST(SearchVocabularyTest, WordsStayWhileAnyTextHoldsThemThroughGrowthAndRemoval)
{
    std::mt19937 random(35);
    std::vector<std::string> pool;
    for (int i = 0; i < 300; ++i) {
        pool.push_back("w" + std::to_string(random() % 100000));
    }
    SearchVocabulary vocabulary;
    std::map<std::string, int> counts;
    std::vector<std::string> held;
    auto expectHeldWordsOnly = [&](size_t step) {
        for (const std::string& word : pool) {
            const std::vector<std::string> near = vocabularyNeighbours(vocabulary, word);
            const bool found = std::find(near.begin(), near.end(), word) != near.end();
            EXPECT_EQ(found, counts[word] > 0) << word << " at step " << step;
        }
    };
    for (size_t step = 0; step < 3000; ++step) {
        if (held.empty() || random() % 5 < 3) {
            const std::string text = pool[random() % pool.size()] + " " + pool[random() % pool.size()];
            vocabulary.add(SearchVocabulary::distinctWords(text));
            for (const SearchVocabulary::Word& word : SearchVocabulary::distinctWords(text)) {
                ++counts[std::string(word.text)];
            }
            held.push_back(text);
        } else {
            const size_t leaving = random() % held.size();
            vocabulary.release(held[leaving]);
            for (const SearchVocabulary::Word& word : SearchVocabulary::distinctWords(held[leaving])) {
                --counts[std::string(word.text)];
            }
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(leaving));
        }
        if (step % 250 == 249) {
            expectHeldWordsOnly(step);
        }
    }
    for (const std::string& text : held) {
        vocabulary.release(text);
        for (const SearchVocabulary::Word& word : SearchVocabulary::distinctWords(text)) {
            --counts[std::string(word.text)];
        }
    }
    expectHeldWordsOnly(3000);
}
