// The program's wiring below its windows, built as main builds it but from doubles: a memory secret store,
// a data folder and preferences of the test's own, and the fake project and transfer service on 127.0.0.1.

#include "app/CompositionRoot.h"
#include "AppTestSupport.h"
#include "account/AccountTestSupport.h"
#include "account/LibraryOwner.h"
#include "fakes/FakeTransferService.h"
#include "files/FileTransfersModel.h"
#include "platform/MemoryPasteboard.h"
#include "platform/MemorySecretStore.h"
#include "records/AppPreferences.h"
#include "tray/TrayView.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QString ann = QStringLiteral("ann@example.com");
const QString password = QStringLiteral("correct horse battery");

class CompositionRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        auth.start();
        transfers.start();
        clock->advance(std::chrono::hours(1));
        // The project and the transfer service come from the preferences, as the program reads them.
        QSettings settings(preferencesFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("projectEndpoint"), projectBase());
        settings.setValue(QStringLiteral("projectAPIKey"), FakeRelay::defaultApiKey());
        settings.setValue(QStringLiteral("projectHostedDomain"), QStringLiteral("quorvel.test"));
        settings.setValue(QStringLiteral("transferServiceBase"), transfers.baseUrl());
        // A decrypted copy an earlier run left in the download folder.
        ASSERT_TRUE(QDir().mkpath(leftoverFolder()));
        QFile leftover(QDir(leftoverFolder()).filePath(QStringLiteral("statement.pdf")));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write("decrypted");
        leftover.close();

        root = std::make_unique<CompositionRoot>(services(), connections());
    }

    void TearDown() override
    {
        if (root) {
            spinUntil([this] { return !root->store().sync().busy(); }, std::chrono::seconds(60));
        }
        root.reset();
        transfers.stop();
        auth.stop();
    }

    QString preferencesFile() const { return home.filePath(QStringLiteral("Quorvel.conf")); }
    QString dataFolder() const { return home.filePath(QStringLiteral("data/Quorvel")); }
    QString downloadRoot() const { return home.filePath(QStringLiteral("downloads")); }
    QString leftoverFolder() const { return QDir(downloadRoot()).filePath(QStringLiteral("earlier")); }
    QString journalFolder() const { return QDir(dataFolder()).filePath(QStringLiteral("upload-journals")); }

    Services services() const
    {
        Services services;
        services.secretStore = secrets;
        services.dataFolder = dataFolder();
        services.preferences = Preferences::inFile(preferencesFile());
        services.clock = clock;
        services.pdfReader = [](const QString&) { return std::unique_ptr<PdfDocument>(); };
        return services;
    }

    CompositionRoot::Connections connections() const
    {
        CompositionRoot::Connections connections;
        connections.relay = fakeRelayTransport(auth);
        connections.auth = transportTo(auth, *manager);
        connections.network = manager.get();
        connections.downloadRoot = downloadRoot();
        return connections;
    }

    // Opens the library and the account as the program does at start, then signs Ann up on this device.
    void startAndSignUp()
    {
        runUntilDone(root->store().start(), std::chrono::seconds(60));
        runUntilDone(root->account().restoreIdentity(), std::chrono::seconds(60));
        runUntilDone(root->account().authenticate(projectBase(), FakeRelay::defaultApiKey(), ann, password,
                                                  true, root->store()),
                     std::chrono::seconds(60));
        ASSERT_TRUE(root->account().identity())
            << root->account().message().value_or(QString()).toStdString();
        ASSERT_TRUE(root->store().library().pairing());
        waitUntilIdle();
    }

    void waitUntilIdle()
    {
        QCoreApplication::processEvents();
        spinUntil([this] { return !root->store().sync().busy(); }, std::chrono::seconds(60));
    }

    QTemporaryDir home;
    FakeAuthService auth;
    FakeTransferService transfers{&auth};
    std::unique_ptr<QNetworkAccessManager> manager = makeNetworkManager();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MemoryPasteboard pasteboard;
    std::unique_ptr<CompositionRoot> root;
};

