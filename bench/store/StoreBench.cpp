// The store's main-thread costs measured against the floor of its file format, in one run, at 1,000 and
// 10,000 items (text of mixed sizes, one item in twenty an image of a few hundred kilobytes):
//   - one edit through update() (encode the whole library, seal it, write it atomically, publish),
//   - the start of an injected store (read, open and decode the library file, publish),
//   - the pull of one page of 100 sealed events (decode, merge, checkpoint, publish),
//   - the floor: sealing and writing the same number of bytes without any JSON work,
// and the ratios. The edit is also taken apart step by step, so that the report says what it is made of.
// Six figures stand beside their targets: a capture's main-thread time, an edit against the floor, removing
// a category of 100 items and a page of 100 events (per event) against one edit, the start against opening
// the file with OpenSSL alone, and the memory a checkpoint adds against the library's JSON. At 1,000, 10,000
// and 100,000 items of short texts and of the text mix without images (also alone, with
// --scale): the main thread's share of one capture and of one edit, and of one capture of a 25 MB image
// (that capture alone, several times, with --image [captures]). With --journal, only the journal's
// figures: bytes per capture, the start with a journal to replay, and the start over a journal followed by
// 1 GiB of zeros. With --bulk, only the bulk changes at 10,000 items: the category removal and a restore of
// 100 items, each beside the floor of sealing, appending and flushing the bytes it wrote, and the page.

#include "common/BenchLibrary.h"
#include "platform/PrivateFiles.h"
#include "records/BackupCrypto.h"
#include "records/ClipboardLimits.h"
#include "records/Snapshot.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "store/ClipboardStore.h"
#include "store/LibraryEdits.h"
#include "store/LibraryFile.h"
#include "store/PageMerge.h"
#include "store/StoreParts.h"
#include "store/SyncCodec.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace quorvel;

namespace {

using SteadyClock = std::chrono::steady_clock;
using Access = ClipboardStoreTestAccess;

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = SteadyClock::now();
    work();
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Named samples -> the median of each.
std::map<std::string, double> medians(const std::map<std::string, std::vector<double>>& samples)
{
    std::map<std::string, double> result;
    for (const auto& [name, values] : samples) {
        result[name] = median(values);
    }
    return result;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Lets the tasks an edit starts (its sync pass, which returns at once without a pairing) run to the end.
void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// ---- A synthetic library --------------------------------------------------------------------------------

class LibraryMaker {
public:
    explicit LibraryMaker(uint64_t seed) : m_random(seed) {}

    // `count` records: every twentieth an image of 150-350 KB with recognised text, the rest texts whose
    // lengths span four orders of magnitude (short snippets to long documents), with links, accents,
    // emoji, quotes and line breaks so that the JSON writer has escaping to do.
    QList<Clip> items(int count, double firstCreated, bool images = true)
    {
        QList<Clip> clips;
        clips.reserve(count);
        for (int i = 0; i < count; ++i) {
            clips.append(item(images && i % 20 == 10, firstCreated + i * 37.0));
        }
        return clips;
    }

    // `count` history items of about 100 characters each.
    QList<Clip> shortItems(int count, double firstCreated)
    {
        QList<Clip> clips;
        clips.reserve(count);
        for (int i = 0; i < count; ++i) {
            Clip clip = item(false, firstCreated + i * 37.0);
            clip.text = words(90 + m_random() % 20);
            clips.append(clip);
        }
        return clips;
    }

    // `count` records without images: texts of about 100 characters (`shortTexts`), or the text mix above.
    QList<Clip> texts(int count, double firstCreated, bool shortTexts)
    {
        QList<Clip> clips;
        clips.reserve(count);
        for (int i = 0; i < count; ++i) {
            Clip clip = item(false, firstCreated + i * 37.0);
            if (shortTexts) {
                clip.text = words(100);
            }
            clips.append(clip);
        }
        return clips;
    }

    Clip item(bool image, double created)
    {
        Clip clip;
        clip.id = newRecordId();
        clip.source = QString::fromLatin1(apps[m_random() % std::size(apps)]);
        if (m_random() % 3 == 0) {
            clip.sourceBundleID() = QStringLiteral("org.example.") + clip.source.toLower();
        }
        clip.created = created;
        clip.modified = created;
        clip.pinned = m_random() % 25 == 0;
        if (m_random() % 10 == 0) {
            clip.categoryID() = QStringLiteral("category-%1").arg(m_random() % 3);
        }
        if (image) {
            clip.text = QStringLiteral("Copied image");
            clip.image() = imageText(150 * 1024 + qsizetype(m_random() % (200 * 1024)));
            clip.indexedText() = words(20 + m_random() % 200);
        } else {
            clip.text = text();
        }
        return clip;
    }

private:
    static constexpr const char* apps[] = {"Firefox", "Terminal", "Editor", "Mail", "Chat", "Office"};

    QString text()
    {
        const unsigned shape = m_random() % 100;
        if (shape < 10) {
            return QStringLiteral("https://www.example.org/") + words(3).replace(u' ', u'/') +
                   QStringLiteral("?q=") + QString::number(m_random() % 100000);
        }
        if (shape < 60) {
            return words(8 + m_random() % 110);
        }
        if (shape < 87) {
            return words(120 + m_random() % 1400);
        }
        if (shape < 98) {
            return words(1500 + m_random() % 10500);
        }
        return words(12000 + m_random() % 48000);
    }

    // About `chars` characters of words.
    QString words(size_t chars)
    {
        static const char* syllables[] = {"ka", "lo",  "mi",  "ter", "port", "san", "vel", "dra",
                                          "qu", "nor", "bel", "tix", "ar",   "on",  "est", "ri"};
        static const QString specials[] = {QStringLiteral("café"),     QStringLiteral("Zürich"),
                                           QStringLiteral("naïve"),    QStringLiteral("\"quoted\""),
                                           QStringLiteral("C:\\path"), QStringLiteral("🙂"),
                                           QStringLiteral("\n"),       QStringLiteral("\t")};
        QString result;
        result.reserve(qsizetype(chars) + 16);
        while (size_t(result.size()) < chars) {
            if (m_random() % 12 == 0) {
                result += specials[m_random() % std::size(specials)];
            } else {
                const int parts = 1 + int(m_random() % 3);
                for (int p = 0; p < parts; ++p) {
                    result += QLatin1String(syllables[m_random() % std::size(syllables)]);
                }
            }
            result += u' ';
        }
        return result;
    }

    // Base64 text of incompressible bytes behind a PNG signature, as a compressed image looks.
    QString imageText(qsizetype bytes)
    {
        QByteArray data(bytes, Qt::Uninitialized);
        for (qsizetype i = 0; i + 8 <= bytes; i += 8) {
            const uint64_t word = m_random();
            std::memcpy(data.data() + i, &word, 8);
        }
        std::memcpy(data.data(), "\x89PNG\r\n\x1a\n", 8);
        return QString::fromLatin1(data.toBase64());
    }

    std::mt19937_64 m_random;
};

QList<Clip> categories()
{
    QList<Clip> records;
    for (int i = 0; i < 3; ++i) {
        Clip category = Clip::make(QStringLiteral("Category %1").arg(i), QStringLiteral("Quorvel"));
        category.id = QStringLiteral("category-%1").arg(i);
        category.recordType() = QStringLiteral("category");
        category.keepForever = i == 0;
        records.append(category);
    }
    return records;
}

// The library file as the store writes it: the snapshot's JSON sealed under the disk key with "local".
void writeLibrary(const QString& folder, const Snapshot& snapshot, const QString& diskKey)
{
    const QString sealed = VaultCrypto::seal(encodeRecord(snapshot), diskKey, QStringLiteral("local"));
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("vault.enc")), sealed.toUtf8());
}

// ---- The floor and the byte-only variants ---------------------------------------------------------------

