/*
 * Drives the model behind the Files window against a fake transfer service: listing, upload,
 * download, sending, sharing, preview and deletion. An action starts work that runs on the event
 * loop, so the tests start it, wait until the model is idle, and then compare its message and
 * items with what the service has stored. A gate can hold a file dialog open, and a delayed answer
 * can hold a request, so that closing or cancelling happens in the middle of an operation. The
 * model has to be configured with a paired library before its actions do anything, and closing it
 * undoes that.
 */
#include "FilesTestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class FileTransfersModelTest : public FilesTest {};

TEST_F(FileTransfersModelTest, ListsTheAccountsFilesAndUploadsWithProgress)
{
    FileTransfersModel& model = configuredModel();
    EXPECT_EQ(model.message(), QStringLiteral("No files yet. Upload one to send it to another device."));
    EXPECT_TRUE(model.items().isEmpty());

    QList<double> progress;
    QStringList messages;
    QObject::connect(&model, &FileTransfersModel::progressChanged,
                     [&] { progress.append(model.progress()); });
    QObject::connect(&model, &FileTransfersModel::messageChanged, [&] { messages.append(model.message()); });
    // Five mebibytes is enough for the upload to report progress more than once, which the checks
    // on order and count below need.
    const QString path = writeFile(QStringLiteral("big.bin"), QByteArray(5 * 1024 * 1024, 'q'));
    model.upload(path);
    EXPECT_TRUE(model.busy());
    waitIdle(model);
    // The whole sequence is compared, so an extra message between the start and the end of the
    // upload would fail here too.
    EXPECT_EQ(
        messages,
        (QStringList{QStringLiteral("Uploading big.bin…"),
                     QStringLiteral("Uploaded. Download on another device or create a sharing link.")}));
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items().first().name, QStringLiteral("big.bin"));
    ASSERT_FALSE(progress.isEmpty());
    // Progress may repeat a value but never goes back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.size(), 1); // one report per chunk at least
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);

    model.refresh();
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Files are up to date."));
}

TEST_F(FileTransfersModelTest, DownloadSavesWhereTheUserChoseOrCancelsAndLeavesNoDecryptedCopy)
{
    FileTransfersModel& model = configuredModel();
    const TransferItem item = uploaded(model, QStringLiteral("report.txt"));
    struct Case {
        std::optional<QString> destination;
        QString message;
    };
    // The target already holds other text, so the saving case also shows that an existing file is
    // replaced.
    const QString target = writeFile(QStringLiteral("saved.txt"), QByteArrayLiteral("older content"));
    // The saving case runs first. The cancelled one follows with the saved file in place, and the
    // check after the loop shows that it left the content alone.
    for (const Case& c : {Case{target, QStringLiteral("Saved to saved.txt.")},
                          Case{std::nullopt, QStringLiteral("Download cancelled.")}}) {
        chooser.saveAnswer = c.destination;
        transfers.clearRequests();
        model.download(item);
        waitIdle(model);
        EXPECT_EQ(model.message(), c.message);
        EXPECT_EQ(chooser.proposed.last(), QStringLiteral("report.txt"));
        // A download decrypts into a folder of its own below downloads(), so a leftover copy would
        // show up here as a directory.
        EXPECT_TRUE(downloads().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
            << downloads().entryList().join(u',').toStdString();
        // The service learns of the download in both cases; "saved" only after a save.
        const std::optional<FakeTransfer> stored = transfers.transfer(item.id());
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->states.count(QStringLiteral("device-a")), 1u);
    }
    EXPECT_EQ(contents(target), QByteArrayLiteral("some notes"));
}

