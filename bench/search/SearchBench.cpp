// The search index measured against two plain scans on the same synthetic libraries, in one run:
//   - a scan that folds every entry at query time and checks substrings (the simple approach), and
//   - a substring scan over texts folded in advance (close to the memory-speed limit).
// Prints times, memory and the ratios beside their targets, with MISSED where one falls short; every
// figure is the median of several runs in this process:
//   at 100,000 entries a rare word <= 0.2x the pre-folded scan and every word query <= 1.0x, one-document
//   update <= 1 ms, full build <= 2 s of wall time (on 8 cores) and <= 6 s of processor time, resident
//   memory added <= 1.2x the folded text;
//   at 1,000,000 short entries (about 100 characters) one-document update <= 2 ms, a rare word <= 0.2x and
//   resident memory added <= 1.5x the folded text;
//   at 10,000 entries every query <= 1.0x the pre-folded scan.
// The allocator is set as the program sets it once its library is open (runtime/HeapSettings.h), so the
// memory figures are those of the index in the program.

#include "runtime/Cancellation.h"
#include "runtime/HeapSettings.h"
#include "search/SearchText.h"
#include "search/TrigramIndexCore.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvel;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- Synthetic library ----

class LibraryMaker {
public:
    explicit LibraryMaker(uint64_t seed) : m_random(seed)
    {
        const char* syllables[] = {"ka",  "lo",  "mi", "ter", "port", "san", "vel", "dra", "qui", "nor",
                                   "bel", "tix", "ar", "on",  "est",  "ri",  "mun", "gal", "pe",  "sto"};
        for (int i = 0; i < 6000; ++i) {
            std::string word;
            const int parts = 2 + static_cast<int>(m_random() % 3);
            for (int p = 0; p < parts; ++p) {
                word += syllables[m_random() % 20];
            }
            m_words.push_back(word);
        }
        m_words[3] = "report"; // a common word
        m_words[700] = "keyboard";
        m_words[701] = "monitor";
        m_words[702] = "schedule";
    }

    // The key, copy time and application every generated entry starts from.
    SearchDocument numbered(int i)
    {
        const double base = 1'760'000'000;
        SearchDocument d;
        d.key = QStringLiteral("clip:%1").arg(i, 7, 10, QChar(u'0'));
        d.created = base - static_cast<double>(m_random() % (400 * 86400));
        d.source = QString::fromLatin1(apps[m_random() % 6]);
        return d;
    }

    std::vector<SearchDocument> make(int count)
    {
        std::vector<SearchDocument> documents;
        documents.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            SearchDocument d = numbered(i);
            d.device = m_random() % 3 == 0 ? QStringLiteral("Work Laptop") : QStringLiteral("Home Desktop");
            d.pinned = m_random() % 20 == 0;
            if (m_random() % 5 == 0) {
                d.category = QStringLiteral("Projects");
                d.categoryID = QStringLiteral("cat-1");
            }
            const unsigned shape = m_random() % 100;
            if (shape < 20) { // a fifth: images with recognised text
                d.kind = QStringLiteral("Image");
                d.text = QStringLiteral("Copied image");
                d.ocr = QString::fromStdString(sentence(20 + m_random() % 120));
            } else if (shape < 35) {
                d.kind = QStringLiteral("Link");
                d.text = QString::fromStdString("https://www." + word() + ".com/" + word() + "/" + word() +
                                                "?id=" + std::to_string(m_random() % 100000));
            } else if (shape < 50) {
                d.text = QString::fromStdString(code());
            } else if (shape < 52) { // long documents of 4 to 64 KB
                d.text = QString::fromStdString(sentence((4096 + m_random() % (60 * 1024)) / 7));
            } else if (shape < 55) {
                d.text =
                    QString::fromUtf8(nonLatin[m_random() % 4]) + QString::fromStdString(" " + sentence(5));
            } else {
                d.text = QString::fromStdString(sentence(3 + m_random() % 30));
            }
            if (m_random() % 10 == 0) {
                d.title = QString::fromStdString(sentence(2));
            }
            documents.push_back(std::move(d));
        }
        return finish(std::move(documents));
    }

    // Entries of about 100 characters: a sentence, a link or a line of code, some with a title.
    std::vector<SearchDocument> makeShort(int count)
    {
        std::vector<SearchDocument> documents;
        documents.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            SearchDocument d = numbered(i);
            d.pinned = m_random() % 20 == 0;
            const unsigned shape = m_random() % 10;
            if (shape < 2) {
                d.kind = QStringLiteral("Link");
                d.text = QString::fromStdString("https://www." + word() + ".com/" + word() + "/" + word() +
                                                "?id=" + std::to_string(m_random() % 100000));
            } else {
                d.text = QString::fromStdString(sentence(10 + m_random() % 8));
            }
            documents.push_back(std::move(d));
        }
        return finish(std::move(documents));
    }