// The least the file format asks for `plain`: AES-GCM, base64 text, an atomic write.
double floorOf(const QByteArray& plain, const QByteArray& key, const QString& file)
{
    return millisecondsOf([&] {
        const QByteArray box = VaultCrypto::sealBytes(plain, key, QByteArrayLiteral("local"));
        writeFileAtomically(file, box.toBase64());
    });
}

// update()'s work before the checkpoint: the rollback copy, the size check of the record's JSON and the
// replacement in the list.
void applyEdit(Snapshot& live, const Clip& edited)
{
    const Snapshot rollback = live;
    (void)encodeRecord(edited).size();
    live.clips.removeIf([&](const Clip& stored) { return stored.id == edited.id; });
    live.clips.append(edited);
}

// What save() would cost if the sealed text stayed in bytes from the cipher to the file (the same bytes on
// disk): the edit's list change, the JSON, the seal, the write and the publish.
double byteOnlyUpdate(ClipboardStore& store, const Clip& edited, const QByteArray& key, const QString& file)
{
    Snapshot& live = Access::snapshot(store);
    Access::publish(store); // from here on, the store is told what changed
    return millisecondsOf([&] {
        applyEdit(live, edited);
        Access::recordReplaced(store, edited.id);
        const QByteArray box = VaultCrypto::sealBytes(encodeRecord(live), key, QByteArrayLiteral("local"));
        writeFileAtomically(file, box.toBase64());
        Access::publish(store);
    });
}

// The library file read and opened as bytes: base64 (with `strict`, also the padding, alphabet and zero
// padding bits the store demands) and AES-GCM through OpenSSL.
// The file's base64 decoded by OpenSSL in one call: the least that decoding its text costs.
std::optional<QByteArray> decodedByOpenSSL(const QByteArray& text)
{
    if (text.size() % 4 != 0 || text.size() > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    QByteArray bytes(text.size() / 4 * 3, Qt::Uninitialized);
    const int size =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.constData()), int(text.size()));
    if (size < 0) {
        return std::nullopt;
    }
    // It counts the padding as decoded zero bytes.
    bytes.truncate(size - (text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0));
    return bytes;
}

// The file's text opened by OpenSSL in one pass: each piece of base64 decoded into a small buffer and
// deciphered from there into the plaintext, so that no decoded copy of the whole file is made, as the
// store itself opens it. The box is the nonce, the ciphertext and the tag.
QByteArray openedInOnePass(const QByteArray& text, const QByteArray& key, const QByteArray& associated)
{
    constexpr qsizetype textPiece = 64 * 1024;
    constexpr int nonceBytes = 12;
    constexpr int tagBytes = 16;
    if (text.size() % 4 != 0 || text.size() < 4) {
        return {};
    }
    const auto fail = [] {
        std::fprintf(stderr, "the library file does not open\n");
        std::exit(1);
    };
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    QByteArray plain(text.size() / 4 * 3, Qt::Uninitialized);
    std::vector<unsigned char> buffer(size_t(textPiece / 4 * 3 + tagBytes));
    qsizetype held = 0; // decoded bytes not yet deciphered, at the buffer's front
    qsizetype written = 0;
    bool started = false;
    for (qsizetype at = 0; at < text.size(); at += textPiece) {
        const qsizetype length = std::min(textPiece, text.size() - at);
        int decoded = EVP_DecodeBlock(
            buffer.data() + held, reinterpret_cast<const unsigned char*>(text.constData() + at), int(length));
        if (decoded < 0) {
            fail();
        }
        if (at + length == text.size()) {
            decoded -= text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
        }
        held += decoded;
        if (!started) {
            int ignored = 0;
            if (held < nonceBytes + tagBytes ||
                EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
                EVP_DecryptInit_ex(context.get(), nullptr, nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()),
                                   buffer.data()) != 1 ||
                EVP_DecryptUpdate(context.get(), nullptr, &ignored,
                                  reinterpret_cast<const unsigned char*>(associated.constData()),
                                  int(associated.size())) != 1) {
                fail();
            }
            std::memmove(buffer.data(), buffer.data() + nonceBytes, size_t(held - nonceBytes));
            held -= nonceBytes;
            started = true;
        }
        const qsizetype ready = held - tagBytes;
        if (ready > 0) {
            int out = 0;
            if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data() + written),
                                  &out, buffer.data(), int(ready)) != 1) {
                fail();
            }
            written += out;
            std::memmove(buffer.data(), buffer.data() + ready, size_t(tagBytes));
            held = tagBytes;
        }
    }
    int last = 0;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, buffer.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data() + written), &last) !=
            1) {
        fail();
    }
    plain.truncate(written + last);
    return plain;
}

// How the file's base64 is decoded by a floor: by OpenSSL in one pass, or whole by Qt and then deciphered
// whole (the floor of earlier reports).
enum class FloorDecoder { openssl, qt };

QByteArray openedFile(const QString& file, const QByteArray& key, bool strict,
                      FloorDecoder decoder = FloorDecoder::openssl)
{
    QFile input(file);
    input.open(QIODevice::ReadOnly);
    const QByteArray text = input.readAll();
    if (decoder == FloorDecoder::openssl && !strict) {
        return openedInOnePass(text, key, QByteArrayLiteral("local"));
    }
    std::optional<QByteArray> decoded;
    if (decoder == FloorDecoder::openssl) {
        decoded = decodedByOpenSSL(text);
    } else if (auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors)) {
        decoded = std::move(result.decoded);
    }
    if (!decoded || (strict && (text.size() % 4 != 0 || decoded->toBase64() != text))) {
        std::fprintf(stderr, "the library file is not strict base64\n");
        std::exit(1);
    }
    return VaultCrypto::openBytes(*decoded, key, QByteArrayLiteral("local"));
}

// What the start would cost if the file were opened as bytes, with the same strict base64 rules and
// everything else unchanged.
double byteOnlyStart(const QString& file, const QByteArray& key)
{
    return millisecondsOf([&] { (void)fromJson<Snapshot>(parseJson(openedFile(file, key, true))); });
}

// Milliseconds to touch 100 MiB of newly allocated memory, then the same memory once more: large buffers
// come from fresh pages every time, so each whole-library copy pays the first figure.
std::pair<double, double> memoryTouch()
{
    constexpr qsizetype size = 100 * 1024 * 1024;
    std::vector<double> fresh;
    std::vector<double> warm;
    for (int round = 0; round < 3; ++round) {
        QByteArray buffer(size, Qt::Uninitialized);
        fresh.push_back(millisecondsOf([&] { std::memset(buffer.data(), round, size_t(size)); }));
        warm.push_back(millisecondsOf([&] { std::memset(buffer.data(), round + 1, size_t(size)); }));
    }
    return {median(fresh), median(warm)};
}

// ---- One library size -----------------------------------------------------------------------------------

struct Figures {
    int items = 0;
    qint64 jsonBytes = 0;
    qint64 fileBytes = 0;
    double update = 0;
    double floor = 0;      // seal + base64 + write, no JSON
    double byteUpdate = 0; // update with the sealed text kept in bytes
    double start = 0;
    double byteStart = 0; // start with the file opened as bytes
    double pageWall = 0;
    double pageMainThread = 0;
    std::map<std::string, double> updateParts;
    std::map<std::string, double> startParts;
    std::map<std::string, double> pageParts;
    // The figures held against their targets.
    double capture = 0;         // main-thread time of one capture
    double categoryRemoval = 0; // removing a category of 100 items
    double openFloor = 0;       // reading the file and opening it with OpenSSL, no JSON
    qint64 checkpointPeakBytes = 0;
};

// One edit of an ordinary item: a new title, as a rename makes it.
Clip editOf(ClipboardStore& store, int round)
{
    Clip item = store.clips().at(store.clips().size() / 2 + round);
    item.title() = QStringLiteral("Edited %1").arg(round);
    item.modified = currentTime();
    return item;
}