TEST_F(FileTransfersModelTest, ClosingWhileTheSaveDialogIsOpenLeavesNoDecryptedCopy)
{
    FileTransfersModel& model = configuredModel();
    const TransferItem item = uploaded(model, QStringLiteral("report.txt"));
    chooser.gate = std::make_shared<Gate>();
    chooser.saveAnswer = folder.filePath(QStringLiteral("never.txt"));
    model.download(item);
    spinUntil([&] { return chooser.gate->arrivals == 1; }, limit);
    // The file is already decrypted while the dialog waits for an answer. Without this check the
    // later one for an empty folder could pass although nothing had ever been written.
    ASSERT_EQ(downloads().entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // The gate is still shut at this point, so the model has to become idle and clean up without
    // an answer from the dialog.
    model.close();
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Transfer cancelled."));
    EXPECT_TRUE(downloads().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(*chooser.saveAnswer));
}

TEST_F(FileTransfersModelTest, SendsAFileToASecondDeviceWhoseInboxThenHoldsIt)
{
    FileTransfersModel& desk = configuredModel();
    // A second model on the same service under another device id, so what one sends can be seen by
    // the other.
    FileTransfersModel& laptop = configuredModel(QStringLiteral("device-b"), QStringLiteral("Laptop"));
    const TransferItem item = uploaded(desk);

    const QList<TransferDevice> devices = runUntilDone(desk.destinations(), limit);
    // Two devices exist but one destination is offered: the sending device leaves itself out.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.first().name, QStringLiteral("Laptop"));
    desk.send(item, devices.first());
    waitIdle(desk);
    EXPECT_EQ(desk.message(), QStringLiteral("Sent to Laptop. Open Quorvel there and choose Receive."));

    // The laptop reads its list from the service, so it has to refresh before the sent file can
    // appear.
    laptop.refresh();
    waitIdle(laptop);
    ASSERT_EQ(laptop.items().size(), 1);
    EXPECT_EQ(laptop.items().first().incomingFrom, QStringLiteral("Desk"));
}

TEST_F(FileTransfersModelTest, SharingRetentionRevocationAndDeletion)
{
    FileTransfersModel& model = configuredModel();
    const TransferItem item = uploaded(model);
    const TransferItem other = uploaded(model, QStringLiteral("other.txt"));

    model.share(item);
    waitIdle(model);
    ASSERT_TRUE(model.sharingURL());
    // The link is built on the service's own base address, with what follows "/share/" placed in
    // the fragment after "#".
    EXPECT_TRUE(model.sharingURL()->toString().startsWith(transfers.baseUrl() + QStringLiteral("/share/#")));
    EXPECT_EQ(transfers.transfer(item.id())->row.value(QStringLiteral("shared")).toInteger(), 1);

    model.setKept(item);
    waitIdle(model);
    EXPECT_EQ(model.message(),
              QStringLiteral(
                  "Kept until you delete it. Uses your account storage. Sharing-link expiry is unchanged."));
    EXPECT_TRUE(transfers.transfer(item.id())->row.value(QStringLiteral("kept")).toInteger() == 1);

    // Revoking another item still hides the link that is shown.
    model.revoke(other);
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Link revoked. Downloaded copies cannot be recalled."));
    EXPECT_FALSE(model.sharingURL());

    // The revocation above hid the link, so the item is shared again to give the deletion a
    // visible link to clear.
    model.share(item);
    waitIdle(model);
    model.deleteTransfer(item);
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Transfer deleted and sharing link revoked."));
    EXPECT_FALSE(model.sharingURL());
    EXPECT_FALSE(transfers.transfer(item.id()));
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items().first().id(), other.id());
}

TEST_F(FileTransfersModelTest, AnActionAskedForDuringARefreshRunsAfterItAndAnotherActionIsIgnored)
{
    FileTransfersModel& model = configuredModel();
    model.refresh();
    // The refresh counts as busy as soon as refresh() returns, so the upload below is certain to
    // arrive while it runs.
    ASSERT_TRUE(model.busy());
    EXPECT_TRUE(model.acceptsAction());
    model.upload(writeFile(QStringLiteral("queued.txt"), QByteArrayLiteral("wait for the refresh")));
    EXPECT_FALSE(model.acceptsAction()); // one action waits already
    model.upload(writeFile(QStringLiteral("second.txt"), QByteArrayLiteral("ignored")));
    waitIdle(model);
    EXPECT_EQ(model.message(),
              QStringLiteral("Uploaded. Download on another device or create a sharing link."));
    // A single item shows both rules: the waiting upload ran after the refresh, and the second one
    // was dropped instead of being queued behind it.
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items().first().name, QStringLiteral("queued.txt"));

    // During an action, a further action is ignored.
    const TransferItem item = model.items().first();
    // No refresh is running now, so this action starts at once and takes the only place. The
    // deletion asked for next is dropped, and the service still has the transfer afterwards.
    model.index(item);
    EXPECT_FALSE(model.acceptsAction());
    model.deleteTransfer(item);
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Content index updated."));
    EXPECT_TRUE(transfers.transfer(item.id()));

    // Cancel during a refresh also forgets the action that waited for it.
    model.refresh();
    // The deletion waits for the refresh, so cancelling has to clear it as well. Otherwise it
    // would run once the refresh ended and the transfer would be gone.
    model.deleteTransfer(item);
    model.cancel();
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Transfer cancelled."));
    EXPECT_TRUE(transfers.transfer(item.id()));
}

