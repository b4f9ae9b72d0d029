/*
 * Gives transfer tests a running fake service, clients for it and plain blocking calls.
 * TransferTest grants two tokens to one account and builds clients whose journals, downloads and
 * preferences lie in one temporary folder, so clients of the same test see each other's state. Its
 * helpers run a client's task to the end under a common time limit and hand back the result, the
 * progress values or the failure sentence. Token calls and requests are recorded, so a test can
 * check afterwards what a client asked for.
 */
#pragma once

// Helpers of the transfer tests: clients of one account talking to the fake transfer service on
// 127.0.0.1, files with known bytes, and a clock the tests move.

#include "fakes/FakeTransferService.h"
#include "records/VaultCrypto.h"
#include "runtime/Network.h"
#include "support/RunTask.h"
#include "transfers/FileTransferClient.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sys/stat.h>

namespace quorvel {

// Cuts the text after 200 characters and marks the cut with dots, so that a failed comparison of a
// text of 32768 characters stays readable.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.left(200).toStdString() << (text.size() > 200 ? "...\"" : "\"");
}

// GoogleTest finds a PrintTo through the namespace of the printed type. Both members go through
// the QString overload above and are quoted and cut there.
inline void PrintTo(const TransferSearch& search, std::ostream* out)
{
    *out << "{";
    PrintTo(search.text, out);
    *out << ", ";
    PrintTo(search.status, out);
    *out << "}";
}

// Bytes that differ from chunk to chunk, so that a chunk served in another's place is caught.
inline QByteArray patternBytes(qint64 size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The result stays within 26 values counted from seed: with 'a', byte 0 is 'a' and byte 1
        // is 'h'. Byte 4194304 gives (29360128 + 1) % 26 = 19, which is 't'. The pattern shifts by
        // 19 with each such block, so blocks 26 apart are the same again.
        bytes[i] = char(seed + (i * 7 + i / 4194304) % 26);
    }
    return bytes;
}

// The permission bits of a file or folder.
inline int unixMode(const QString& path)
{
    // Starts zeroed because the check below does not end the function: when stat fails, the test
    // is marked as failed and the mode returned is 0.
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return int(info.st_mode & 0777);
}