// The edit's steps, timed one by one on the library as it stands (the same work update() does).
std::map<std::string, double> updateBreakdown(ClipboardStore& store, const QString& diskKey,
                                              const QString& file, int rounds)
{
    std::map<std::string, std::vector<double>> samples;
    Snapshot& live = Access::snapshot(store);
    Access::publish(store); // from here on, the store is told what changed
    for (int round = 0; round < rounds; ++round) {
        const Snapshot kept = live;
        const Clip edited = editOf(store, 20 + round);
        samples["1 rollback copy, record JSON, replace in list"].push_back(
            millisecondsOf([&] { applyEdit(live, edited); }));
        Access::recordReplaced(store, edited.id);
        QJsonObject tree;
        samples["2 toJson(snapshot): JSON tree"].push_back(millisecondsOf([&] { tree = toJson(live); }));
        QByteArray json;
        samples["3 JSON tree to text"].push_back(millisecondsOf([&] { json = encodeJson(tree); }));
        QByteArray box;
        QByteArray keyBytes = QByteArray::fromBase64(diskKey.toLatin1());
        samples["4 AES-GCM seal"].push_back(millisecondsOf(
            [&] { box = VaultCrypto::sealBytes(json, keyBytes, QByteArrayLiteral("local")); }));
        QByteArray base64;
        samples["5 base64 of the box"].push_back(millisecondsOf([&] { base64 = box.toBase64(); }));
        QString sealedText;
        samples["6 base64 widened to QString (seal's result)"].push_back(
            millisecondsOf([&] { sealedText = QString::fromLatin1(base64); }));
        QByteArray bytes;
        samples["7 QString back to UTF-8 (save's toUtf8)"].push_back(
            millisecondsOf([&] { bytes = sealedText.toUtf8(); }));
        samples["8 atomic write"].push_back(millisecondsOf([&] { writeFileAtomically(file, bytes); }));
        samples["9 publish (projection of the lists)"].push_back(
            millisecondsOf([&] { Access::publish(store); }));
        live = kept;
        Access::libraryReplaced(store);
        Access::publish(store);
    }
    return medians(samples);
}

std::map<std::string, double> startBreakdown(const QString& file, const QString& diskKey, int rounds)
{
    std::map<std::string, std::vector<double>> samples;
    for (int round = 0; round < rounds; ++round) {
        QByteArray raw;
        samples["1 read the file"].push_back(millisecondsOf([&] {
            QFile input(file);
            input.open(QIODevice::ReadOnly);
            raw = input.readAll();
        }));
        QString text;
        samples["2 bytes to QString"].push_back(millisecondsOf([&] { text = QString::fromUtf8(raw); }));
        QByteArray plain;
        samples["3 open (strict base64 + AES-GCM)"].push_back(
            millisecondsOf([&] { plain = VaultCrypto::open(text, diskKey, QStringLiteral("local")); }));
        QJsonValue tree;
        samples["4 parse JSON"].push_back(millisecondsOf([&] { tree = parseJson(plain); }));
        samples["5 JSON tree to Snapshot"].push_back(millisecondsOf([&] { (void)fromJson<Snapshot>(tree); }));
    }
    return medians(samples);
}

// ---- Page merge -----------------------------------------------------------------------------------------

Task<QByteArray> answerWith(QByteArray answer)
{
    co_return answer;
}

// One page of 100 events after `after`: 90 new records and 10 newer versions of records the library holds,
// each sealed under the library key with its id, as another device pushed them.
QByteArray eventPage(LibraryMaker& maker, const QList<Clip>& library, const QString& libraryKey, qint64 after)
{
    EventPage page;
    for (int i = 0; i < 100; ++i) {
        Clip record = maker.item(i % 20 == 10, currentTime());
        if (i % 10 == 3) {
            record.id = library.at((i * 97) % library.size()).id;
        }
        page.events.append(RemoteEvent{record.id, after + 1 + i, SyncCodec::sealRecord(record, libraryKey)});
    }
    page.cursor = after + 100;
    page.hasMore = false;
    return encodeRecord(page);
}

// A library set by hand is looked up by id afresh at its next change, which a running program did long
// before; looked up here, a bulk change that follows is measured alone.
void lookUpAfresh(ClipboardStore& store)
{
    (void)Access::writer(store).find(store.clips().first().id);
}

// A relay that has seen every record of a library (each has its revision) and answers every request with
// one page of 100 events after them.
struct SyncedRelay {
    Pairing pairing{QStringLiteral("https://relay.example.test"), VaultCrypto::randomKey(),
                    VaultCrypto::randomKey(), std::nullopt};
    Snapshot synced;
    QByteArray answer;
    RelayTransport transport;
};

SyncedRelay syncedRelayOf(LibraryMaker& maker, const Snapshot& library)
{
    SyncedRelay relay;
    relay.synced = library;
    for (const Clip& record : relay.synced.clips) {
        relay.synced.revisions.insert(record.id, relay.synced.cursor + 1);
        relay.synced.cursor += 1;
    }
    relay.answer = eventPage(maker, relay.synced.clips.toList(), relay.pairing.key, relay.synced.cursor);
    relay.transport = [answer = relay.answer](QString, std::optional<QByteArray>, Pairing) {
        return answerWith(answer);
    };
    return relay;
}

void measurePage(Figures& figures, LibraryMaker& maker, const Snapshot& library, const QString& diskKey,
                 int rounds)
{
    QTemporaryDir folder;
    const SyncedRelay relay = syncedRelayOf(maker, library);
    const Pairing& pairing = relay.pairing;
    const Snapshot& synced = relay.synced;
    const QByteArray& answer = relay.answer;
    const RelayTransport& transport = relay.transport;
    // Started over an empty folder and given the library directly: opening a file of this size was
    // measured already and would only lengthen the run.
    StoreParts storeParts(folder.path(), diskKey, pairing, nullptr, transport);
    ClipboardStore store(storeParts);

    std::map<std::string, std::vector<double>> samples;
    std::vector<double> walls;
    for (int round = 0; round < rounds; ++round) {
        Access::snapshot(store) = synced;
        // Set by hand, the library is written whole before the pull, as a program that synced it holds it:
        // the pull then writes what the page changes.
        Access::save(store);
        lookUpAfresh(store);
        walls.push_back(
            millisecondsOf([&] { runUntilDone(Access::pullOnce(store, pairing), std::chrono::minutes(2)); }));

        DecodedPage decoded;
        samples["1 decode and open the page (background)"].push_back(
            millisecondsOf([&] { decoded = SyncCodec::decodePage(answer, pairing.key); }));
        Snapshot& live = Access::snapshot(store);
        live = synced;
        LibraryWriter& writer = Access::writer(store);
        samples["2 merge (main thread)"].push_back(millisecondsOf([&] {
            writer.begin();
            PageMerge::merge(writer, decoded);
            writer.commit();
        }));
        // The pull journals only the page's records; the whole library's checkpoint is the comparison.
        samples["3 whole checkpoint instead: encode, seal, write (background)"].push_back(millisecondsOf([&] {
            writeFileAtomically(
                store.file(),
                VaultCrypto::seal(encodeRecord(live), diskKey, QStringLiteral("local")).toUtf8());
        }));
        samples["4 publish (main thread)"].push_back(millisecondsOf([&] { Access::publish(store); }));
    }
    figures.pageWall = median(walls);
    figures.pageParts = medians(samples);
    figures.pageMainThread =
        figures.pageParts["2 merge (main thread)"] + figures.pageParts["4 publish (main thread)"];
}

// ---- The figures held against targets --------------------------------------------------------------------

// Reading the library file and opening it through OpenSSL directly, no JSON: the floor of a start.
double openFloorOf(const QString& file, const QByteArray& key)
{
    return millisecondsOf([&] { (void)openedFile(file, key, false); });
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// The growth of the process's resident memory at its peak during `work`, above what it held before.
qint64 peakGrowthOf(const std::function<void()>& work)
{
    ::malloc_trim(0); // freed memory the allocator kept would hide the growth
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets the peak to the current size
        clear.close();
    }
    const qint64 before = statusBytes("VmRSS");
    work();
    return statusBytes("VmHWM") - before;
}

