// libFuzzer targets for the decoders of outside input, in one executable: QUORVEL_FUZZ_TARGET names the
// target to run (scripts/fuzz and the Fuzz… tests set it). Each target feeds the bytes to a decoder and,
// where there is a second way to reach the same answer, checks that both agree: streaming against
// whole-text decryption, the library file's record-by-record reader against the whole-text decoder, and
// JSON round trips (what was decoded encodes to something that decodes to the same value).
//
// A decoder may refuse its input with any error of ours; a crash, a sanitizer report or a disagreement
// (reported through abort()) is a fault.

#include "account/EmailLinkCallback.h"
#include "platform/PdfReader.h"
#include "platform/UrlComponents.h"
#include "records/BackupCrypto.h"
#include "records/BackupEnvelope.h"
#include "records/ClipboardBackup.h"
#include "records/CredentialDetector.h"
#include "records/EventPage.h"
#include "records/Json.h"
#include "records/Pairing.h"
#include "records/SealedStream.h"
#include "records/Snapshot.h"
#include "records/VaultCrypto.h"
#include "store/LibraryFile.h"
#include "store/RelayAPI.h"
#include "store/SyncCodec.h"
#include "transfers/CollectionRecords.h"
#include "transfers/FileTransferClient.h"
#include "transfers/TransferRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorvel {

// The fuzz build leaves out the desktop's libraries, Poppler among them; no target reads a PDF.
std::unique_ptr<PdfDocument> openPdfDocument(const QString&)
{
    return nullptr;
}

