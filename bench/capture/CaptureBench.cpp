// How long a copy in another program takes to become an item of the history that search finds, measured on
// a real X server with xclip as the other program: 200 copies of text and 20 of a PNG of about 1 MB, at 100
// and at 10,000 items in the library, and the copies of text alone into the library at 100,000 items; and
// the resident memory of 10,000 and of 100,000 text items of about 100 characters in the program's layout
// (the store, the panel's model and its search index), nothing trimmed, above the empty program, with where
// it goes.
//
// Run it on an X server: tests/x11/with-x11-session build-bench/bench/capture/quorvel_capture_bench
// (--memory: the memory figures alone).

#include "app/AppDelegate.h"
#include "app/PanelWindow.h"
#include "app/ProgramHeap.h"
#include "common/BenchLibrary.h"
#include "platform/MemoryPaster.h"
#include "platform/MemorySecretStore.h"
#include "platform/linux/ClipboardPasteboard.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11Workspace.h"
#include "records/SecureStorage.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "search/SearchIndex.h"
#include "search/TrigramIndexCore.h"
#include "store/ClipIntake.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "support/RunTask.h"
#include "tray/TrayHistoryEntry.h"
#include "tray/TraySearchModel.h"
#include "x11/X11TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <vector>

using namespace quorvel;