private:
    std::vector<SearchDocument> finish(std::vector<SearchDocument> documents)
    {
        const auto count = documents.size();
        // A rare word in three entries.
        for (int i = 0; i < 3; ++i) {
            documents[static_cast<size_t>(m_random() % count)].text += QStringLiteral(" zephyrquill");
        }
        return documents;
    }

    static constexpr const char* apps[] = {"Safari", "Mail", "Terminal", "Xcode", "Notes", "Slack"};
    static constexpr const char* nonLatin[] = {"Привет мир, отчёт готов", "Καλημέρα κόσμε",
                                               "日本語のテキストです", "Über Größe naïve café Ålesund"};

    // Zipf-like: low ranks are far more frequent.
    std::string word()
    {
        const double u = std::uniform_real_distribution<double>(0, 1)(m_random);
        const auto rank = static_cast<size_t>(std::pow(6000.0, u)) - 1;
        return m_words[std::min<size_t>(rank, m_words.size() - 1)];
    }
    std::string sentence(size_t words)
    {
        std::string text;
        for (size_t i = 0; i < words; ++i) {
            text += (i == 0 ? "" : (i % 12 == 0 ? ".\n" : " "));
            std::string next = word();
            if (i % 9 == 0) {
                next[0] = static_cast<char>(std::toupper(next[0]));
            }
            text += next;
        }
        return text;
    }
    std::string code()
    {
        std::string text;
        const int lines = 2 + static_cast<int>(m_random() % 10);
        for (int l = 0; l < lines; ++l) {
            text += "    let " + word() + "_" + word() + " = " + word() + "(" +
                    std::to_string(m_random() % 1000) + ");\n";
        }
        return text;
    }

    std::mt19937_64 m_random;
    std::vector<std::string> m_words;
};

// ---- Baselines ----

std::vector<std::string> foldedTokens(const QString& query)
{
    return searchtext::splitTokens(searchtext::foldUtf8(query));
}

QString joined(const SearchDocument& d)
{
    return QStringList{d.title, d.text, d.source, d.category, d.device, d.ocr}.join(u'\n');
}

// Entries already in display order, as a simple history list keeps them.
QStringList foldAtQueryScan(const std::vector<SearchDocument>& ordered, const QString& query)
{
    const std::vector<std::string> tokens = foldedTokens(query);
    QStringList keys;
    for (const SearchDocument& d : ordered) {
        const std::string folded = searchtext::foldUtf8(joined(d));
        if (std::all_of(tokens.begin(), tokens.end(),
                        [&](const std::string& t) { return searchtext::containsBytes(folded, t); })) {
            keys.push_back(d.key);
        }
    }
    return keys;
}

QStringList prefoldedScan(const std::vector<SearchDocument>& ordered, const std::vector<std::string>& folded,
                          const QString& query)
{
    const std::vector<std::string> tokens = foldedTokens(query);
    QStringList keys;
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (std::all_of(tokens.begin(), tokens.end(),
                        [&](const std::string& t) { return searchtext::containsBytes(folded[i], t); })) {
            keys.push_back(ordered[i].key);
        }
    }
    return keys;
}

// ---- Measuring ----

struct Stats {
    double median = 0;
    double p95 = 0;
};

Stats measure(int repeats, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size())))];
    };
    return {at(0.5), at(0.95)};
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    status >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// The part of the resident memory that the process's own data takes, without the pages of libraries and
// other files it has read (the character tables of the text folding among them).
long anonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return std::stol(line.substr(8));
        }
    }
    return 0;
}

// The machine's load averages, for judging wall times on a shared machine.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Processor time of the whole process (every thread), user and system.
double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

size_t heapBytes()
{
    return mallinfo2().uordblks;
}

struct QueryCase {
    const char* name;
    QString text;
    double target; // largest ratio to the pre-folded scan; 0 for none
};

std::string verdict(bool checked, bool met, const char* target)
{
    return checked ? std::string(target) + (met ? " ok" : " MISSED") : std::string();
}

