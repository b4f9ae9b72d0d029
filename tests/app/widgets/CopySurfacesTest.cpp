// Every surface that copies a secret, wired to the program's one clipboard writer (the delegate's): links
// with a key in their fragment are concealed and stay; Vault items and the recovery code are concealed and
// leave after the Vault copy expiry.

#include "app/AppTestSupport.h"
#include "app/FileCardWiring.h"
#include "collections/ComposerTestSupport.h"
#include "files/FileTransfersView.h"
#include "files/FilesTestSupport.h"
#include "library/LibraryFileCards.h"
#include "settings/SettingsState.h"
#include "tray/TrayFileCards.h"

namespace quorvel {
namespace {

// Each copy method builds one surface around the delegate's copier, triggers its copy and returns
// the text the clipboard should then hold. An empty string means a step on the way failed, and the
// test stops there. The surfaces stay in members because the test still checks the clipboard after
// the method has returned.
class CopySurfacesTest : public ComposerTest {
protected:
    void SetUp() override
    {
        // The base goes first: the upload and the delegate work with members it owns, such as the
        // library and the pasteboard.
        ComposerTest::SetUp();
        fileID = uploadFile(QStringLiteral("notes.txt"), QByteArrayLiteral("some notes"));
        // The delegate waits through the manual sleep instead of a real timer, so its waits end
        // when the test calls sleep.release().
        delegate = makeAppDelegate(library->store.parts(), pasteboard, workspace, paster, panel,
                                   QRect(0, 30, 800, 600), sleep.function());
    }
    void TearDown() override
    {
        // Users go before what they refer to: views hold references to models, models to
        // filesOwner, and that one to the library in filesStore. The panel and library cards
        // likewise refer to the card store. These views, cards and settings were handed the
        // delegate's copier, so the delegate goes after them, and the base, whose library the
        // delegate uses, comes last.
        views.clear();
        models.clear();
        filesOwner.reset();
        filesStore.reset();
        panelCards.reset();
        libraryCards.reset();
        cards.reset();
        settings.reset();
        delegate.reset();
        ComposerTest::TearDown();
    }

    ClipCopier& copier() { return delegate->copier(); }

    // The name keeps the clients' folders apart: "files" journals in files/journals and "cards" in
    // cards/journals, so the Files window and the file cards do not read each other's journals or
    // downloads.
    FileTransferClient::Options clientOptions(const QString& name)
    {
        FileTransferClient::Options options;
        options.network = manager.get();
        options.clock = clock;
        options.webBase = transfers.baseUrl();
        options.journalDirectory = files.filePath(name + QStringLiteral("/journals"));
        options.downloadRoot = files.filePath(name + QStringLiteral("/downloads"));
        return options;
    }

public:
    // The Files window: "Copy link" after the file was shared there.
    QString copyFromFilesWindow()
    {
        // The library's pairing, on the account's own project (the window offers transfers only there).
        Pairing pairing = library->pairing;
        // The endpoint has to be the account project's before the store is opened with this
        // pairing, since the store and the owner built on it decide whether transfers are offered.
        pairing.endpoint = account->project().endpoint;
        const QString directory = files.filePath(QStringLiteral("files-library"));
        QDir().mkpath(directory);
        filesStore = openStore(directory, VaultCrypto::randomKey(), pairing, fakeRelayTransport(transfers));
        filesStore.parts().library().setPaused(true);
        filesOwner = std::make_unique<LibraryOwner>(filesStore.parts().library(), account.get());
        models.push_back(std::make_unique<FileTransfersModel>(
            *account, *filesOwner, chooser, previewableInTests, [this](FileTransferClient::Options options) {
                // Only the network, clock, web base and folders are replaced. Whatever else the
                // model put into its options, such as keys or access, reaches the client
                // unchanged.
                const FileTransferClient::Options base = clientOptions(QStringLiteral("files"));
                options.network = base.network;
                options.clock = base.clock;
                options.webBase = base.webBase;
                options.journalDirectory = base.journalDirectory;
                options.downloadRoot = base.downloadRoot;
                return FileTransferClient::create(std::move(options));
            }));
        FileTransfersModel& model = *models.back();
        FileTransfersLibrary binding;
        binding.deviceID = QStringLiteral("device-a");
        binding.deviceName = [] { return QStringLiteral("Desk"); };
        model.configure(binding);
        // configure() returns while the listing is still under way; searching the items before the
        // model is idle could miss the uploaded file.
        spinUntil([&model] { return !model.busy(); }, limit);
        const auto item =
            std::find_if(model.items().cbegin(), model.items().cend(),
                         [this](const TransferItem& listed) { return listed.record.id == fileID; });
        // GoogleTest's ASSERT macros need a function returning void, so the helpers that return a
        // string pair an EXPECT with an early return.
        EXPECT_NE(item, model.items().cend()) << model.message().toStdString();
        if (item == model.items().cend()) {
            return {};
        }
        model.share(*item);
        spinUntil([&model] { return !model.busy(); }, limit);
        FileTransfersViewServices services;
        services.copier = &copier();
        views.push_back(std::make_unique<FileTransfersView>(model, binding, services, nullptr));
        views.back()->copyLink();
        // The expected text has to match the clipboard character for character, so the link is
        // formatted fully encoded here, while the composer's link further down uses the default
        // formatting.
        return model.sharingURL() ? model.sharingURL()->toString(QUrl::FullyEncoded) : QString();
    }