// Writes `bytes` as the file `name` in `folder`, replacing it; returns its path.
inline QString writeFileIn(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    // The file is flushed and closed when this object goes out of scope, so the bytes are on disk
    // by the time the caller has the path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened marks the test as failed and gives empty bytes; the test itself
    // goes on.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class TransferTest : public ::testing::Test {
protected:
    static constexpr auto limit = std::chrono::seconds(120);

    void SetUp() override
    {
        // Both tokens belong to the same account, so a client sees the same transfers after a
        // forced refresh has moved it from the first to the second.
        service.grantToken(QStringLiteral("token-1"), account);
        service.grantToken(QStringLiteral("token-2"), account);
        service.start();
    }
    void TearDown() override
    {
        // On a failure the requests the service received are printed with their status, to show
        // how far the exchange got.
        if (HasFailure()) {
            for (const FakeRequest& request : service.requests()) {
                std::cerr << request.method.toStdString() << ' ' << request.path.toStdString() << ' '
                          << request.status << '\n';
            }
        }
        service.stop();
    }

    // What a test may vary about a client. Without a libraryKey the client gets the fixture's key
    // and can share files with the other clients of the test.
    struct ClientSetup {
        std::optional<QString> deviceID = QStringLiteral("device-a");
        QString deviceName = QStringLiteral("Desk");
        std::optional<QString> libraryKey;
        bool diskJournals = true;
        bool network = true; // false: the client is given no network manager
        bool clock = true;   // false: the client is given no clock
    };

    std::shared_ptr<FileTransferClient> makeClient(ClientSetup setup)
    {
        FileTransferClient::Options options;
        options.libraryKey = setup.libraryKey.value_or(libraryKey);
        // The callback uses the fixture, and the network manager below is passed as a plain
        // pointer the fixture owns, so a client must not be used after its test has ended.
        options.access = [this](bool force) { return token(force); };
        options.deviceID = setup.deviceID;
        options.deviceName = setup.deviceName;
        options.network = setup.network ? manager.get() : nullptr;
        if (setup.diskJournals) {
            options.journalDirectory = folder.filePath(QStringLiteral("journals"));
        }
        options.webBase = service.baseUrl();
        options.downloadRoot = folder.filePath(QStringLiteral("downloads"));
        options.clock = setup.clock ? clock : nullptr;
        const QString settings = folder.filePath(QStringLiteral("prefs.conf"));
        // Each call opens a new QSettings on the same file. The path is captured by value because
        // the callback outlives this function.
        options.preferences = [settings] {
            return std::make_unique<QSettings>(settings, QSettings::IniFormat);
        };
        return FileTransferClient::create(std::move(options));
    }

    std::shared_ptr<FileTransferClient> makeClient() { return makeClient(ClientSetup{}); }

    Task<QString> token(bool force)
    {
        // Recorded before the answer, so accessCalls shows how often a token was asked for and
        // which of the calls were forced. A forced call gets token-2 whatever currentToken holds.
        accessCalls.append(force);
        co_return force ? QStringLiteral("token-2") : currentToken;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        return writeFileIn(folder, name, bytes);
    }

    // Uploads and returns the id, recording every progress value.
    QString upload(const std::shared_ptr<FileTransferClient>& client, const QString& path,
                   QList<double>* progress = nullptr, QStringList* prepared = nullptr)
    {
        // Stays empty unless the caller passes a list, so uploads without one also cover a client
        // that has no such callback.
        FileTransferClient::Prepared onPrepared;
        if (prepared) {
            onPrepared = [prepared](QString id) -> Task<void> {
                prepared->append(id);
                co_return;
            };
        }
        auto onProgress = [progress](double fraction) -> Task<void> {
            if (progress) {
                progress->append(fraction);
            }
            co_return;
        };
        return runUntilDone(client->upload(path, onPrepared, onProgress), limit);
    }

    TransferItem listed(const std::shared_ptr<FileTransferClient>& client, const QString& id)
    {
        const QList<TransferItem> items = runUntilDone(client->list(), limit);
        for (const TransferItem& item : items) {
            if (item.id() == id) {
                return item;
            }
        }
        // Marks the test as failed without ending it; the caller goes on with a default item whose
        // fields are unset.
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return {};
    }

    QString download(const std::shared_ptr<FileTransferClient>& client, const TransferItem& item,
                     bool tracking = false, QList<double>* progress = nullptr)
    {
        auto onProgress = [progress](double fraction) -> Task<void> {
            if (progress) {
                progress->append(fraction);
            }
            co_return;
        };
        return runUntilDone(client->download(item, tracking, onProgress), limit);
    }

    // The sentence a failing task throws; empty when it succeeds.
    template <typename T> QString failureOf(Task<T> task)
    {
        // The task's value is dropped. Only exceptions derived from std::exception become a
        // sentence, and others pass through to the test.
        try {
            runUntilDone(std::move(task), limit);
        } catch (const std::exception& failure) {
            return errorSentence(failure);
        }
        return {};
    }

    int requestsTo(const QString& method, const QString& pathPart) const
    {
        int count = 0;
        for (const FakeRequest& request : service.requests()) {
            // The method must match exactly but the path only in part, so a short pathPart also
            // counts longer paths that contain it.
            if (request.method == method && request.path.contains(pathPart)) {
                ++count;
            }
        }
        return count;
    }

    QString account = QStringLiteral("account-1");
    // GoogleTest builds a new fixture for each test, so each has its own random key.
    QString libraryKey = VaultCrypto::randomKey();
    QString currentToken = QStringLiteral("token-1");
    QList<bool> accessCalls;
    FakeTransferService service;
    std::unique_ptr<QNetworkAccessManager> manager = makeNetworkManager();
    QTemporaryDir folder;
    // Fixed for the test, near the real time so the files the test writes are not "old".
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
};

} // namespace quorvel
