#pragma once

// The composer's fixture: a signed-in account of a paired library, the fake transfer service that knows
// the account's tokens, files uploaded under the library's key, and a composer over them.

#include "account/AccountTestSupport.h"
#include "collections/CollectionComposer.h"
#include "fakes/FakeTransferService.h"
#include "platform/Base64.h"
#include "platform/MemoryPasteboard.h"
#include "store/ClipCopier.h"
#include "store/VaultPartsTestSupport.h"
#include "transfers/FileTransferClient.h"

#include <QFile>
#include <QTemporaryDir>

namespace quorvel {

inline const QString ann = QStringLiteral("ann@example.com");
inline const QString password = QStringLiteral("correct horse battery");
inline const QString collectionsPath = QStringLiteral("/api/transfers/collections");
inline const QString listingPath = QStringLiteral("/api/transfers");
inline constexpr auto limit = std::chrono::seconds(60);

// Text items created one second apart, the first one newest.
inline QList<Clip> numberedItems(int count)
{
    QList<Clip> items;
    for (int i = 0; i < count; ++i) {
        Clip item = Clip::make(QStringLiteral("item %1").arg(i), QStringLiteral("Tests"));
        item.created = 1'700'000'000.0 - i;
        item.modified = item.created;
        items.append(item);
    }
    return items;
}

inline QStringList idsOf(const QList<CollectionEntry>& entries)
{
    QStringList ids;
    for (const CollectionEntry& entry : entries) {
        ids.append(entry.id);
    }
    return ids;
}

inline QString clipID(const Clip& item)
{
    return QStringLiteral("clip:") + item.id;
}

// The signed-in account of a paired library, the fake transfer service that knows the account's tokens, and a
// composer over them.
class ComposerTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        transfers.start();
        account = makeAccount();
        signUp(*account, ann, password, gateway);
        owner = account->identity()->id;
        transfers.grantToken(QStringLiteral("uploader"), owner);
        // Edits of the library may start a sync: it goes to the fake service and fails there.
        library = std::make_unique<VaultStore>(true, fakeRelayTransport(transfers));
    }

    void TearDown() override
    {
        composer.reset();
        transfers.stop();
        AccountTest::TearDown();
    }

    // Puts `records` into the library and reopens it, so that the store publishes them.
    void plant(const QList<Clip>& records)
    {
        library->plant(records);
        library->reopen(fakeRelayTransport(transfers));
    }

    // A file of the account, uploaded under the library's key; returns its transfer id.
    QString uploadFile(const QString& name, const QByteArray& bytes)
    {
        FileTransferClient::Options options;
        options.libraryKey = library->pairing.key;
        options.access = [](bool) -> Task<QString> { co_return QStringLiteral("uploader"); };
        options.network = manager.get();
        options.clock = clock;
        options.webBase = transfers.baseUrl();
        options.journalDirectory = files.filePath(QStringLiteral("journals"));
        auto client = FileTransferClient::create(std::move(options));
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        auto progress = [](double) -> Task<void> { co_return; };
        return runUntilDone(client->upload(path, {}, progress), limit);
    }

    CollectionComposer::Environment composerEnvironment()
    {
        CollectionComposer::Environment environment;
        environment.library = &library->store.parts().library();
        environment.account = account.get();
        environment.copier = &copier;
        TransferSetup setup;
        setup.service.webBase = transfers.baseUrl();
        setup.network = manager.get();
        setup.clock = clock;
        environment.makeClient = setup.factory();
        return environment;
    }

    CollectionComposer& openComposer(QSet<QString> initialIDs = {})
    {
        composer = std::make_unique<CollectionComposer>(composerEnvironment(), std::move(initialIDs));
        runUntilDone(composer->open().wait(), limit);
        return *composer;
    }

    // Presses the create button and waits for its task.
    void createAndWait()
    {
        composer->create();
        ASSERT_TRUE(composer->work());
        runUntilDone(composer->work()->wait(), limit);
    }

    // The published document, opened with the key the link carries.
    CollectionPayload publishedPayload(const CollectionLink& link)
    {
        const FakeCollection stored = *transfers.collection(link.id);
        const QString urlKey = link.url.fragment().section(u'.', 1);
        const QString key =
            encodeBase64(QByteArray::fromBase64(urlKey.toLatin1(), QByteArray::Base64UrlEncoding));
        const QByteArray plain = VaultCrypto::open(stored.body.value(QStringLiteral("metadata")).toString(),
                                                   key, QStringLiteral("collection-meta:") + link.id);
        return decodeRecord<CollectionPayload>(plain);
    }

    FakeTransferService transfers{&service};
    std::shared_ptr<FakeStoreGateway> gateway = std::make_shared<FakeStoreGateway>();
    std::unique_ptr<UserAccount> account;
    QString owner;
    std::unique_ptr<VaultStore> library;
    MemoryPasteboard pasteboard;
    ClipCopier copier{pasteboard, [](std::chrono::milliseconds) -> Task<void> { co_return; },
                      [] { return std::chrono::milliseconds(0); }};
    QTemporaryDir files;
    std::unique_ptr<CollectionComposer> composer;
};

} // namespace quorvel