// The main thread's own time so far: the processor time it used (in nanoseconds), and how often it waited for
// something (a lock, the disk) rather than for a processor.
struct ThreadTime {
    qint64 processor = 0;
    long waits = 0;

    static ThreadTime now()
    {
        ThreadTime time;
        timespec used{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        time.processor = qint64(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        time.waits = usage.ru_nvcsw;
        return time;
    }
};

// The longest turn of the event loop while a task runs, in milliseconds: `own` is the main thread's own time
// in that turn, `wall` the time between two turns on the clock.
struct Stall {
    double own = 0;
    double wall = 0;
};

// The longest turn of the event loop while `task` runs to its end: a zero-interval timer notes every turn.
// A turn's own time is the processor time the main thread used in it, or the whole turn when the thread
// waited for something in it (a lock held by a job, the disk): on a loaded machine the time between two
// turns also holds the slices other programs' threads were given, which no change of this program makes
// shorter, and which made the wall figure wander by several times between runs. (The host of a virtual
// machine may still take the processor unseen inside a turn; that noise stays in the own time.)
Stall longestStallOf(Task<bool> task, bool& result)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    ThreadTime lastTime = ThreadTime::now();
    qint64 longestWall = 0;
    qint64 longestOwn = 0;
    const auto turn = [&] {
        const qint64 now = clock.nsecsElapsed();
        const ThreadTime time = ThreadTime::now();
        const qint64 wall = now - lastTurn;
        const qint64 own = time.waits != lastTime.waits ? wall : time.processor - lastTime.processor;
        longestWall = std::max(longestWall, wall);
        longestOwn = std::max(longestOwn, std::min(own, wall));
        lastTurn = now;
        lastTime = time;
    };
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, turn);
    turns.start();
    result = runUntilDone(std::move(task), std::chrono::minutes(5));
    turn();
    return {double(longestOwn) / 1e6, double(longestWall) / 1e6};
}

// One capture of a short text, as the clipboard poll hands it over: the main thread's share is the longest
// time the event loop does not turn until the item is on disk.
Stall captureOf(ClipboardStore& store, int round)
{
    bool stored = false;
    const Stall ms = longestStallOf(store.add(QStringLiteral("captured text %1").arg(round), std::nullopt,
                                              QStringLiteral("Benchmark"), std::nullopt, false, std::nullopt),
                                    stored);
    drainEvents();
    if (!stored) {
        std::fprintf(stderr, "capture failed: %s\n", qPrintable(store.error().value_or(QString())));
        std::exit(1);
    }
    return ms;
}

// A category of 100 items planted in the library and written whole, as the edits that put them there would
// have left them on disk.
Clip plantCategoryOf100(ClipboardStore& store)
{
    Clip category = Clip::make(QStringLiteral("Hundred"), QStringLiteral("Benchmark"));
    category.recordType() = QStringLiteral("category");
    Snapshot& live = Access::snapshot(store);
    live.clips.append(category);
    qsizetype moved = 0;
    for (qsizetype i = 0; i < live.clips.size() && moved < 100; ++i) {
        const Clip& item = live.clips.at(i);
        if (!item.recordType() && !item.deleted) {
            live.clips.edit(i).categoryID() = category.id;
            ++moved;
        }
    }
    Access::save(store);
    lookUpAfresh(store);
    return category;
}

Task<bool> removedCategory(ClipboardStore& store, Clip category)
{
    auto removal = store.edits().removeCategory(std::move(category));
    co_await std::move(removal);
    co_return true;
}

// Removing a category that holds 100 items, planted first.
double categoryRemovalOf(ClipboardStore& store, qint64* written = nullptr)
{
    const Clip category = plantCategoryOf100(store);
    const qint64 before = Access::libraryFile(store).bytesWritten();
    const double ms = millisecondsOf(
        [&] { runUntilDone(store.edits().removeCategory(category), std::chrono::minutes(5)); });
    drainEvents();
    if (written) {
        *written = Access::libraryFile(store).bytesWritten() - before;
    }
    return ms;
}

// `value` beside its target, and MISSED where it falls short.
void printTarget(const char* name, double value, double target, const char* unit)
{
    std::printf("  %-58s %9.2f%s  target <= %.2f%s%s\n", name, value, unit, target, unit,
                value <= target ? "" : "  MISSED");
}

// ---- The library at scale: the main thread's share of one change --------------------------------------

// One capture of a PNG at the item limit (`seed` makes its bytes): the main thread's share, the encoding and
// writing off it.
Stall largeImageCaptureOf(ClipboardStore& store, uint64_t seed)
{
    QByteArray png(ClipboardLimits::itemBytes - 1024, Qt::Uninitialized);
    std::mt19937_64 random(seed);
    for (qsizetype i = 0; i + 8 <= png.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(png.data() + i, &word, 8);
    }
    std::memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
    store.setPaused(false);
    // As the clipboard hands it over: the store holds the only copy of the bytes from here on.
    Task<bool> capture = store.add(QString(), std::optional<QByteArray>(std::exchange(png, {})),
                                   QStringLiteral("Benchmark"), std::nullopt, false, std::nullopt);
    bool stored = false;
    const Stall ms = longestStallOf(std::move(capture), stored);
    drainEvents();
    if (!stored) {
        std::fprintf(stderr, "image capture failed: %s\n", qPrintable(store.error().value_or(QString())));
        std::exit(1);
    }
    return ms;
}

// One edit through update(): the longest time the event loop does not turn until it is on disk.
Stall editStallOf(ClipboardStore& store, int round)
{
    bool stored = false;
    const Stall ms = longestStallOf(store.update(editOf(store, round)), stored);
    drainEvents();
    if (!stored) {
        std::fprintf(stderr, "edit failed: %s\n", qPrintable(store.error().value_or(QString())));
        std::exit(1);
    }
    return ms;
}

// Captures of a 25 MB image, each of other bytes, into `store`: the longest turn of each, in order.
std::vector<Stall> largeImageStallsOf(ClipboardStore& store, int captures)
{
    std::vector<Stall> stalls;
    for (int round = 0; round < captures; ++round) {
        stalls.push_back(largeImageCaptureOf(store, 7 + uint64_t(round)));
    }
    return stalls;
}

// The median of those captures' longest turns.
Stall largeImageCapturesOf(ClipboardStore& store, int captures)
{
    std::vector<double> own;
    std::vector<double> wall;
    for (const Stall& stall : largeImageStallsOf(store, captures)) {
        own.push_back(stall.own);
        wall.push_back(stall.wall);
    }
    return {median(own), median(wall)};
}

struct ScaleFigures {
    int items = 0;
    const char* shape = "";
    double start = 0;   // open and publish, whole time
    Stall capture;      // main-thread share of one capture (medians)
    Stall edit;         // main-thread share of one edit (medians)
    Stall image{-1, 0}; // main-thread share of one capture of a 25 MB image (median of three)
};