TEST_F(FileTransfersModelTest, ThePeriodicRefreshWaitsWhileTheUploadDialogIsOpen)
{
    FileTransfersModel& model = configuredModel();
    chooser.gate = std::make_shared<Gate>();
    chooser.uploadAnswer = writeFile(QStringLiteral("chosen.txt"), QByteArrayLiteral("picked in a dialog"));
    model.chooseAndUpload();
    spinUntil([&] { return chooser.gate->arrivals == 1; }, limit);
    EXPECT_TRUE(model.dialogOpen());

    transfers.clearRequests();
    model.periodicRefresh();
    // An open dialog does not make the model busy, so a periodic refresh has to look at the dialog
    // itself to know that it must hold back.
    EXPECT_FALSE(model.busy());
    chooser.gate->open();
    // The model is still idle just after the gate opens. Waiting for idle straight away could
    // return before the upload has begun.
    spinUntil([&] { return model.busy(); }, limit);
    waitIdle(model);
    EXPECT_EQ(model.message(),
              QStringLiteral("Uploaded. Download on another device or create a sharing link."));
    EXPECT_EQ(model.items().size(), 1);
    EXPECT_FALSE(model.dialogOpen());
}

TEST_F(FileTransfersModelTest, WithoutAUsablePairingNothingRunsAndAReplacedLibraryIsReported)
{
    struct Case {
        const char* name;
        std::optional<QString> endpoint; // absent: no pairing at all
    };
    for (const Case& c : {Case{"no pairing", std::nullopt},
                          Case{"self-hosted relay", QStringLiteral("https://relay.example")}}) {
        SCOPED_TRACE(c.name);
        std::optional<Pairing> paired = pairing;
        // A pairing with another endpoint gets the same answer as no pairing at all: a request to
        // sign in, and no work started.
        if (c.endpoint) {
            paired->endpoint = *c.endpoint;
        } else {
            paired.reset();
        }
        ownerPairedAs(paired);
        FileTransfersModel& model = makeModel(QString::fromLatin1(c.name));
        model.configure(library());
        EXPECT_EQ(model.message(), QStringLiteral("Sign in through Settings to transfer files."));
        model.upload(writeFile(QStringLiteral("x.txt"), QByteArrayLiteral("x")));
        EXPECT_FALSE(model.busy());
        // The model is passed as a parameter because a coroutine copies its parameters into its
        // own frame, while a capture would stay in the lambda object. An empty result means that
        // nothing was thrown, and the comparison then fails.
        EXPECT_EQ(runUntilDone(
                      [](FileTransfersModel* m) -> Task<QString> {
                          try {
                              co_await m->destinations();
                          } catch (const std::exception& failure) {
                              co_return errorSentence(failure);
                          }
                          co_return QString();
                      }(&model),
                      limit),
                  QStringLiteral("Sign in to send files"));
    }

    // The loop above left the owner paired with a foreign endpoint, so the usable pairing is put
    // back before a model is configured.
    ownerPairedAs(pairing);
    FileTransfersModel& model = configuredModel();
    uploaded(model);
    Pairing another = *pairing;
    // Only the key differs, which is enough for the model to treat the library as a different one.
    another.key = VaultCrypto::randomKey();
    ClipboardStoreTestAccess::setPairing(libraryStore(), another);
    model.refresh();
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("The library changed. Reopen Files."));
    // The refused refresh keeps the rows that were listed before it.
    EXPECT_EQ(model.items().size(), 1);
}

