// Sealed upload and verified download of a 100 MiB file against the fake transfer service on loopback, beside
// a plain HTTP PUT and GET of the same bytes to the same server, in one run. Prints each figure beside its
// target, and MISSED where one falls short.
//
// The service runs in a child process, so that what it stores does not count in this process's memory.

#include "fakes/FakeTransferService.h"
#include "records/VaultCrypto.h"
#include "runtime/Detached.h"
#include "runtime/Network.h"
#include "support/RunTask.h"
#include "transfers/FileTransferClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr qint64 fileSize = 104857600;
constexpr double chunkMiB = 4.0;
constexpr double throughputTarget = 0.60;
constexpr double memoryTargetChunks = 4.0;

// Serves until the parent closes `hold`; reports the port through `report`.
[[noreturn]] void serveInChild(int report, int hold)
{
    FakeTransferService service;
    service.grantToken(QStringLiteral("bench"), QStringLiteral("bench"));
    service.start();
    const int port = service.port();
    if (::write(report, &port, sizeof port) != sizeof port) {
        _exit(1);
    }
    char byte = 0;
    while (::read(hold, &byte, 1) > 0) {
    }
    service.stop();
    _exit(0);
}

qint64 statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// Starts a new peak: the kernel's high-water mark of resident memory falls back to what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

Task<void> ignore(double)
{
    co_return;
}

struct Figures {
    double seconds = 0;
    double peakMiB = 0; // above the idle client
};

template <typename F> Figures measure(qint64 idleKiB, F run)
{
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    run();
    Figures figures;
    figures.seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.peakMiB = double(statusKiB("VmHWM:") - idleKiB) / 1024.0;
    return figures;
}

void printThroughput(const char* direction, const Figures& sealed, double plainSeconds)
{
    const double mib = double(fileSize) / (1024.0 * 1024.0);
    const double ratio = plainSeconds / sealed.seconds;
    std::printf("%-9s sealed %7.1f MiB/s   plain %7.1f MiB/s   ratio %5.1f %% (target >= %.0f %%)%s\n",
                direction, mib / sealed.seconds, mib / plainSeconds, ratio * 100, throughputTarget * 100,
                ratio >= throughputTarget ? "" : "   MISSED");
}

void printMemory(const char* direction, const Figures& sealed)
{
    const double chunks = sealed.peakMiB / chunkMiB;
    std::printf("%-9s peak memory above the idle client %6.1f MiB = %4.2f chunks (target <= %.0f chunks)%s\n",
                direction, sealed.peakMiB, chunks, memoryTargetChunks,
                chunks <= memoryTargetChunks ? "" : "   MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    int portPipe[2];
    int holdPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(holdPipe) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(portPipe[0]);
        ::close(holdPipe[1]);
        serveInChild(portPipe[1], holdPipe[0]);
    }
    ::close(portPipe[1]);
    ::close(holdPipe[0]);
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port) {
        return 1;
    }

    QCoreApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("payload.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 100; ++i) {
            for (qsizetype j = 0; j < block.size(); ++j) {
                block[j] = char((i * 131 + j * 7) & 0xFF);
            }
            file.write(block);
        }
    }

    auto manager = makeNetworkManager();
    FileTransferClient::Options options;
    options.libraryKey = VaultCrypto::randomKey();
    options.access = [](bool) -> Task<QString> { co_return QStringLiteral("bench"); };
    options.network = manager.get();
    options.clock = systemClock();
    options.journalDirectory = folder.filePath(QStringLiteral("journals"));
    options.webBase = base;
    options.downloadRoot = folder.filePath(QStringLiteral("downloads"));
    auto client = FileTransferClient::create(options);
    const auto limit = std::chrono::minutes(10);

    // Warm up connections, thread pools and the cipher with a small file, then take the idle figure.
    QFile small(folder.filePath(QStringLiteral("warm.txt")));
    small.open(QIODevice::WriteOnly);
    small.write("warm up");
    small.close();
    runUntilDone(client->upload(small.fileName(), {}, ignore), limit);
    runUntilDone(client->list(), limit);
    const qint64 idleKiB = statusKiB("VmRSS:");

    QString id;
    const Figures upload =
        measure(idleKiB, [&] { id = runUntilDone(client->upload(path, {}, ignore), limit); });
    TransferItem item;
    for (const TransferItem& listed : runUntilDone(client->list(), limit)) {
        if (listed.id() == id) {
            item = listed;
        }
    }
    const qint64 idleBeforeDownload = statusKiB("VmRSS:");
    QString downloaded;
    const Figures download = measure(
        idleBeforeDownload, [&] { downloaded = runUntilDone(client->download(item, false, ignore), limit); });

    // The plain baseline: the same bytes in one PUT and one GET, no sealing, no hashing, no files.
    QFile source(path);
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    const QUrl plainUrl(base + QStringLiteral("/plain/payload"));
    const Figures plainPut = measure(0, [&] {
        HttpRequest put(QNetworkRequest(plainUrl), "PUT", bytes);
        runUntilDone(send(*manager, std::move(put)), limit);
    });
    QByteArray fetched;
    const Figures plainGet = measure(0, [&] {
        HttpRequest get{QNetworkRequest(plainUrl)};
        fetched = runUntilDone(send(*manager, std::move(get)), limit).body;
    });

    QFile result(downloaded);
    result.open(QIODevice::ReadOnly);
    const bool same = result.readAll() == bytes && fetched == bytes;
    std::printf("Transfer of %lld bytes (25 sealed 4 MiB chunks) on loopback%s\n", fileSize,
                same ? "" : "   (CONTENT MISMATCH)");
    printThroughput("upload", upload, plainPut.seconds);
    printThroughput("download", download, plainGet.seconds);
    printMemory("upload", upload);
    printMemory("download", download);

    ::close(holdPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return same ? 0 : 1;
}