TEST_F(CompositionRootTest, EverySeamIsFilledFromTheServicesAndTheLeftoversOfAnEarlierRunGo)
{
    EXPECT_FALSE(QFileInfo::exists(leftoverFolder()));
    EXPECT_TRUE(QFileInfo::exists(downloadRoot()));

    // The account reads its project from the preferences; the library lives in the data folder.
    EXPECT_EQ(root->account().project().endpoint, projectBase());
    runUntilDone(root->store().start(), std::chrono::seconds(60));
    EXPECT_TRUE(root->store().library().ready())
        << root->store().library().error().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(dataFolder()).isDir());

    // Every transfer client comes from one factory: the configured service, journals in the data folder,
    // the download folder, the clock, the preferences and the PDF reader.
    const TransferSetup& setup = root->transfers();
    EXPECT_EQ(setup.service.webBase, transfers.baseUrl());
    EXPECT_EQ(setup.journalDirectory, journalFolder());
    EXPECT_EQ(setup.downloadRoot, downloadRoot());
    EXPECT_EQ(setup.clock, clock);
    EXPECT_TRUE(setup.preferences);
    EXPECT_TRUE(setup.pdfReader);
    EXPECT_EQ(setup.network, manager.get());
    ASSERT_TRUE(root->transferClients());
    FileTransferClient::Options owner;
    owner.libraryKey = VaultCrypto::randomKey();
    const std::shared_ptr<FileTransferClient> client = root->transferClients()(owner);
    EXPECT_EQ(client->webBase(), transfers.baseUrl());
    EXPECT_EQ(client->journalDirectory(), journalFolder());

    // The owner follows the signed-in account and the library key.
    EXPECT_FALSE(root->owner().accountID());
    EXPECT_FALSE(root->owner().libraryKey());
}