// A library of `count` texts, short (about 100 characters) or of the usual mix without images: the main
// thread's share of a capture and of an edit, which must not grow with the library.
ScaleFigures measureScale(int count, bool shortTexts, bool withImage, uint64_t seed, int rounds)
{
    ScaleFigures figures;
    figures.items = count;
    figures.shape = shortTexts ? "short texts" : "text mix";
    const QString diskKey = VaultCrypto::randomKey();
    QTemporaryDir folder;
    {
        LibraryMaker maker(seed);
        Snapshot library;
        library.clips = ClipList(categories() + (shortTexts ? maker.shortItems(count, 1'700'000'000.0)
                                                            : maker.items(count, 1'700'000'000.0, false)));
        writeLibrary(folder.path(), library, diskKey);
    }
    std::unique_ptr<StoreParts> parts;
    figures.start = millisecondsOf([&] {
        parts = std::make_unique<StoreParts>(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
    });
    ClipboardStore facade(*parts);
    ClipboardStore* store = &facade;
    std::vector<double> captures[2];
    std::vector<double> edits[2];
    for (int round = 0; round < rounds; ++round) {
        const Stall capture = captureOf(*store, round);
        captures[0].push_back(capture.own);
        captures[1].push_back(capture.wall);
        const Stall edit = editStallOf(*store, round);
        edits[0].push_back(edit.own);
        edits[1].push_back(edit.wall);
    }
    figures.capture = {median(captures[0]), median(captures[1])};
    figures.edit = {median(edits[0]), median(edits[1])};
    if (withImage) {
        figures.image = largeImageCapturesOf(*store, 3);
    }
    return figures;
}

void printStall(const char* name, const Stall& stall, double target)
{
    if (target > 0) {
        printTarget(name, stall.own, target, " ms");
    } else {
        std::printf("  %-58s %9.2f ms\n", name, stall.own);
    }
    std::printf("    %-56s %9.2f ms\n", "the same turn on the clock, other programs included", stall.wall);
}

void printScale(const ScaleFigures& f)
{
    const double target = f.items >= 100000 ? 4 : 2;
    std::printf("\n== %d items, %s, no images ==\n", f.items, f.shape);
    std::printf("  start (open, decode, publish)                               %9.1f ms\n", f.start);
    printStall("main-thread time of one capture", f.capture, f.items >= 10000 ? target : 0);
    printStall("main-thread time of one edit", f.edit, f.items >= 10000 ? target : 0);
    if (f.image.own >= 0) {
        printStall("main-thread time of one capture of a 25 MB image", f.image, 16);
    }
    std::fflush(stdout);
}

// Only the capture of a 25 MB image, `captures` times into one library of 1,000 short texts, each capture
// printed, so that the spread between them shows.
void measureLargeImages(int captures)
{
    const QString diskKey = VaultCrypto::randomKey();
    QTemporaryDir folder;
    {
        LibraryMaker maker(20250101u + 1000u);
        Snapshot library;
        library.clips = ClipList(categories() + maker.shortItems(1000, 1'700'000'000.0));
        writeLibrary(folder.path(), library, diskKey);
    }
    StoreParts storeParts(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
    ClipboardStore store(storeParts);
    std::printf("\n== captures of a 25 MB image into 1000 short texts ==\n");
    std::vector<double> own;
    std::vector<double> wall;
    for (const Stall& stall : largeImageStallsOf(store, captures)) {
        own.push_back(stall.own);
        wall.push_back(stall.wall);
        std::printf("  capture %2zu: main thread %7.2f ms, on the clock %7.2f ms\n", own.size(), stall.own,
                    stall.wall);
    }
    printStall("main-thread time of one capture of a 25 MB image (median)", {median(own), median(wall)}, 16);
    printTarget("main-thread time of one capture of a 25 MB image (largest)",
                *std::max_element(own.begin(), own.end()), 16, " ms");
}

void measureAtScale()
{
    std::printf(
        "\nThe library at scale: main-thread share of one change (longest stall of the event loop).\n");
    for (const auto& [count, rounds] : {std::pair{1000, 5}, std::pair{10000, 5}, std::pair{100000, 3}}) {
        printScale(measureScale(count, true, count == 1000, 20250101u + uint64_t(count), rounds));
        printScale(measureScale(count, false, false, 20250201u + uint64_t(count), rounds));
    }
}

// ---- The journal: bytes and time per capture, start with the journal -----------------------------------

// The least a start asks for: the checkpoint read and opened with OpenSSL, then each journal entry opened.
double journalFloorOf(const QString& folder, const QByteArray& key, FloorDecoder decoder)
{
    return millisecondsOf([&] {
        (void)openedFile(QDir(folder).filePath(QStringLiteral("vault.enc")), key, false, decoder);
        QFile input(QDir(folder).filePath(QStringLiteral("vault.journal")));
        input.open(QIODevice::ReadOnly);
        const QByteArray journal = input.readAll();
        for (qsizetype at = 0; at + 4 <= journal.size();) {
            const qsizetype length = qFromBigEndian<quint32>(journal.constData() + at);
            (void)VaultCrypto::openBytes(journal.mid(at + 4, length), key,
                                         QByteArrayLiteral("local-journal"));
            at += 4 + length;
        }
    });
}

struct JournalFigures {
    int items = 0;
    bool shortTexts = false;
    int captures = 0;
    double captureMs = 0;         // one capture, whole time until it is on disk (median)
    double bytesPerCapture = 0;   // checkpoint and journal bytes, folds included
    double sealedRecordBytes = 0; // the sealed text of one captured record
    double start = 0;             // the store opened and published, with a journal to replay
    double startFloor = 0;        // base64 decoded by OpenSSL
    double startQtFloor = 0;      // base64 decoded by Qt, as earlier reports measured the floor
    qint64 journalBytes = 0;
    qint64 checkpointBytes = 0;
};

JournalFigures measureJournal(int count, bool shortTexts, int captures)
{
    JournalFigures figures{count, shortTexts, captures};
    LibraryMaker maker(20261216u + uint64_t(count));
    Snapshot library;
    library.clips = ClipList(categories() + maker.texts(count, 1'700'000'000.0, shortTexts));
    const QString diskKey = VaultCrypto::randomKey();
    const QByteArray keyBytes = QByteArray::fromBase64(diskKey.toLatin1());
    QTemporaryDir folder;
    writeLibrary(folder.path(), library, diskKey);
    library = Snapshot();

    QTemporaryDir copy;
    {
        StoreParts storeParts(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
        ClipboardStore store(storeParts);
        LibraryFile& file = Access::libraryFile(store);
        const qint64 before = file.bytesWritten();
        std::vector<double> times;
        double sealed = 0;
        for (int round = 0; round < captures; ++round) {
            const QString text = maker.texts(1, 1'800'000'000.0, shortTexts).first().text;
            bool stored = false;
            times.push_back(millisecondsOf([&] {
                stored = runUntilDone(store.add(text, std::nullopt, QStringLiteral("Benchmark"), std::nullopt,
                                                false, std::nullopt),
                                      std::chrono::minutes(5));
            }));
            drainEvents();
            if (!stored) {
                std::fprintf(stderr, "capture failed: %s\n", qPrintable(store.error().value_or(QString())));
                std::exit(1);
            }
            const Clip& captured = store.snapshot().clips.last(); // read only: the store keeps journaling
            sealed +=
                double(VaultCrypto::seal(encodeRecord(captured), diskKey, QStringLiteral("local")).size());
        }
        file.finishFolding();
        figures.captureMs = median(times);
        figures.bytesPerCapture = double(file.bytesWritten() - before) / captures;
        figures.sealedRecordBytes = sealed / captures;
        // The files as a crash would leave them, journal and all (quitting would fold the journal away).
        for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
            QFile::copy(QDir(folder.path()).filePath(name), QDir(copy.path()).filePath(name));
        }
    }
    figures.journalBytes = QFileInfo(QDir(copy.path()).filePath(QStringLiteral("vault.journal"))).size();
    figures.checkpointBytes = QFileInfo(QDir(copy.path()).filePath(QStringLiteral("vault.enc"))).size();
    {
        // Both floors open the same plaintext (checked once, outside the timing).
        const QString checkpoint = QDir(copy.path()).filePath(QStringLiteral("vault.enc"));
        if (openedFile(checkpoint, keyBytes, false, FloorDecoder::openssl) !=
            openedFile(checkpoint, keyBytes, false, FloorDecoder::qt)) {
            std::fprintf(stderr, "the floors open different plaintexts\n");
            std::exit(1);
        }
    }
    std::vector<double> starts;
    std::vector<double> floors;
    std::vector<double> qtFloors;
    const int startRounds = qEnvironmentVariableIsSet("QUORVEL_BENCH_START_ROUNDS")
                                ? std::max(1, qEnvironmentVariableIntValue("QUORVEL_BENCH_START_ROUNDS"))
                                : 3;
    for (int round = 0; round < startRounds; ++round) {
        // Each round opens its own copy: quitting folds the journal of the one it opened.
        QTemporaryDir opening;
        for (const QString& name : {QStringLiteral("vault.enc"), QStringLiteral("vault.journal")}) {
            QFile::copy(QDir(copy.path()).filePath(name), QDir(opening.path()).filePath(name));
        }
        floors.push_back(journalFloorOf(opening.path(), keyBytes, FloorDecoder::openssl));
        qtFloors.push_back(journalFloorOf(opening.path(), keyBytes, FloorDecoder::qt));
        std::unique_ptr<StoreParts> opened;
        starts.push_back(millisecondsOf([&] {
            opened = std::make_unique<StoreParts>(opening.path(), diskKey, std::nullopt, nullptr, nullptr);
        }));
        opened.reset();
    }
    figures.start = median(starts);
    figures.startFloor = median(floors);
    figures.startQtFloor = median(qtFloors);
    return figures;
}

void printJournal(const std::vector<JournalFigures>& all)
{
    std::printf("\n== The journal: %d captures per library, texts only ==\n",
                all.empty() ? 0 : all.front().captures);
    double oneThousand = 0;
    for (const JournalFigures& f : all) {
        if (f.items == 1000) {
            oneThousand = f.captureMs;
        }
        std::printf("\n  %d items, %s: checkpoint %.1f MiB, journal %.1f KiB at the end\n", f.items,
                    f.shortTexts ? "short texts" : "text mix", megabytes(f.checkpointBytes),
                    double(f.journalBytes) / 1024.0);
        std::printf("    one capture until on disk (median)       %9.2f ms\n", f.captureMs);
        std::printf("    bytes written per capture, folds included %9.0f B   sealed record %.0f B\n",
                    f.bytesPerCapture, f.sealedRecordBytes);
        printTarget("  bytes written per capture / sealed record", f.bytesPerCapture / f.sealedRecordBytes, 8,
                    "x");
        if (f.items != 1000 && oneThousand > 0) {
            printTarget("  one capture / one capture at 1,000 items", f.captureMs / oneThousand, 1.5, "x");
        }
        std::printf("    start with the journal %9.1f ms, floor (OpenSSL read and open) %9.1f ms\n", f.start,
                    f.startFloor);
        printTarget("  start / reading and opening the same bytes with OpenSSL", f.start / f.startFloor, 1.5,
                    "x");
        std::printf(
            "    (the floor with Qt's base64 decoder, as reported before: %.1f ms, start / it %.2fx)\n",
            f.startQtFloor, f.start / f.startQtFloor);
        if (f.items == 1000) {
            oneThousand = f.captureMs; // each kind compares with its own 1,000-item case
        }
    }
}

// `rounds` for the edit, the floor and the proposal, `slowRounds` for the start, the page and the
// breakdowns: the 10,000-item library is ten times the work, so it gets fewer (its figures are seconds,
// where one round's noise matters little).
Figures measure(int count, uint64_t seed, int rounds, int slowRounds)
{
    Figures figures;
    figures.items = count;
    LibraryMaker maker(seed);
    Snapshot library;
    library.clips = ClipList(categories() + maker.items(count, 1'700'000'000.0));

    const QString diskKey = VaultCrypto::randomKey();
    const QByteArray keyBytes = QByteArray::fromBase64(diskKey.toLatin1());
    QTemporaryDir folder;
    writeLibrary(folder.path(), library, diskKey);
    const QString libraryFile = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
    figures.fileBytes = QFile(libraryFile).size();

    std::vector<double> starts;
    std::vector<double> byteStarts;
    for (int round = 0; round < slowRounds; ++round) {
        starts.push_back(millisecondsOf(
            [&] { StoreParts opened(folder.path(), diskKey, std::nullopt, nullptr, nullptr); }));
        byteStarts.push_back(byteOnlyStart(libraryFile, keyBytes));
    }
    figures.start = median(starts);
    figures.byteStart = median(byteStarts);
    figures.startParts = startBreakdown(libraryFile, diskKey, slowRounds);

    // The edit, the floor and the byte-only edit, measured in turns so that all see the same disk and cache
    // conditions.
    StoreParts storeParts(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
    ClipboardStore store(storeParts);
    const QString floorFile = QDir(folder.path()).filePath(QStringLiteral("floor.enc"));
    std::vector<double> updates;
    std::vector<double> floors;
    std::vector<double> byteUpdates;
    for (int round = 0; round < rounds; ++round) {
        const Clip edited = editOf(store, round);
        bool stored = false;
        updates.push_back(
            millisecondsOf([&] { stored = runUntilDone(store.update(edited), std::chrono::minutes(5)); }));
        drainEvents();
        if (!stored) {
            std::fprintf(stderr, "update failed: %s\n", qPrintable(store.error().value_or(QString())));
            std::exit(1);
        }
        const QByteArray plain = encodeRecord(Access::snapshot(store)); // the bytes the edit sealed
        figures.jsonBytes = plain.size();
        floors.push_back(floorOf(plain, keyBytes, floorFile));
        const Snapshot kept = Access::snapshot(store);
        byteUpdates.push_back(byteOnlyUpdate(store, editOf(store, rounds + round), keyBytes, floorFile));
        Access::snapshot(store) = kept;
        Access::publish(store);
    }
    std::vector<double> captures;
    std::vector<double> openFloors;
    for (int round = 0; round < rounds; ++round) {
        captures.push_back(captureOf(store, round).own);
        openFloors.push_back(openFloorOf(libraryFile, keyBytes));
    }
    figures.capture = median(captures);
    figures.openFloor = median(openFloors);
    figures.checkpointPeakBytes =
        peakGrowthOf([&] { runUntilDone(store.update(editOf(store, 2 * rounds)), std::chrono::minutes(5)); });
    figures.categoryRemoval = categoryRemovalOf(store);
    figures.update = median(updates);
    figures.floor = median(floors);
    figures.byteUpdate = median(byteUpdates);
    figures.updateParts = updateBreakdown(store, diskKey, floorFile, slowRounds);

    measurePage(figures, maker, Access::snapshot(store), diskKey, slowRounds);
    return figures;
}

void printParts(const char* title, const std::map<std::string, double>& parts, double whole);

// Sealing `plain`, appending it to a file and flushing it.
double appendOnceOf(const QByteArray& plain, const QByteArray& key, const QString& file)
{
    return millisecondsOf([&] {
        const QByteArray box = VaultCrypto::sealBytes(plain, key, QByteArrayLiteral("local-journal"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append) || out.write(box) != box.size() ||
            !out.flush() || ::fdatasync(out.handle()) != 0) {
            std::fprintf(stderr, "the floor's file could not be written\n");
            std::exit(1);
        }
    });
}

// The least the journal asks of a change of `bytes`: sealing them, appending them to a file and flushing it
// (the median of three).
double appendFloorOf(qint64 bytes, const QByteArray& key, const QString& file)
{
    const QByteArray plain(bytes, 'x');
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        times.push_back(appendOnceOf(plain, key, file));
    }
    return median(times);
}

Task<bool> anyRestored(Task<int> restore)
{
    const int added = co_await std::move(restore);
    co_return added > 0;
}

struct RestoreFigures {
    double whole = 0;   // from the backup's bytes to the items shown
    double opening = 0; // the backup's key derivation and decoding alone (off the main thread)
    Stall mainThread;   // the longest turn of the main thread meanwhile
    qint64 written = 0; // bytes the library file took
};

// A backup of 100 items the library lacks, one in twenty an image.
QByteArray backupOf(uint64_t seed, const QString& password)
{
    LibraryMaker maker(seed);
    ClipboardBackup backup;
    backup.clips = maker.items(100, 1'800'000'000.0);
    backup.created = currentTime();
    return BackupCrypto::encode(backup, password);
}

// Restoring a backup of 100 items: timed in one restore, and the main thread's longest turn taken in a
// second one of other items (the zero-interval timer that notes the turns keeps a processor busy, which
// slows the restore's other threads on a loaded machine).
RestoreFigures restoreOf(ClipboardStore& store)
{
    const QString password = QStringLiteral("a benchmark's backup password");
    const QByteArray timed = backupOf(7u, password);
    RestoreFigures figures;
    figures.opening = millisecondsOf([&] { (void)BackupCrypto::decode(timed, password); });
    const qint64 before = Access::libraryFile(store).bytesWritten();
    int added = 0;
    figures.whole = millisecondsOf(
        [&] { added = runUntilDone(store.restoreBackup(timed, password), std::chrono::minutes(5)); });
    figures.written = Access::libraryFile(store).bytesWritten() - before;
    bool restored = false;
    figures.mainThread =
        longestStallOf(anyRestored(store.restoreBackup(backupOf(8u, password), password)), restored);
    drainEvents();
    if (added != 100 || !restored) {
        std::fprintf(stderr, "restore failed: %s\n", qPrintable(store.error().value_or(QString())));
        std::exit(1);
    }
    return figures;
}

Task<bool> pulled(Task<void> pull)
{
    co_await std::move(pull);
    co_return true;
}

// The bulk changes of a library paired with a relay that has seen every record of it: each change also
// queues a relay copy of every record it writes (sealed under the relay key), and a page of events sets
// the revisions of the records it brings.
struct PairedFigures {
    double edit = 0;         // one edit (median of three)
    double removal = 0;      // removing a category of 100 items
    qint64 removalBytes = 0; // the journal entry it wrote
    Stall removalTurn;       // the main thread's longest turn in a second removal
    double page = 0;         // pulling a page of 100 events
    Stall pageTurn;          // the main thread's longest turn in a second pull of it
};

// Each figure that is timed is taken in a run of its own, the longest turn in another: the timer that notes
// the turns keeps a processor busy.
PairedFigures measurePaired(LibraryMaker& maker, const Snapshot& library, const QString& diskKey)
{
    QTemporaryDir folder;
    SyncedRelay relay = syncedRelayOf(maker, library);
    relay.synced.pending.clear();
    const Pairing& pairing = relay.pairing;
    StoreParts storeParts(folder.path(), diskKey, pairing, nullptr, relay.transport);
    ClipboardStore store(storeParts);
    // No sync pass runs after an edit: each change is measured alone, and only the page is pulled.
    const auto held = store.holdCaptureAndSync();
    Access::snapshot(store) = relay.synced;
    Access::save(store);
    lookUpAfresh(store);

    PairedFigures figures;
    std::vector<double> edits;
    for (int round = 0; round < 3; ++round) {
        const Clip edited = editOf(store, round);
        edits.push_back(millisecondsOf([&] { runUntilDone(store.update(edited), std::chrono::minutes(5)); }));
        drainEvents();
    }
    figures.edit = median(edits);
    figures.removal = categoryRemovalOf(store, &figures.removalBytes);
    bool done = false;
    figures.removalTurn = longestStallOf(removedCategory(store, plantCategoryOf100(store)), done);
    drainEvents();
    figures.page =
        millisecondsOf([&] { runUntilDone(Access::pullOnce(store, pairing), std::chrono::minutes(2)); });
    drainEvents();
    figures.pageTurn = longestStallOf(pulled(Access::pullOnce(store, pairing)), done);
    drainEvents();
    if (store.snapshot().pending.size() < 205 || store.error()) {
        std::fprintf(stderr, "the paired changes failed: %s\n",
                     qPrintable(store.error().value_or(QString())));
        std::exit(1);
    }
    return figures;
}

void printPaired(const PairedFigures& f, const QByteArray& keyBytes, const QString& floorFile)
{
    const double floor = appendFloorOf(f.removalBytes, keyBytes, floorFile);
    std::printf("\n  paired with a relay (each change also queues its records' relay copies):\n");
    std::printf("  one edit (median of three)              %9.1f ms\n", f.edit);
    std::printf("  removing a category of 100 items        %9.1f ms   journal entry %.0f KiB\n", f.removal,
                double(f.removalBytes) / 1024);
    std::printf("    floor: sealing, appending and flushing as many bytes %9.1f ms   removal / floor %.2fx\n",
                floor, f.removal / floor);
    printStall("main-thread time of the category removal", f.removalTurn, 16);
    std::printf("  page of 100 events, whole pull          %9.1f ms\n", f.page);
    printStall("main-thread time of the page", f.pageTurn, 16);
    printTarget("paired: removing a category of 100 items / one edit", f.removal / f.edit, 1.5, "x");
    printTarget("paired: page of 100 events, per event / one edit", f.page / 100 / f.edit, 1.5, "x");
}

// Only the bulk changes at 10,000 items with images, each beside the median of three edits of that library,
// alone and paired with a relay.
void measureBulk()
{
    constexpr int count = 10000;
    LibraryMaker maker(20240601u + uint64_t(count));
    Snapshot library;
    library.clips = ClipList(categories() + maker.items(count, 1'700'000'000.0));
    const QString diskKey = VaultCrypto::randomKey();
    QTemporaryDir folder;
    writeLibrary(folder.path(), library, diskKey);
    StoreParts storeParts(folder.path(), diskKey, std::nullopt, nullptr, nullptr);
    ClipboardStore store(storeParts);
    std::vector<double> updates;
    for (int round = 0; round < 3; ++round) {
        const Clip edited = editOf(store, round);
        updates.push_back(
            millisecondsOf([&] { runUntilDone(store.update(edited), std::chrono::minutes(5)); }));
        drainEvents();
    }
    Figures f;
    f.update = median(updates);
    qint64 removalBytes = 0;
    f.categoryRemoval = categoryRemovalOf(store, &removalBytes);
    const QString floorFile = QDir(folder.path()).filePath(QStringLiteral("floor.journal"));
    const QByteArray keyBytes = QByteArray::fromBase64(diskKey.toLatin1());
    const double removalFloor = appendFloorOf(removalBytes, keyBytes, floorFile);
    const RestoreFigures restore = restoreOf(store);
    const double restoreFloor = appendFloorOf(restore.written, keyBytes, floorFile);
    measurePage(f, maker, Access::snapshot(store), diskKey, 1);
    const PairedFigures paired = measurePaired(maker, Access::snapshot(store), diskKey);
    std::printf("\n== bulk changes at %d items with images ==\n", count);
    std::printf("  one edit (median of three)              %9.1f ms\n", f.update);
    std::printf("  removing a category of 100 items        %9.1f ms   journal entry %.0f KiB\n",
                f.categoryRemoval, double(removalBytes) / 1024);
    std::printf("    floor: sealing, appending and flushing as many bytes %9.1f ms   removal / floor %.2fx\n",
                removalFloor, f.categoryRemoval / removalFloor);
    std::printf("  restoring a backup of 100 items         %9.1f ms   journal entry %.0f KiB\n",
                restore.whole, double(restore.written) / 1024);
    std::printf("    opening the backup (key derivation, decoding; a worker) %9.1f ms\n", restore.opening);
    std::printf("    floor: sealing, appending and flushing as many bytes %9.1f ms\n", restoreFloor);
    printStall("main-thread time of the restore", restore.mainThread, 16);
    std::printf("  page of 100 events, whole pull          %9.1f ms\n", f.pageWall);
    printTarget("removing a category of 100 items / one edit", f.categoryRemoval / f.update, 1.5, "x");
    printTarget("page of 100 events, per event / one edit", f.pageWall / 100 / f.update, 1.5, "x");
    std::printf("    (the whole page / one edit: %.2fx)\n", f.pageWall / f.update);
    printParts("page pull, step by step:", f.pageParts, f.pageWall);
    printPaired(paired, keyBytes, floorFile);
}

void printParts(const char* title, const std::map<std::string, double>& parts, double whole)
{
    double sum = 0;
    std::printf("  %s\n", title);
    for (const auto& [name, ms] : parts) {
        std::printf("    %-52s %9.1f ms  %5.1f%%\n", name.c_str() + 2, ms, whole > 0 ? 100 * ms / whole : 0);
        sum += ms;
    }
    std::printf("    %-52s %9.1f ms  (measured whole: %.1f ms)\n", "sum of the steps", sum, whole);
}

void print(const Figures& f)
{
    std::printf("\n== %d items: library JSON %.1f MiB, file %.1f MiB ==\n", f.items, megabytes(f.jsonBytes),
                megabytes(f.fileBytes));
    std::printf("  update (one edit, main thread)          %9.1f ms\n", f.update);
    std::printf("  floor: seal + base64 + write, no JSON   %9.1f ms   update/floor %6.2f  (target <= 2)\n",
                f.floor, f.update / f.floor);
    std::printf("  start (open and decode the library)     %9.1f ms   start/floor  %6.2f\n", f.start,
                f.start / f.floor);
    std::printf("  page of 100 events, whole pull          %9.1f ms   pull/floor   %6.2f\n", f.pageWall,
                f.pageWall / f.floor);
    std::printf("  page of 100 events, main-thread part    %9.1f ms   (merge + publish)\n", f.pageMainThread);
    std::printf("  proposal: update, seal kept in bytes   %9.1f ms   update/floor %6.2f\n", f.byteUpdate,
                f.byteUpdate / f.floor);
    std::printf("  proposal: start, file opened as bytes  %9.1f ms   start/floor  %6.2f\n", f.byteStart,
                f.byteStart / f.floor);
    std::printf("  targets:\n");
    printTarget("main-thread time of one capture", f.capture, 16, " ms");
    printTarget("one edit / floor of sealing and writing the same bytes", f.update / f.floor, 1.2, "x");
    printTarget("removing a category of 100 items / one edit", f.categoryRemoval / f.update, 1.5, "x");
    printTarget("page of 100 events, per event / one edit", f.pageWall / 100 / f.update, 1.5, "x");
    std::printf("    (the whole page / one edit: %.2fx)\n", f.pageWall / f.update);
    printTarget("start / reading and opening the file with OpenSSL", f.start / f.openFloor, 1.5, "x");
    printTarget("peak memory growth while writing a checkpoint / library JSON",
                double(f.checkpointPeakBytes) / double(f.jsonBytes), 2.5, "x");
    printParts("update, step by step:", f.updateParts, f.update);
    printParts("start, step by step (publish not included):", f.startParts, f.start);
    printParts("page pull, step by step:", f.pageParts, f.pageWall);
}

// A start over a journal that a crash left followed by 1 GiB of zeros (a sparse file): the journal is read
// an entry at a time, so the zeros cost reading, not memory.
void measureZeroTail()
{
    QTemporaryDir folder;
    const QString key = VaultCrypto::randomKey();
    {
        LibraryFile file(folder.path(), key);
        file.read();
        Snapshot library;
        for (int i = 0; i < 100; ++i) {
            library.clips.append(Clip::make(QStringLiteral("item %1").arg(i), QStringLiteral("Benchmark")));
        }
        file.write(1, library);
        for (qint64 version = 2; version < 12; ++version) {
            library.clips.append(
                Clip::make(QStringLiteral("capture %1").arg(version), QStringLiteral("Benchmark")));
            file.noteRecordChanged(library.clips.last().id);
            file.bindChanges(version);
            file.write(version, library);
        }
    }
    QFile journal(QDir(folder.path()).filePath(QStringLiteral("vault.journal")));
    if (!journal.resize(journal.size() + qint64(1024) * 1024 * 1024)) {
        std::fprintf(stderr, "the journal could not be extended\n");
        std::exit(1);
    }
    double ms = 0;
    const qint64 growth = peakGrowthOf([&] {
        ms = millisecondsOf([&] {
            LibraryFile file(folder.path(), key);
            if (!file.read() || !file.notice()) {
                std::fprintf(stderr, "the journal followed by zeros did not open as torn\n");
                std::exit(1);
            }
        });
    });
    std::printf("\n== A start over a journal followed by 1 GiB of zeros ==\n");
    printTarget("peak memory growth", megabytes(growth), 64, " MiB");
    printTarget("time", ms, 2000, " ms");
}

// The journal's figures at 1,000, 10,000 and 100,000 items, short texts and the text mix.
// QUORVEL_BENCH_CAPTURES sets the captures per library (1,000 by default), QUORVEL_BENCH_START_ROUNDS the
// starts measured per library (3 by default), QUORVEL_BENCH_KINDS "short" or "mix" for one kind alone,
// QUORVEL_BENCH_ITEMS one library size alone.
void measureJournals()
{
    const int captures = qEnvironmentVariableIsSet("QUORVEL_BENCH_CAPTURES")
                             ? qEnvironmentVariableIntValue("QUORVEL_BENCH_CAPTURES")
                             : 1000;
    std::vector<JournalFigures> journals;
    const QByteArray kinds = qgetenv("QUORVEL_BENCH_KINDS");
    for (const bool shortTexts : {true, false}) {
        if (!kinds.isEmpty() && kinds != (shortTexts ? "short" : "mix")) {
            continue;
        }
        for (const int count : {1000, 10000, 100000}) {
            if (qEnvironmentVariableIsSet("QUORVEL_BENCH_ITEMS") &&
                qEnvironmentVariableIntValue("QUORVEL_BENCH_ITEMS") != count) {
                continue;
            }
            journals.push_back(measureJournal(count, shortTexts, captures));
            std::fprintf(stderr, "journal case %d items done\n", count);
        }
    }
    printJournal(journals);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    QStandardPaths::setTestModeEnabled(true); // preferences read by the store stay out of the user's own
    const auto begun = SteadyClock::now();
    std::printf(
        "Store benchmark: medians of several rounds; update, floor and proposal measured in turns.\n");
    const auto [fresh, warm] = memoryTouch();
    std::printf("Touching 100 MiB of fresh memory: %.1f ms; the same memory again: %.1f ms.\n", fresh, warm);
    if (argc > 1 && std::strcmp(argv[1], "--scale") == 0) {
        measureAtScale();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--image") == 0) {
        measureLargeImages(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--bulk") == 0) {
        measureBulk();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--journal") == 0) {
        measureJournals();
        measureZeroTail();
        return 0;
    }
    std::vector<Figures> all;
    const bool journalOnly = qEnvironmentVariableIsSet("QUORVEL_BENCH_JOURNAL_ONLY");
    for (const auto& [count, rounds, slowRounds] : {std::tuple{1000, 5, 3}, std::tuple{10000, 1, 1}}) {
        if (journalOnly) {
            break;
        }
        all.push_back(measure(count, 20240601u + uint64_t(count), rounds, slowRounds));
        print(all.back());
        std::fflush(stdout);
    }
    measureAtScale();
    measureJournals();
    measureZeroTail();
    std::printf("\n%8s %11s %11s %8s %11s %11s %11s\n", "items", "update ms", "floor ms", "ratio", "start ms",
                "page ms", "page main");
    for (const Figures& f : all) {
        std::printf("%8d %11.1f %11.1f %8.2f %11.1f %11.1f %11.1f\n", f.items, f.update, f.floor,
                    f.update / f.floor, f.start, f.pageWall, f.pageMainThread);
    }
    std::printf("\nwhole run: %.0f s\n", std::chrono::duration<double>(SteadyClock::now() - begun).count());
    return 0;
}