namespace {

// 32 bytes of 0x2a: the one key every sealed input is made under.
const QString fixedKey = QStringLiteral("KioqKioqKioqKioqKioqKioqKioqKioqKioqKioqKio=");

[[noreturn]] void disagree(const char* what)
{
    std::fprintf(stderr, "Fuzz oracle failed: %s\n", what);
    std::abort();
}

// Runs `step`; a refusal (any std::exception) is an answer like any other.
template <typename Step> auto refusedOr(Step&& step) -> std::optional<decltype(step())>
{
    try {
        return step();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Decodes `bytes` as T; when that works, T's JSON must decode again, and from then on encoding and decoding
// must change nothing. (The first encoding may differ from the input: a lone surrogate of the input, say,
// becomes U+FFFD.)
template <typename T> void roundTrip(const QByteArray& bytes, const char* name)
{
    const auto decoded = refusedOr([&] { return decodeRecord<T>(bytes); });
    if (!decoded) {
        return;
    }
    const auto once = refusedOr([&] { return decodeRecord<T>(encodeRecord(*decoded)); });
    if (!once) {
        disagree(name);
    }
    const auto twice = refusedOr([&] { return decodeRecord<T>(encodeRecord(*once)); });
    if (!twice || encodeRecord(*twice) != encodeRecord(*once)) {
        disagree(name);
    }
    if constexpr (requires { *twice == *once; }) {
        if (!(*twice == *once)) {
            disagree(name);
        }
    }
}

// Streaming and whole-text opening of the same sealed text give the same bytes or both refuse. The first
// byte chooses the input: the bytes themselves as sealed text, or the rest sealed here with one byte of the
// sealed text changed (or none) — so that most runs reach the cipher instead of stopping at base64.
void sealedText(const QByteArray& data)
{
    if (data.isEmpty()) {
        return;
    }
    const QString id = QStringLiteral("record-id");
    QByteArray sealed = data.mid(1);
    if (data[0] & 1) {
        sealed = VaultCrypto::sealAscii(data.mid(1), fixedKey, id);
        const int at = static_cast<unsigned char>(data[0]) >> 1;
        if (at > 0 && at <= sealed.size()) {
            sealed[at - 1] = sealed[at - 1] == 'A' ? 'B' : 'A';
        } else {
            const QByteArray opened = openSealedText(sealed, fixedKey, id);
            if (opened != data.mid(1)) {
                disagree("a sealed text did not open to its plaintext");
            }
        }
    }
    const auto streamed = refusedOr([&] { return openSealedText(sealed, fixedKey, id); });
    const auto whole = refusedOr([&] { return VaultCrypto::openAscii(sealed, fixedKey, id); });
    if (streamed != whole) {
        disagree("streaming and whole-text opening differ");
    }
}

// The library file: the bytes are the library's JSON, sealed here under the disk key and read back by the
// library file's own reader, which must agree with the whole-text decoder.
void libraryFile(const QByteArray& json)
{
    static QTemporaryDir folder;
    static LibraryFile file(folder.path(), fixedKey);
    {
        QFile out(file.path());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        out.write(VaultCrypto::sealAscii(json, fixedKey, QStringLiteral("local")));
    }
    const auto read = refusedOr([&] { return file.read(); });
    const auto whole = refusedOr([&] { return decodeRecord<Snapshot>(json); });
    if (read.has_value() != whole.has_value()) {
        disagree("the library reader and the whole-text decoder differ on success");
    }
    if (read && (!*read || encodeRecord(**read) != encodeRecord(*whole))) {
        disagree("the library reader and the whole-text decoder read different libraries");
    }
    if (read && *read) {
        const auto reencoded = refusedOr([&] { return decodeRecord<Snapshot>(file.encode(**read)); });
        if (!reencoded || encodeRecord(*reencoded) != encodeRecord(**read)) {
            disagree("the library's own encoding does not read back");
        }
    }
    roundTrip<Mutation>(json, "mutation round trip");
    roundTrip<Clip>(json, "record round trip");
}

void backup(const QByteArray& data)
{
    roundTrip<BackupEnvelope>(data, "backup envelope round trip");
    roundTrip<ClipboardBackup>(data, "backup round trip");
    if (const auto content = refusedOr([&] { return decodeRecord<ClipboardBackup>(data); })) {
        BackupCrypto::hasValidContent(*content);
    }
}

void pairingCode(const QByteArray& data)
{
    const QString text = QString::fromUtf8(data);
    const auto pairing = refusedOr([&] { return Pairing::decode(text); });
    if (!pairing) {
        return;
    }
    const auto again = refusedOr([&] { return Pairing::decode(pairing->code()); });
    if (!again || again->endpoint != pairing->endpoint || again->token != pairing->token ||
        again->key != pairing->key || again->apiKey != pairing->apiKey) {
        disagree("pairing code round trip");
    }
}

// A relay page as the relay would send it, except that an event's "blob" may be a JSON object: it is
// sealed here under the fixed key and the event's id, so that the fuzzer reaches the records themselves.
void syncPage(const QByteArray& data)
{
    refusedOr([&] { return SyncCodec::decodePage(data, fixedKey); });
    refusedOr([&] { return SyncCodec::decodeSequence(data); });
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        return;
    }
    QJsonObject page = document.object();
    QJsonArray events = page.value(QStringLiteral("events")).toArray();
    for (qsizetype i = 0; i < events.size(); ++i) {
        QJsonObject event = events.at(i).toObject();
        const QJsonValue blob = event.value(QStringLiteral("blob"));
        if (blob.isObject()) {
            const QByteArray plain = QJsonDocument(blob.toObject()).toJson(QJsonDocument::Compact);
            event.insert(QStringLiteral("blob"),
                         VaultCrypto::seal(plain, fixedKey, event.value(QStringLiteral("id")).toString()));
            events.replace(i, event);
        }
    }
    page.insert(QStringLiteral("events"), events);
    const QByteArray sealedPage = QJsonDocument(page).toJson(QJsonDocument::Compact);
    const auto decoded = refusedOr([&] { return SyncCodec::decodePage(sealedPage, fixedKey); });
    if (decoded && decoded->records.size() != decoded->page.events.size()) {
        disagree("a decoded page has a record count unlike its event count");
    }
    roundTrip<EventPage>(data, "event page round trip");
}

void relayAnswer(const QByteArray& data)
{
    for (const int status : {400, 401, 409, 429, 500, 507}) {
        RelayAPI::failureMessage(status, data);
    }
    refusedOr([&] { return SyncCodec::decodeSequence(data); });
}

void transferAnswer(const QByteArray& data)
{
    roundTrip<FileTransfer>(data, "transfer round trip");
    roundTrip<TransferItem>(data, "transfer item round trip");
    roundTrip<TransferMetadata>(data, "transfer metadata round trip");
    roundTrip<TransferState>(data, "transfer state round trip");
    roundTrip<UploadJournal>(data, "upload journal round trip");
    roundTrip<ReceivedDevice>(data, "device round trip");
}

void collection(const QByteArray& data)
{
    roundTrip<CollectionPayload>(data, "collection round trip");
    roundTrip<CollectionEntry>(data, "collection entry round trip");
    const QString text = QString::fromUtf8(data);
    const bool safe = collection::isSafeToken(text);
    const auto url =
        refusedOr([&] { return collection::link(QStringLiteral("https://files.example"), text, fixedKey); });
    if (safe != url.has_value()) {
        disagree("a link was made of an unsafe token, or refused for a safe one");
    }
    if (url && url->fragment(QUrl::FullyDecoded).section(u'.', 0, 0) != text) {
        disagree("the link's fragment does not start with the token");
    }
}

void appUrl(const QByteArray& data)
{
    const QString text = QString::fromUtf8(data);
    UrlComponents::parse(text);
    UrlComponents::percentDecoded(text);
    EmailLinkCallback::parameters(text);
    EmailLinkCallback::parameters(QStringLiteral("quorvel://auth?") + text);
}

void credentials(const QByteArray& data)
{
    const QString text = QString::fromUtf8(data);
    const auto match = CredentialDetector::match(text);
    if (match.has_value() != CredentialDetector::looksLikeCredential(text)) {
        disagree("match and looksLikeCredential differ");
    }
    CredentialDetector::entropy(text);
}

const std::map<std::string, std::function<void(const QByteArray&)>>& targets()
{
    static const std::map<std::string, std::function<void(const QByteArray&)>> all{
        {"SealedText", sealedText},         {"LibraryFile", libraryFile}, {"Backup", backup},
        {"PairingCode", pairingCode},       {"SyncPage", syncPage},       {"RelayAnswer", relayAnswer},
        {"TransferAnswer", transferAnswer}, {"Collection", collection},   {"AppUrl", appUrl},
        {"Credentials", credentials},
    };
    return all;
}

const std::function<void(const QByteArray&)>* chosen = nullptr;

} // namespace
} // namespace quorvel

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    const char* name = std::getenv("QUORVEL_FUZZ_TARGET");
    const auto& targets = quorvel::targets();
    const auto found = name ? targets.find(name) : targets.end();
    if (found == targets.end()) {
        std::fprintf(stderr, "Set QUORVEL_FUZZ_TARGET to one of:");
        for (const auto& [target, run] : targets) {
            std::fprintf(stderr, " %s", target.c_str());
        }
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    quorvel::chosen = &found->second;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (*quorvel::chosen)(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