    // The file cards with the program's copy wiring, refreshed from the service.
    FileCardBinding makeCards()
    {
        cards = std::make_unique<FileCards>(
            std::make_unique<FileCardCache>(files.filePath(QStringLiteral("cards")),
                                            VaultCrypto::randomKey()),
            [this](const FileCardBinding& binding) {
                FileTransferClient::Options options = clientOptions(QStringLiteral("cards"));
                // The key is dereferenced without a check, so a binding passed to these cards must
                // carry one; the binding made below takes it from the library's pairing.
                options.libraryKey = *binding.pairingKey;
                options.access = [](bool) -> Task<QString> { co_return QStringLiteral("uploader"); };
                return FileTransferClient::create(std::move(options));
            });
        FileCardWiring::copyThrough(*cards, copier());
        const FileCardBinding binding{owner, library->pairing.key, true};
        // The refresh has to finish before the cards are handed to a surface, because
        // shareFromCard looks for notes.txt in the list once and does not wait for it.
        runUntilDone(cards->refresh(binding), limit);
        return binding;
    }

    // A file card's "Copy sharing link" in the panel or in the library screen.
    QString shareFromCard(TrayFileCards& surface)
    {
        const QList<FileCardContent> listed = surface.cards();
        const auto card = std::find_if(listed.cbegin(), listed.cend(), [](const FileCardContent& file) {
            return file.name == QStringLiteral("notes.txt");
        });
        EXPECT_NE(card, listed.cend());
        if (card == listed.cend()) {
            return {};
        }
        // Sharing ends later than perform() returns. The count is taken first so that the wait
        // ends on the new copy; reading at once could return the text "before" that the test put
        // there.
        const quint64 before = pasteboard.changeCount();
        surface.perform(*card, FileCardAction::Share);
        spinUntil([this, before] { return pasteboard.changeCount() != before; }, limit);
        return pasteboard.text().value_or(QString());
    }

    QString copyFromPanelCard()
    {
        const FileCardBinding binding = makeCards();
        // The binding is captured by value, since the surface can ask for it after this method has
        // returned.
        panelCards = std::make_unique<PanelFileCards>(*cards, [binding] { return binding; });
        return shareFromCard(*panelCards);
    }

    QString copyFromLibraryCard()
    {
        const FileCardBinding binding = makeCards();
        libraryCards = std::make_unique<LibraryFileCards>(*cards, [binding] { return binding; });
        return shareFromCard(*libraryCards);
    }

    QString copyFromComposer()
    {
        CollectionComposer::Environment environment = composerEnvironment();
        environment.copier = &copier();
        composer = std::make_unique<CollectionComposer>(environment);
        // Ticking works on the offered entries, so opening, which lists the files, has to be
        // complete first. A file's entry id is "file:" followed by its record id.
        runUntilDone(composer->open().wait(), limit);
        composer->setTicked(QStringLiteral("file:") + fileID, true);
        createAndWait();
        EXPECT_TRUE(composer->link()) << composer->message().toStdString();
        if (!composer->link()) {
            return {};
        }
        composer->copyLink();
        return composer->link()->url.toString();
    }

