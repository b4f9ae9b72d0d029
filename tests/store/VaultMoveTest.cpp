// Moving items into and out of the Vault, and the readable form of an item.

#include "VaultTestSupport.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Looks in the library snapshot rather than in the lists the store shows, so a test sees a Vault
// item in its sealed form. It returns a copy, which later moves don't change. An id that isn't in
// the library gives nullopt, so the tests that dereference the result directly pass only ids they
// have planted.
std::optional<Clip> storedRecord(const VaultStore& vault, const QString& id)
{
    for (const Clip& record : vault.library().clips) {
        if (record.id == id) {
            return record;
        }
    }
    return std::nullopt;
}

// A category is an ordinary record told apart by its record type, with its name kept as the text.
// Items point to it by its id.
Clip categoryRecord(const QString& name)
{
    Clip category = Clip::make(name, QStringLiteral("Quorvel"));
    category.recordType() = QStringLiteral("category");
    category.pinned = true;
    return category;
}

TEST(VaultMove, MovingInSealsTheStoredItemUnderItsId)
{
    VaultStore vault;
    const Clip category = categoryRecord(QStringLiteral("Work"));
    Clip item = Clip::make(QStringLiteral("api token"), QStringLiteral("Terminal"));
    item.categoryID() = category.id;
    item.title() = QStringLiteral("Deploy key");
    // Old, equal times let the checks below tell a kept creation time (still 1000) from a renewed
    // modification time (above 1000).
    item.created = 1000;
    item.modified = 1000;
    // Planting appends to the snapshot without queuing a change, so the pending count at the end
    // of the test comes from the moves alone.
    vault.plant({category, item});

    Clip stale = item; // the caller's copy does not matter, only its id
    stale.text = QStringLiteral("something else");
    // While the Vault is locked the move is refused, and the stored record must stay equal to the
    // original in every compared field.
    EXPECT_FALSE(runUntilDone(vault.store->edits().moveToVault(stale)));
    EXPECT_EQ(vault.store->error(), QStringLiteral("Unlock Vault before moving an item."));
    EXPECT_EQ(storedRecord(vault, item.id), item);

    ASSERT_TRUE(vault.unlock());
    EXPECT_TRUE(runUntilDone(vault.store->edits().moveToVault(stale)));
    const Clip sealed = *storedRecord(vault, item.id);
    EXPECT_TRUE(sealed.isVault());
    EXPECT_TRUE(sealed.vaultBlob() && sealed.vaultKey());
    EXPECT_TRUE(sealed.text.isEmpty());
    EXPECT_EQ(sealed.created, 1000);
    // The category is still in the library, but the history list leaves category records out, so
    // it is empty once the item has moved.
    EXPECT_TRUE(vault.store->clips().isEmpty());
    ASSERT_EQ(vault.store->vaultClips().size(), 1);
    const Clip opened = vault.store->vaultClips().first();
    EXPECT_EQ(opened.id, item.id);
    EXPECT_EQ(opened.text, QStringLiteral("api token"));
    EXPECT_EQ(opened.title(), QStringLiteral("Deploy key"));
    // The move drops the category the item had and pins it, although the test never set the pin.
    EXPECT_FALSE(opened.categoryID().has_value());
    EXPECT_TRUE(opened.pinned);
    EXPECT_GT(opened.modified, 1000);
    // The move goes to the relay as an ordinary replacement of the record.
    ASSERT_EQ(vault.library().pending.size(), 1);
    // One entry also shows that the refused first attempt queued nothing.
    EXPECT_EQ(vault.library().pending.first().id, item.id);
}

TEST(VaultMove, MovingInRefusesWhatIsNoLiveHistoryItem)
{
    VaultStore vault;
    Clip tombstone = textItem(QStringLiteral("gone"));
    tombstone.deleted = true;
    Clip device = textItem(QStringLiteral("laptop"));
    device.recordType() = QStringLiteral("device");
    const QList<Clip> records = {vaultItem(QStringLiteral("secret"), vault.pairing.key),
                                 categoryRecord(QStringLiteral("Work")), device, tombstone};
    vault.plant(records);
    // With the Vault open, each refusal below is due to the record itself and not to the lock.
    ASSERT_TRUE(vault.unlock());
    // A copy by value: library() returns a reference to the live snapshot, which would compare
    // equal to itself.
    const Snapshot before = vault.library();
    for (const Clip& record : records) {
        EXPECT_FALSE(runUntilDone(vault.store->edits().moveToVault(record))) << record.text.toStdString();
    }
    // This item is well formed, but its id isn't in the library.
    EXPECT_FALSE(runUntilDone(vault.store->edits().moveToVault(textItem(QStringLiteral("never stored")))));
    EXPECT_EQ(vault.library().clips, before.clips);
    EXPECT_TRUE(vault.library().pending.isEmpty());
}

