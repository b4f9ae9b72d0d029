#pragma once

// Helpers of the Files window tests: a signed-in account on the fake project, the fake transfer service that
// accepts its tokens, a library paired with that project, and a file chooser whose answers the test sets.

#include "account/AccountTestSupport.h"
#include "account/LibraryOwner.h"
#include "fakes/FakeTransferService.h"
#include "files/FileTransfersModel.h"
#include "store/VaultPartsTestSupport.h"

namespace quorvel {

// Answers as the test sets them; while `gate` is closed the dialog stays "open".
class ScriptedChooser : public FileChooser {
public:
    Task<std::optional<QString>> chooseSaveLocation(QString, QString proposedName) override
    {
        proposed.append(proposedName);
        co_await passGate(gate);
        co_return saveAnswer;
    }

    Task<std::optional<QString>> chooseFileToOpen(QString) override
    {
        co_await passGate(gate);
        co_return uploadAnswer;
    }

    std::shared_ptr<Gate> openGate()
    {
        auto opened = std::make_shared<Gate>();
        opened->open();
        return opened;
    }

    std::optional<QString> saveAnswer;
    std::optional<QString> uploadAnswer;
    QStringList proposed;
    std::shared_ptr<Gate> gate = openGate();
};

inline bool previewableInTests(const QString& name)
{
    return name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
}

class FilesTest : public AccountTest {
protected:
    static constexpr auto limit = std::chrono::seconds(60);

    void SetUp() override
    {
        AccountTest::SetUp();
        account = makeAccount();
        signUp(*account, QStringLiteral("ann@example.com"), QStringLiteral("correct horse battery"),
               std::make_shared<FakeStoreGateway>());
        transfers.start();
    }

    void TearDown() override
    {
        models.clear();
        owners.clear();
        stores.clear();
        transfers.stop();
        AccountTest::TearDown();
    }

    // The owner of a library store paired as `paired` (in memory), with the test's account; the store's
    // pairing stands for the library the window shows.
    LibraryOwner& ownerPairedAs(std::optional<Pairing> paired)
    {
        const QString directory = folder.filePath(QStringLiteral("library-%1").arg(stores.size()));
        QDir().mkpath(directory);
        stores.push_back(
            openStore(directory, VaultCrypto::randomKey(), std::move(paired), fakeRelayTransport(service)));
        stores.back().parts().library().setPaused(true);
        owners.push_back(std::make_unique<LibraryOwner>(stores.back().parts().library(), account.get()));
        return *owners.back();
    }

    // The store of the owner made last (the test's library).
    StoreParts& libraryStore() { return stores.back().parts(); }

    LibraryOwner& owner()
    {
        if (owners.empty()) {
            ownerPairedAs(pairing);
        }
        return *owners.back();
    }

    FileTransfersLibrary library(const QString& deviceID = QStringLiteral("device-a"),
                                 const QString& deviceName = QStringLiteral("Desk"))
    {
        FileTransfersLibrary library;
        library.deviceID = deviceID;
        library.deviceName = [deviceName] { return deviceName; };
        return library;
    }

    // Clients that talk to the fake service and keep their files in the test's folder under `name`.
    FileTransfersModel::ClientFactory clientFactory(const QString& name)
    {
        const QString root = folder.filePath(name);
        return [this, root](FileTransferClient::Options options) {
            options.network = manager.get();
            options.clock = clock;
            options.webBase = transfers.baseUrl();
            options.journalDirectory = root + QStringLiteral("/journals");
            options.downloadRoot = root + QStringLiteral("/downloads");
            const QString settings = root + QStringLiteral("/prefs.conf");
            options.preferences = Preferences::inFile(settings);
            return FileTransferClient::create(std::move(options));
        };
    }

    FileTransfersModel& makeModel(const QString& name = QStringLiteral("a"))
    {
        models.push_back(std::make_unique<FileTransfersModel>(*account, owner(), chooser, previewableInTests,
                                                              clientFactory(name)));
        return *models.back();
    }

    FileTransfersModel& configuredModel(const QString& deviceID = QStringLiteral("device-a"),
                                        const QString& deviceName = QStringLiteral("Desk"))
    {
        FileTransfersModel& model = makeModel(deviceID);
        model.configure(library(deviceID, deviceName));
        waitIdle(model);
        return model;
    }

    static void waitIdle(const FileTransfersModel& model)
    {
        spinUntil([&model] { return !model.busy(); }, limit);
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Uploads a small text file through the model and returns its listed item.
    TransferItem uploaded(FileTransfersModel& model, const QString& name = QStringLiteral("notes.txt"))
    {
        model.upload(writeFile(name, QByteArrayLiteral("some notes")));
        waitIdle(model);
        for (const TransferItem& item : model.items()) {
            if (item.name == name) {
                return item;
            }
        }
        ADD_FAILURE() << "not listed: " << name.toStdString() << " / " << model.message().toStdString();
        return {};
    }

    QDir downloads(const QString& name = QStringLiteral("device-a")) const
    {
        return QDir(folder.filePath(name + QStringLiteral("/downloads")));
    }

    std::unique_ptr<UserAccount> account;
    FakeTransferService transfers{&service};
    QTemporaryDir folder;
    ScriptedChooser chooser;
    // The library's pairing, on the account's project.
    std::optional<Pairing> pairing = Pairing{projectBase(), VaultCrypto::randomKey(),
                                             VaultCrypto::randomKey(), FakeRelay::defaultApiKey()};
    std::vector<TestStore> stores;
    std::vector<std::unique_ptr<LibraryOwner>> owners;
    std::vector<std::unique_ptr<FileTransfersModel>> models;
};

} // namespace quorvel