TEST_F(CompositionRootTest, DeletingTheAccountRevokesItsTransfersAndLeavingTheLibraryRemovesTheJournals)
{
    startAndSignUp();
    const QString owner = root->account().identity()->id;
    EXPECT_EQ(root->owner().accountID(), owner);
    EXPECT_EQ(root->owner().libraryKey(), root->store().library().pairing()->key);
    for (int i = 0; i < 2; ++i) {
        transfers.putRow(owner, {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    }
    transfers.putRow(QStringLiteral("someone-else"), {{QStringLiteral("id"), QStringLiteral("other")}});
    ASSERT_TRUE(QDir().mkpath(journalFolder()));
    const QString journal = QDir(journalFolder()).filePath(QStringLiteral("0123.enc"));
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    runUntilDone(root->account().deleteAccount(password, root->store()), std::chrono::seconds(60));

    EXPECT_FALSE(root->account().identity()) << root->account().message().value_or(QString()).toStdString();
    EXPECT_EQ(transfers.revokeAllCalls(), 1);
    EXPECT_TRUE(transfers.transferIds(owner).isEmpty());
    EXPECT_EQ(transfers.transferIds(QStringLiteral("someone-else")).size(), 1);
    EXPECT_FALSE(root->store().library().pairing());
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_FALSE(root->owner().accountID());
    EXPECT_FALSE(root->owner().libraryKey());
}

// The program's one preferences object is the one its parts read: what the Settings window writes is what
// the panel, the capture and the clipboard writer follow, and the file on disk holds it.
TEST_F(CompositionRootTest, ThePanelTheSettingsAndTheClipboardWriterShareTheProgramsPreferences)
{
    const std::shared_ptr<Preferences>& preferences = root->services().preferences;
    ASSERT_TRUE(preferences);
    EXPECT_EQ(root->store().library().services().preferences, preferences);
    EXPECT_EQ(root->transfers().preferences, preferences);
    runUntilDone(root->store().start(), std::chrono::seconds(60));

    // The delegate as the program makes it over the root's store, with its clipboard writer.
    MemoryWorkspace workspace;
    MemoryPaster paster;
    FakePanel panel;
    ManualSleep sleep;
    const std::unique_ptr<AppDelegate> delegate = makeAppDelegate(
        root->store(), pasteboard, workspace, paster, panel, QRect(0, 0, 1280, 800), sleep.function());
    SettingsState settings(root->settingsEnvironment(&delegate->copier()));
    TrayView view(root->store(), TrayActions(), TrayEnvironment());

    EXPECT_TRUE(view.browser().quickActionsEnabled());
    EXPECT_FALSE(view.directPasteEnabled());
    settings.setPreference(AppPreferences::quickActions, false);
    settings.setPreference(AppPreferences::captureText, false);
    settings.setVaultCopyExpiry(300);
    preferences->write(AppPreferences::directPasteEnabled, true);
    EXPECT_FALSE(view.browser().quickActionsEnabled());
    EXPECT_TRUE(view.directPasteEnabled());
    EXPECT_FALSE(
        readPreference(root->store().library().services().preferences.get(), AppPreferences::captureText));

    delegate->copier().writeSecret(QStringLiteral("recovery code"));
    EXPECT_EQ(sleep.waiting(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(300)});

    const QSettings file(preferencesFile(), QSettings::IniFormat);
    EXPECT_EQ(file.value(AppPreferences::quickActions.key).toString(), QStringLiteral("false"));
    EXPECT_EQ(file.value(AppPreferences::vaultCopyExpiry.key).toInt(), 300);
}

// The Files window's file dialogs, never asked in this test.
class NoFileChooser : public FileChooser {
public:
    Task<std::optional<QString>> chooseSaveLocation(QString, QString) override { co_return std::nullopt; }
    Task<std::optional<QString>> chooseFileToOpen(QString) override { co_return std::nullopt; }
};

TEST_F(CompositionRootTest, LeavingTheLibraryAndSigningOutReachTheFilesWindowAndTheFileCards)
{
    startAndSignUp();
    NoFileChooser chooser;
    FileTransfersModel files(
        root->account(), root->owner(), chooser, [](const QString&) { return false; },
        root->transferClients());
    files.configure(root->store().library());
    spinUntil([&files] { return !files.busy(); }, std::chrono::seconds(60));
    ASSERT_TRUE(files.configured()) << files.message().toStdString();
    EXPECT_EQ(files.message(), QStringLiteral("No files yet. Upload one to send it to another device."));
    FileCards& cards = root->fileCards();
    runUntilDone(cards.refresh(root->fileCardBinding()), std::chrono::seconds(60));
    ASSERT_TRUE(cards.hasClient());
    const QString signedIn = cards.signature();

    // Leaving the library: the cards are bound anew at once, without a client; the window's next request
    // finds the library changed.
    runUntilDone(storeGateway(root->store())->disconnectRelay(), std::chrono::seconds(60));
    ASSERT_FALSE(root->store().library().pairing())
        << root->store().library().error().value_or(QString()).toStdString();
    EXPECT_NE(cards.signature(), signedIn);
    EXPECT_EQ(cards.signature(), FileCardBinding::of(root->owner()).signature());
    EXPECT_FALSE(cards.hasClient());
    files.refresh();
    spinUntil([&files] { return !files.busy(); }, std::chrono::seconds(60));
    EXPECT_EQ(files.message(), QStringLiteral("The library changed. Reopen Files."));

    // Signing out: the window closes its client and says so; the cards belong to this device alone.
    runUntilDone(root->account().signOut(root->store()), std::chrono::seconds(60));
    ASSERT_FALSE(root->account().identity());
    EXPECT_FALSE(files.configured());
    EXPECT_EQ(files.message(), QStringLiteral("The account changed. Reopen Files."));
    EXPECT_EQ(cards.signature(), FileCardBinding{}.signature());
    // Whose cards these are is the owner's answer, which the program's panel asks for.
    EXPECT_EQ(root->fileCardBinding().signature(), cards.signature());
}

} // namespace
} // namespace quorvel