TEST_F(FileTransfersModelTest, CancellingAnUploadReportsItAndCloseForgetsTheClient)
{
    FileTransfersModel& model = configuredModel();
    // The service holds the creation back; the user cancels while it is on its way.
    transfers.clearRequests();
    transfers.failNext(QStringLiteral("/api/transfers"), FakeFault::delayed(2s));
    model.upload(writeFile(QStringLiteral("slow.txt"), QByteArrayLiteral("slow")));
    // Cancelling only after the service has counted the call makes sure that the request is under
    // way and not merely planned.
    spinUntil([&] { return transfers.callCount(QStringLiteral("/api/transfers")) == 1; }, limit);
    model.cancel();
    waitIdle(model);
    EXPECT_EQ(model.message(), QStringLiteral("Transfer cancelled."));

    // An upload after the cancelled one shows that the model can still be used, and gives close()
    // a row to clear.
    uploaded(model);
    model.close();
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_FALSE(model.configured());
    // With its configuration gone the model ignores a refresh, so it does not even become busy.
    model.refresh();
    EXPECT_FALSE(model.busy());
}

TEST_F(FileTransfersModelTest, APreviewKeepsItsDecryptedCopyOnlyWhileItIsShown)
{
    FileTransfersModel& model = configuredModel();
    // The extension is in capitals on purpose: whether a format can be previewed must not depend
    // on letter case.
    const TransferItem text = uploaded(model, QStringLiteral("SHOWN.TXT"));
    const TransferItem binary = uploaded(model, QStringLiteral("archive.bin"));

    transfers.clearRequests();
    model.preview(binary);
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.message(),
              QStringLiteral("Preview unavailable for this format. Save it to open in an appropriate app."));
    // The format is judged from the item alone, so a refused preview costs no download.
    EXPECT_TRUE(transfers.requests().isEmpty());

    // Closing the window comes second because it also drops the configuration, after which another
    // preview could not be fetched.
    for (const bool byClosingTheWindow : {false, true}) {
        model.preview(text);
        waitIdle(model);
        ASSERT_TRUE(model.previewing());
        // The path is copied because previewing() is empty once the preview closes, and the path
        // is still needed to look for the file.
        const QString shown = *model.previewing();
        EXPECT_EQ(contents(shown), QByteArrayLiteral("some notes"));
        if (byClosingTheWindow) {
            model.close();
        } else {
            model.closePreview();
        }
        EXPECT_FALSE(model.previewing());
        EXPECT_FALSE(QFileInfo::exists(shown));
        // The folder made for the copy has to go along with the file.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(shown).path()));
    }
}

TEST_F(FileTransfersModelTest, TransfersThatCannotBeOpenedAreCountedAndDeletable)
{
    FileTransfersModel& model = configuredModel();
    const TransferItem kept = uploaded(model, QStringLiteral("kept.txt"));
    const TransferItem damaged = uploaded(model, QStringLiteral("damaged.txt"));
    EXPECT_TRUE(model.unreadable().isEmpty());
    EXPECT_EQ(model.unreadableNotice(), QString());
    // The row no longer agrees with its sealed metadata: it cannot be opened.
    transfers.editRow(damaged.id(), {{QStringLiteral("size"), damaged.record.size + 1}});

    model.refresh();
    waitIdle(model);
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items().first().id(), kept.id());
    // The id stays known although the item cannot be shown, and that id is all the deletion below
    // needs.
    EXPECT_EQ(model.unreadable(), QList<QString>{damaged.id()});
    EXPECT_EQ(model.unreadableNotice(), QStringLiteral("1 transfer could not be opened. You can delete it."));

    model.deleteUnreadable();
    waitIdle(model);
    EXPECT_FALSE(transfers.transfer(damaged.id()));
    // Deleting what cannot be opened must leave the readable transfer on the service.
    EXPECT_TRUE(transfers.transfer(kept.id()));
    EXPECT_TRUE(model.unreadable().isEmpty());
    EXPECT_EQ(model.message(), QStringLiteral("Deleted the transfer that could not be opened."));
    ASSERT_EQ(model.items().size(), 1);
}

} // namespace
} // namespace quorvel