namespace {

// The panel is never shown here: the benchmark looks at capture only.
class HiddenPanel : public PanelWindow {
public:
    bool isShown() const override { return false; }
    bool hasKeyboardFocus() const override { return false; }
    void present(const QRect&) override {}
    void bringToFront() override {}
    void orderOut() override {}
    bool applicationActive() const override { return false; }
    bool awaitsKeyboard() const override { return false; }
};

using bench::sentence;

QByteArray noisyPng(int seed)
{
    // Noise does not compress: 600 x 600 pixels of it make a PNG of about 1 MB.
    QImage image(600, 600, QImage::Format_RGB888);
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            line[x] = uchar(random.bounded(256));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

std::vector<SearchDocument> documentsOf(const ClipList& clips)
{
    std::vector<SearchDocument> documents;
    documents.reserve(size_t(clips.size()));
    for (const Clip& clip : clips) {
        documents.push_back(SearchDocument{.key = TrayHistoryEntry::clipKey(clip.id),
                                           .text = clip.text,
                                           .title = clip.title().value_or(QString()),
                                           .source = clip.source,
                                           .ocr = clip.indexedText().value_or(QString()),
                                           .kind = clip.kind(),
                                           .created = clip.created,
                                           .pinned = clip.pinned});
    }
    return documents;
}

// What the process holds in memory now, freed memory the allocator keeps included, as for any program.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

struct Library {
    QTemporaryDir folder;
    std::unique_ptr<StoreParts> store;
    SearchIndex index;
    uint64_t revision = 0;

    // The library is written by one store and then opened by another, as the program finds it at start.
    explicit Library(int items)
    {
        const QString diskKey = VaultCrypto::randomKey();
        bench::writeLibrary(folder.path(), diskKey, items);
        store = std::make_unique<StoreParts>(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
        reindex();
    }

    void reindex() { runUntilDone(index.replace(documentsOf(store->library().clips()), ++revision)); }
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void report(const char* what, const std::vector<double>& latencies, double p50Target, double p95Target)
{
    const double p50 = percentile(latencies, 0.50);
    const double p95 = percentile(latencies, 0.95);
    if (p50Target > 0) {
        std::printf("  %-30s p50 %7.1f ms (target <= %.0f)%s   p95 %7.1f ms (target <= %.0f)%s\n", what, p50,
                    p50Target, p50 > p50Target ? " MISSED" : "", p95, p95Target,
                    p95 > p95Target ? " MISSED" : "");
    } else {
        std::printf("  %-30s p50 %7.1f ms                 p95 %7.1f ms\n", what, p50, p95);
    }
}

// From the copy to the item in the library (search not included), against its target at 10,000 and
// 100,000 items. The copy counts from the copying program's start, as a person sees it: xclip starting and
// taking the selection, the X server announcing it, then this program's capture. The part from the X
// server's announcement, which is this program's own, is printed beside it.
void reportInLibrary(int items, const std::vector<double>& fromAnnouncement,
                     const std::vector<double>& fromStart)
{
    const double p50 = percentile(fromStart, 0.50);
    const double p95 = percentile(fromStart, 0.95);
    const double target = items >= 100000 ? 40 : items >= 10000 ? 30 : 0;
    const char* what = "text, copy to item";
    if (target > 0) {
        std::printf("  %-30s p50 %7.1f ms (target <= %.0f)%s   p95 %7.1f ms\n", what, p50, target,
                    p50 > target ? " MISSED" : "", p95);
    } else {
        std::printf("  %-30s p50 %7.1f ms                 p95 %7.1f ms\n", what, p50, p95);
    }
    std::printf("  %-30s p50 %7.1f ms                 p95 %7.1f ms\n", "  from the X announcement",
                percentile(fromAnnouncement, 0.50), percentile(fromAnnouncement, 0.95));
}

// Where the time of the copies goes: xclip's own run, then capture into the store, then indexing and search.
struct Phases {
    double xclip = 0; // until the X server told this program of the copy
    double stored = 0;
    double indexed = 0;
    double searched = 0;
    int copies = 0;
    // Per copy, until the item is in the library: from the copy's announcement, and from xclip's start.
    std::vector<double> inLibrary;
    std::vector<double> inLibraryFromStart;
    void print() const
    {
        std::printf(
            "    on average: xclip until the copy is announced %.1f ms, then capture and store %.1f ms, "
            "index %.1f ms, search %.1f ms\n",
            xclip / copies, stored / copies, indexed / copies, searched / copies);
    }
};
Phases phases;

// One copy by xclip, until the store holds it and search finds it; milliseconds.
double copyUntilFound(Library& library, Pasteboard& pasteboard, const QString& type, const QByteArray& bytes,
                      const QString& expectedText, bool search = true)
{
    QElapsedTimer timer;
    timer.start();
    double xclipDone = -1;
    const QMetaObject::Connection notice = QObject::connect(&pasteboard, &Pasteboard::changed, [&] {
        if (xclipDone < 0) {
            xclipDone = double(timer.nsecsElapsed()) / 1e6;
        }
    });
    copyWithXclip(type, bytes);
    spinUntil([&] {
        return !library.store->library().clips().isEmpty() &&
               library.store->library().clips().first().text == expectedText &&
               library.store->library().clips().first().modified > 0;
    });
    const QString key = QStringLiteral("clip:") + library.store->library().clips().first().id;
    const double stored = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(notice);
    phases.inLibrary.push_back(xclipDone >= 0 ? stored - xclipDone : stored);
    phases.inLibraryFromStart.push_back(stored);
    if (!search) { // the whole index is built again per copy here: too slow for this many items
        phases.xclip += xclipDone;
        phases.stored += stored - xclipDone;
        ++phases.copies;
        return stored;
    }
    library.reindex();
    const double indexed = double(timer.nsecsElapsed()) / 1e6;
    const bool image = type == QLatin1String("image/png");
    const SearchQuery query{.text = image ? QString() : expectedText.section(QLatin1Char(' '), 0, 0),
                            .kind = image ? QStringLiteral("Image") : QStringLiteral("All")};
    const QStringList found = runUntilDone(library.index.search(query));
    if (found.value(0) != key) {
        std::fprintf(stderr, "search did not find the new item first\n");
        std::exit(1);
    }
    const double total = double(timer.nsecsElapsed()) / 1e6;
    phases.xclip += xclipDone;
    phases.stored += stored - xclipDone;
    phases.indexed += indexed - stored;
    phases.searched += total - indexed;
    ++phases.copies;
    return total;
}

void measureLatency(int items)
{
    Library library(items);
    const bool search = items <= 10000;
    ClipboardPasteboard pasteboard;
    X11Workspace workspace{DesktopEntries(QStringList{})};
    MemoryPaster paster;
    HiddenPanel panel;
    AppDelegate::Environment environment{library.store.get(),    &pasteboard, &workspace, &paster, &panel,
                                         [] { return QRect(); }, {},          {}};
    AppDelegate delegate(std::move(environment));
    delegate.capture().start();

    std::printf("%d items in the library:\n", items);
    {
        // The store's own share: one add() of a text, as the capture makes it, without the clipboard.
        std::vector<double> adds;
        for (int copy = 0; copy < 20; ++copy) {
            QElapsedTimer timer;
            timer.start();
            runUntilDone(library.store->intake().add(QStringLiteral("Direct%1 ").arg(copy) + sentence(copy),
                                                     std::nullopt, QStringLiteral("Benchmark"), std::nullopt,
                                                     false, std::nullopt));
            adds.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        report("store add() alone, 20 texts", adds, 0, 0);
    }
    std::vector<double> text;
    for (int copy = 0; copy < 200; ++copy) {
        const QString copied = QStringLiteral("Copied%1x%2 ").arg(items).arg(copy) + sentence(copy);
        text.push_back(copyUntilFound(library, pasteboard, QStringLiteral("text/plain"), copied.toUtf8(),
                                      copied, search));
    }
    const bool targeted = items >= 10000;
    if (search) {
        report("text, 200 copies", text, targeted ? 50 : 0, targeted ? 150 : 0);
    }
    reportInLibrary(items, phases.inLibrary, phases.inLibraryFromStart);
    phases.print();
    phases = {};
    if (!search) {
        return; // the images' figures need search, which this many items makes too slow here
    }

    std::vector<double> images;
    for (int copy = 0; copy < 20; ++copy) {
        images.push_back(copyUntilFound(library, pasteboard, QStringLiteral("image/png"), noisyPng(copy),
                                        QStringLiteral("Copied image")));
    }
    report("PNG of ~1 MB, 20 copies", images, 0, 0);
    phases.print();
    phases = {};
}

// The heap bytes of one string's buffer, as the allocator hands it out (header, characters, terminator,
// rounded up to the allocator's 16-byte steps with its 8-byte size word); nothing for static text.
qint64 heapBlockOf(qint64 asked)
{
    return std::max<qint64>(32, (asked + 8 + 15) / 16 * 16);
}

qint64 heapBytesOf(const QString& text)
{
    if (text.isNull() || text.capacity() == 0) {
        return 0;
    }
    return heapBlockOf(qint64(sizeof(QArrayData)) + 2 * (text.capacity() + 1));
}

// Where the library's memory goes, by holder; each string buffer counted once, for the first holder.
struct Breakdown {
    qint64 records = 0;   // the records themselves, each counted once however many lists share it
    qint64 pointers = 0;  // the snapshot's list: a shared pointer per record
    qint64 rows = 0;      // the published list of items: a shared pointer per row
    qint64 copies = 0;    // rows whose record the snapshot does not hold (none when the lists share)
    qint64 texts = 0;     // the buffers of the items' texts
    qint64 ids = 0;       // ids held as text (not canonical UUIDs): the text's block and its buffer
    qint64 uuidIds = 0;   // how many ids the records hold as 128 bits, inside the record
    qint64 optionals = 0; // the one block of the optional texts that are set, where any is
    qint64 otherStrings = 0;

    explicit Breakdown(const StoreParts& store)
    {
        // A shared record is one allocation of the record and its count of owners.
        const qint64 recordBytes = heapBlockOf(qint64(SharedClip::blockBytes()));
        pointers = qint64(sizeof(SharedClip)) * store.library().snapshot().clips.capacity();
        rows = qint64(sizeof(SharedClip)) * store.library().clips().capacity();
        QSet<const Clip*> held;
        for (const Clip& record : store.library().snapshot().clips) {
            held.insert(&record);
        }
        records = recordBytes * held.size();
        for (const Clip& row : store.library().clips()) {
            copies += held.contains(&row) ? 0 : recordBytes;
        }
        QSet<const void*> seen;
        QSet<const Clip*> visited;
        const auto count = [&](const QString& text, qint64& into) {
            if (text.capacity() > 0 && !seen.contains(text.constData())) {
                seen.insert(text.constData());
                into += heapBytesOf(text);
            }
        };
        for (const ClipList* list : {&store.library().snapshot().clips, &store.library().clips()}) {
            for (const Clip& clip : *list) {
                count(clip.source, otherStrings);
                if (visited.contains(&clip)) {
                    continue; // this record's text, id and optional texts are counted already
                }
                visited.insert(&clip);
                texts += clip.text.heapBytes();
                if (clip.id.isUuid()) {
                    ++uuidIds;
                } else if (!clip.id.isEmpty()) {
                    ids += heapBlockOf(qint64(sizeof(QString)));
                    count(clip.id.text(), ids);
                }
                for (const QString& text : clip.optionalTexts.present()) {
                    count(text, otherStrings);
                }
                if (!clip.optionalTexts.isEmpty()) {
                    optionals += heapBlockOf(
                        qint64(sizeof(quint64) + sizeof(QString) * clip.optionalTexts.present().size()));
                }
            }
        }
    }
};

// The program's layout over a library read at start: the store opened as the program opens it (its key from
// the secret store, the file read on a worker), and the panel's search model fed the store's lists as the
// panel feeds it, with its search answered; then one capture, which reaches the panel by its row. Nothing is
// trimmed before the memory is read. Runs in a process of its own (--memory-of), so that nothing of an
// earlier measurement or of writing the library is in its heap; prints its resident bytes, and with the
// empty program's (`empty` > 0) the figures per item and where they go.
struct ProgramLayout {
    std::unique_ptr<StoreParts> store;
    TraySearchModel panel{[](std::chrono::milliseconds) -> Task<void> { co_return; }};

    ProgramLayout(const QString& folder, const QString& diskKey)
    {
        Services services;
        services.secretStore = std::make_shared<MemorySecretStore>();
        services.dataFolder = folder;
        runUntilDone(SecureStorage(services.secretStore).write(QStringLiteral("diskKey"), diskKey));
        store = std::make_unique<StoreParts>(std::move(services));
        runUntilDone(store->start());
        if (!store->library().ready()) {
            std::fprintf(stderr, "the library did not open\n");
            std::exit(1);
        }
        settleProgramHeapOnceOpen(store->library()); // as the program does once the library is open
        panel.setSource(store->library().clips(), {}, store->library().categories(), SearchQuery{});
        settle();
        const ClipList before = store->library().clips();
        runUntilDone(ClipboardStoreTestAccess::update(
            *store, Clip::make(sentence(int(before.size())), QStringLiteral("Benchmark"))));
        panel.updateClips(store->library().clips(), {store->library().clips().first().id}, {}, SearchQuery{});
        settle();
    }
    void settle()
    {
        spinUntil([&] { return !panel.busy() && panel.pendingUpdates() == 0; });
    }
};

void measureLayout(const QString& folder, const QString& diskKey, qint64 empty)
{
    const ProgramLayout layout(folder, diskKey);
    const qint64 full = residentBytes();
    if (empty <= 0) {
        std::printf("resident %lld\n", static_cast<long long>(full));
        return;
    }
    const StoreParts& store = *layout.store;
    const qsizetype items = store.library().clips().size();
    const Breakdown parts(store);
    const TrigramIndexCore::MemoryUse index =
        runUntilDone(layout.panel.index()->change([](TrigramIndexCore& core) { return core.memoryUse(); }));
    const auto matches = qint64(layout.panel.matchesBytes());
    const auto lookup = qint64(layout.panel.lookupBytes());
    const double perItem = double(full - empty) / double(items);
    std::printf("memory: %lld text items of ~100 characters in the program's layout (store, panel, index),\n"
                "  under the program's heap settings (app/ProgramHeap.h):\n",
                static_cast<long long>(items));
    std::printf("  %.0f bytes per item above the empty program, nothing trimmed (target <= 800)%s\n", perItem,
                perItem > 800 ? " MISSED" : "");
    const auto line = [&](const char* what, qint64 bytes) {
        std::printf("      %-58s %6.0f bytes per item\n", what, double(bytes) / double(items));
    };
    std::printf("    the store, by holder (measured from the records themselves):\n");
    line("the records (one shared Clip each, held by every list)", parts.records);
    line("the snapshot's list (a pointer each)", parts.pointers);
    line("the published rows (a pointer each)", parts.rows);
    line("records the rows hold that the snapshot does not", parts.copies);
    line("item texts (one buffer each, Latin-1 where it fits)", parts.texts);
    std::printf("      %-58s %6.0f of %lld ids in the record\n", "ids held as 128 bits (canonical UUIDs)",
                double(parts.uuidIds), static_cast<long long>(items));
    line("ids held as their text (a block and a buffer each)", parts.ids);
    line("optional texts that are set (one block per record)", parts.optionals);
    line("other strings (device, source, titles)", parts.otherStrings);
    const auto idTable = qint64(ClipboardStoreTestAccess::writer(store).idTableBytes());
    line("the writer's id index and order keys", idTable);
    const qint64 storeParts = parts.records + parts.pointers + parts.rows + parts.copies + parts.texts +
                              parts.ids + parts.optionals + parts.otherStrings + idTable;
    std::printf("    the panel's model:\n");
    line("id-to-entry lookup (a table entry each)", lookup);
    line("the last search's matches (a compact key each)", matches);
    std::printf("    the search index (heap bytes it holds, without the allocator's overhead):\n");
    line("trigram postings", qint64(index.postings));
    line("entries (what every search reads)", qint64(index.entries));
    line("keys (compact: an id's 16 bytes and its kind)", qint64(index.keys));
    line("key-to-slot table", qint64(index.keyTable));
    line("digests, display order", qint64(index.slotLists));
    line("folded texts", qint64(index.texts));
    line("trigram summaries of the texts", qint64(index.summaries));
    line("distinct words (one-edit matching)", qint64(index.vocabulary));
    const qint64 indexParts = qint64(index.postings + index.entries + index.keys + index.keyTable +
                                     index.slotLists + index.texts + index.summaries + index.vocabulary);
    line("the rest: allocator slack, freed memory kept",
         full - empty - storeParts - lookup - matches - indexParts);
    malloc_trim(0);
    std::printf("  %.0f bytes per item once freed memory is handed back (malloc_trim, for comparison)\n",
                double(residentBytes() - empty) / double(items));
}

// Each size's layout in a process of its own, beside the empty program's.
void measureMemory(const char* self)
{
    const auto run = [&](const QStringList& arguments) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(self), arguments);
        child.waitForFinished(-1);
        return child.readAllStandardOutput();
    };
    const QString diskKey = VaultCrypto::randomKey();
    QTemporaryDir folder;
    const auto layoutOf = [&](int items, qint64 empty) {
        const QString library = folder.filePath(QString::number(items));
        bench::writeLibrary(library, diskKey, items);
        return run({QStringLiteral("--memory-of"), library, diskKey, QString::number(empty)});
    };
    const QByteArray baseline = layoutOf(0, 0);
    const qint64 empty = baseline.mid(baseline.indexOf(' ') + 1).trimmed().toLongLong();
    std::printf("memory: the empty program's layout holds %.1f MB\n", double(empty) / 1e6);
    std::fflush(stdout);
    for (const int items : {10000, 100000}) {
        const QByteArray figures = layoutOf(items, empty);
        std::fwrite(figures.constData(), 1, size_t(figures.size()), stdout);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    configureProgramHeap(); // the program's own allocator settings
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;

    if (argc > 4 && std::strcmp(argv[1], "--memory-of") == 0) {
        measureLayout(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                      QByteArray(argv[4]).toLongLong());
        return 0;
    }
    measureMemory(argv[0]);
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        return 0;
    }
    measureLatency(100);
    measureLatency(10000);
    measureLatency(100000);
    return 0;
}