    QString copyVaultItem()
    {
        // The item is planted as a Vault record under the pairing's key and can be read from the
        // Vault's list after unlocking. The copy then goes straight through the delegate, with no
        // view in between.
        library->plant({vaultItem(QStringLiteral("sk_live_0123456789abcdef"), library->pairing.key)});
        EXPECT_TRUE(library->unlock());
        EXPECT_EQ(library->store.parts().vault().clips().size(), 1);
        if (library->store.parts().vault().clips().isEmpty()) {
            return {};
        }
        delegate->copyItem(library->store.parts().vault().clips().first());
        return QStringLiteral("sk_live_0123456789abcdef");
    }

    QString copyRecoveryCode()
    {
        SettingsState::Environment environment;
        environment.store = &library->store.parts();
        environment.account = account.get();
        environment.preferences = services().preferences;
        environment.copier = &copier();
        settings = std::make_unique<SettingsState>(environment);
        settings->copyRecoveryCode();
        // The code is worked out from the pairing and not read back from the settings, so the
        // comparison with the clipboard is an independent one.
        return library->pairing.code();
    }

protected:
    QString fileID;
    MemoryWorkspace workspace;
    MemoryPaster paster;
    FakePanel panel;
    ManualSleep sleep;
    // Declared after the workspace, paster, panel and sleep it is given, so that it would also be
    // destroyed before them.
    std::unique_ptr<AppDelegate> delegate;
    ScriptedChooser chooser;
    TestStore filesStore;
    std::unique_ptr<LibraryOwner> filesOwner;
    // Held by pointer because the views keep references to the models, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<FileTransfersModel>> models;
    std::vector<std::unique_ptr<FileTransfersView>> views;
    std::unique_ptr<FileCards> cards;
    std::unique_ptr<PanelFileCards> panelCards;
    std::unique_ptr<LibraryFileCards> libraryCards;
    std::unique_ptr<SettingsState> settings;
};

TEST_F(CopySurfacesTest, SecretsAreConcealedAndOnlyVaultItemsAndCodesLeaveAfterTheExpiry)
{
    struct Surface {
        const char* name;
        // The copy methods are public for this table: a class derived from the fixture, as a
        // TEST_F body is, may not form a pointer to a protected member through the fixture's own
        // name.
        QString (CopySurfacesTest::*copy)();
        bool leavesAfterExpiry;
    };
    const Surface surfaces[] = {
        {"Files window", &CopySurfacesTest::copyFromFilesWindow, false},
        {"file card in the panel", &CopySurfacesTest::copyFromPanelCard, false},
        {"file card in the library screen", &CopySurfacesTest::copyFromLibraryCard, false},
        {"collection composer", &CopySurfacesTest::copyFromComposer, false},
        {"Vault item", &CopySurfacesTest::copyVaultItem, true},
        {"recovery code", &CopySurfacesTest::copyRecoveryCode, true},
    };
    for (const Surface& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        // Text from another program replaces the previous surface's copy and its markers, so each
        // round has to produce its own.
        pasteboard.copyTextFromOtherClient(QStringLiteral("before"));
        const QString expected = (this->*surface.copy)();
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(pasteboard.text(), expected);
        EXPECT_TRUE(pasteboard.hasMarker(PasteboardMarker::Concealed));
        EXPECT_EQ(pasteboard.data(pasteboard_type::passwordManagerHint), QByteArray("secret"));
        // However long the user waits: only the timed secrets are taken off again.
        sleep.release();
        // A link carries the key that opens what it points to in its fragment.
        EXPECT_EQ(QUrl(expected).hasFragment(), !surface.leavesAfterExpiry);
        if (surface.leavesAfterExpiry) {
            // No types at all means the clipboard was emptied; the earlier text "before" is not
            // put back.
            EXPECT_TRUE(pasteboard.types().isEmpty());
        } else {
            EXPECT_EQ(pasteboard.text(), expected);
        }
    }
}

} // namespace
} // namespace quorvel