// Where the index's bytes go, by holder, and per entry.
void printMemoryUse(const TrigramIndexCore::MemoryUse& use, size_t entries)
{
    const std::pair<const char*, size_t> holders[] = {
        {"postings", use.postings},   {"entries", use.entries},       {"keys", use.keys},
        {"key table", use.keyTable},  {"slot lists", use.slotLists},  {"texts", use.texts},
        {"summaries", use.summaries}, {"vocabulary", use.vocabulary},
    };
    std::printf("  of which");
    for (const auto& [name, bytes] : holders) {
        std::printf(" %s %.1f MB (%.0f B/entry);", name, static_cast<double>(bytes) / (1024.0 * 1024.0),
                    static_cast<double>(bytes) / static_cast<double>(entries));
    }
    std::printf("\n");
}

void runSize(int count, bool shortEntries)
{
    LibraryMaker maker(42 + static_cast<uint64_t>(count));
    std::vector<SearchDocument> documents = shortEntries ? maker.makeShort(count) : maker.make(count);
    const CancellationToken token;
    const TrigramIndexCore::CancelCheck check = [&token] {
        if (token.isCancelled()) {
            throw CancellationError();
        }
    };

    // The full build: memory from the first, the time the median of three.
    const std::string loadBefore = loadAverage();
    malloc_trim(0);
    const long rssBefore = residentKilobytes();
    const long anonBefore = anonymousKilobytes();
    const size_t heapBefore = heapBytes();
    auto index = std::make_unique<TrigramIndexCore>();
    std::vector<double> builds;
    const double cpuBefore = cpuMilliseconds();
    auto start = Clock::now();
    index->replace(documents, 1, check);
    builds.push_back(millisecondsSince(start));
    const double buildCpu = cpuMilliseconds() - cpuBefore;
    const long rssAdded = residentKilobytes() - rssBefore;
    const long anonAdded = anonymousKilobytes() - anonBefore;
    const double heapAdded = static_cast<double>(heapBytes() - heapBefore) / (1024.0 * 1024.0);
    for (int i = 0; i < 2; ++i) {
        auto other = std::make_unique<TrigramIndexCore>();
        start = Clock::now();
        other->replace(documents, 1, check);
        builds.push_back(millisecondsSince(start));
    }
    std::sort(builds.begin(), builds.end());
    const double fullBuild = builds[1];

    // One edited document handed over by key, as the panel does; and the whole list with one edit, as a
    // start-up or a new library does.
    std::mt19937 random(5);
    const Stats oneUpdate = measure(31, [&] {
        SearchDocument& d = documents[random() % documents.size()];
        d.text += QStringLiteral(" edited");
        index->upsert({d}, check);
    });
    uint64_t revision = 1;
    const Stats oneInList = measure(5, [&] {
        SearchDocument& d = documents[random() % documents.size()];
        d.text += QStringLiteral(" edited");
        index->replace(documents, ++revision, check);
    });

    // Baseline inputs: the same documents in the same display order.
    std::vector<SearchDocument> ordered = documents;
    std::sort(ordered.begin(), ordered.end(), [](const SearchDocument& a, const SearchDocument& b) {
        return a.created != b.created ? a.created > b.created : a.key < b.key;
    });
    std::vector<std::string> folded;
    folded.reserve(ordered.size());
    for (const SearchDocument& d : ordered) {
        folded.push_back(searchtext::foldUtf8(joined(d)));
    }

    // A dictionary word of the library with two letters swapped, so that only the one-edit pass finds it.
    const QString misspelt = QStringLiteral("keybaord");
    // The target of each query at this size: the largest ratio to the pre-folded scan, 0 for none.
    const bool large = count >= 100000;
    const double wordTarget = count >= 10000 && !shortEntries ? 1.0 : 0;
    const double otherTarget = count == 10000 ? 1.0 : 0;
    const QueryCase queries[] = {
        {"rare word", QStringLiteral("zephyrquill"), large ? 0.2 : wordTarget},
        {"common word", QStringLiteral("report"), wordTarget},
        {"two words", QStringLiteral("keyboard monitor"), wordTarget},
        {"misspelt (one edit)", misspelt, wordTarget},
        {"key:value filters", QStringLiteral("type:link app:safari"), otherTarget},
        {"empty query", QString(), otherTarget},
    };
    const int repeats = large ? 15 : 31;
    const int slowRepeats = large ? 3 : 7;

    const double textMegabytes =
        static_cast<double>(std::accumulate(folded.begin(), folded.end(), size_t{0},
                                            [](size_t n, const std::string& s) { return n + s.size(); })) /
        (1024.0 * 1024.0);
    const double residentMegabytes = static_cast<double>(rssAdded) / 1024.0;
    const double updateTarget = shortEntries ? 2 : 1;
    char updateVerdict[32];
    std::snprintf(updateVerdict, sizeof updateVerdict, "target <= %.0f ms", updateTarget);
    std::printf("\n== %d %sdocuments (%.1f MB of folded text) ==\n", count, shortEntries ? "short " : "",
                textMegabytes);
    std::printf("machine load before the build (1, 5, 15 minutes): %s\n", loadBefore.c_str());
    const bool buildTargets = large && !shortEntries;
    std::printf("full build            %10.2f ms (median of 3, on %u cores) %s\n", fullBuild,
                std::thread::hardware_concurrency(),
                verdict(buildTargets, fullBuild <= 2000, "target <= 2000 ms").c_str());
    std::printf("full build CPU        %10.0f ms (the first build, every thread) %s\n", buildCpu,
                verdict(buildTargets, buildCpu <= 6000, "target <= 6000 ms").c_str());
    std::printf("one-document update   %10.3f ms (median; p95 %.3f) %s\n", oneUpdate.median, oneUpdate.p95,
                verdict(large, oneUpdate.median <= updateTarget, updateVerdict).c_str());
    std::printf("whole list, one edit  %10.3f ms (median; the start-up path)\n", oneInList.median);
    const double memoryTarget = shortEntries ? 1.5 : 1.2;
    char memoryVerdict[32];
    std::snprintf(memoryVerdict, sizeof memoryVerdict, "target <= %.1fx", memoryTarget);
    std::printf(
        "index memory          %10.1f MB resident added = %.2fx the text (%.1f MB heap added, %.1f MB "
        "anonymous) %s\n",
        residentMegabytes, residentMegabytes / textMegabytes, heapAdded,
        static_cast<double>(anonAdded) / 1024.0,
        verdict(large, residentMegabytes <= memoryTarget * textMegabytes, memoryVerdict).c_str());
    printMemoryUse(index->memoryUse(), documents.size());
    std::printf("postings %lld of %lld, fallback %zu\n", static_cast<long long>(index->postingCount()),
                static_cast<long long>(index->postingLimit()), index->fallbackCount());
    std::printf("%-21s %9s %9s %11s %12s %13s %9s %9s\n", "query", "idx med", "idx p95", "prefold med",
                "foldscan med", "results", "idx/pre", "target");
    for (const QueryCase& q : queries) {
        const SearchQuery query{.text = q.text};
        qsizetype results = 0;
        const Stats indexed =
            measure(repeats, [&] { results = index->matches(query, 1'760'000'000, check).size(); });
        qsizetype scanned = 0;
        const Stats pre = measure(repeats, [&] { scanned = prefoldedScan(ordered, folded, q.text).size(); });
        const Stats slow = measure(slowRepeats, [&] { foldAtQueryScan(ordered, q.text); });
        const double vsPre = indexed.median / pre.median;
        char target[32] = "";
        if (q.target > 0) {
            std::snprintf(target, sizeof target, "<= %.1fx %s", q.target,
                          vsPre <= q.target ? "ok" : "MISSED");
        }
        std::printf("%-21s %9.3f %9.3f %11.3f %12.3f %6lld/%-6lld %8.2fx %s\n", q.name, indexed.median,
                    indexed.p95, pre.median, slow.median, static_cast<long long>(results),
                    static_cast<long long>(scanned), vsPre, target);
    }
}

} // namespace

int main(int argc, char** argv)
{
    configureProgramHeap();
    settleProgramHeap(); // the index is built once the library is open
    std::printf(
        "Search index benchmark (times in ms; idx/pre: the index's time over the pre-folded scan's)\n");
    std::printf("results: entries the index returns / entries the substring scans return (the index also\n"
                "matches key:value tokens, and a misspelt word by one edit when nothing matches strictly)\n");
    std::printf("allocator: the program's heap settings once its library is open (runtime/HeapSettings.h)\n");
    // A size may be named on the command line ("100000", or "1000000s" for short entries).
    std::vector<std::pair<int, bool>> sizes{{1000, false}, {10000, false}, {100000, false}, {1000000, true}};
    if (argc > 1) {
        const std::string size = argv[1];
        sizes = {{std::stoi(size), size.back() == 's'}};
    }
    for (const auto& [count, shortEntries] : sizes) {
        runSize(count, shortEntries);
    }
    return 0;
}