TEST(VaultMove, MovingOutReturnsThePinnedItemToHistoryOrACategory)
{
    VaultStore vault;
    const Clip category = categoryRecord(QStringLiteral("Work"));
    const Clip first = vaultItem(QStringLiteral("first"), vault.pairing.key);
    const Clip second = vaultItem(QStringLiteral("second"), vault.pairing.key);
    vault.plant({category, first, second});

    EXPECT_FALSE(runUntilDone(vault.store->edits().moveOutOfVault(first, std::nullopt)));
    EXPECT_EQ(vault.store->error(), QStringLiteral("Unlock Vault before moving an item out."));

    ASSERT_TRUE(vault.unlock());
    const Snapshot before = vault.library();
    // A fresh id matches no category. The refusal must come before anything is changed, leaving
    // the item sealed in the Vault.
    EXPECT_FALSE(runUntilDone(vault.store->edits().moveOutOfVault(first, newRecordId())));
    EXPECT_EQ(vault.store->error(), QStringLiteral("This category no longer exists."));
    EXPECT_EQ(vault.library().clips, before.clips);

    EXPECT_TRUE(runUntilDone(vault.store->edits().moveOutOfVault(first, std::nullopt)));
    EXPECT_TRUE(runUntilDone(vault.store->edits().moveOutOfVault(second, category.id)));
    EXPECT_TRUE(vault.store->vaultClips().isEmpty());
    const Clip plainFirst = *storedRecord(vault, first.id);
    const Clip plainSecond = *storedRecord(vault, second.id);
    for (const Clip& plain : {plainFirst, plainSecond}) {
        // Back in history the item has neither record type nor sealed blob, but it keeps its pin.
        EXPECT_FALSE(plain.recordType().has_value());
        EXPECT_FALSE(plain.vaultBlob().has_value());
        EXPECT_TRUE(plain.pinned);
    }
    EXPECT_EQ(plainFirst.text, QStringLiteral("first"));
    EXPECT_FALSE(plainFirst.categoryID().has_value());
    EXPECT_EQ(plainSecond.categoryID(), category.id);
    EXPECT_EQ(vault.store->clips().size(), 2);
    // The caller's copy is still the sealed one, so the refusal depends on the stored record,
    // which is plain by now.
    EXPECT_FALSE(
        runUntilDone(vault.store->edits().moveOutOfVault(first, std::nullopt))); // no longer in the Vault
}

TEST(VaultMove, ReadableClip)
{
    VaultStore vault;
    Clip image = textItem(QStringLiteral("Copied image"));
    image.image() = QStringLiteral("iVBORw0KGgo=");
    Clip deleted = textItem(QStringLiteral("deleted"));
    deleted.deleted = true;
    const Clip secret = vaultItem(QStringLiteral("secret"), vault.pairing.key);
    vault.plant({image, deleted, secret});

    // A plain item comes back unchanged, image included, even with the Vault locked.
    EXPECT_EQ(vault.store->readableClip(image), image);
    EXPECT_EQ(vault.store->readableClip(deleted), std::nullopt);
    EXPECT_EQ(vault.store->readableClip(secret), std::nullopt); // locked
    ASSERT_TRUE(vault.unlock());
    const std::optional<Clip> opened = vault.store->readableClip(secret);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->text, QStringLiteral("secret"));
    EXPECT_FALSE(opened->vaultBlob().has_value());
    // Locking again must also end access to an item that was opened before, so nothing readable
    // may be served from the earlier call.
    vault.store->lockVault();
    EXPECT_EQ(vault.store->readableClip(secret), std::nullopt);
}

} // namespace
} // namespace quorvel
