// Item and category edits: what each writes and every refusal sentence.

#include "IntakeTestSupport.h"
#include "platform/FileOperations.h"
#include "support/ProgramLog.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace quorvel {
namespace {

class Edits : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        clock = stepping;
        open();
    }

    Clip item(const QString& text)
    {
        EXPECT_TRUE(addText(text));
        return store->clips().first();
    }

    Clip category(const QString& name, bool keepForever = false)
    {
        const std::optional<Clip> created = runUntilDone(store->edits().createCategory(name, keepForever));
        EXPECT_TRUE(created);
        return created.value_or(Clip());
    }

    // Lets the clock move on, so that a rewrite's modified time differs from the one before.
    void tick() { stepping->advance(std::chrono::milliseconds(2)); }

    std::shared_ptr<SteppingClock> stepping = std::make_shared<SteppingClock>();
};

TEST_F(Edits, AssignSetsOrClearsTheCategory)
{
    const Clip work = category(QStringLiteral("Work"));
    const Clip note = item(QStringLiteral("note"));
    ASSERT_TRUE(runUntilDone(store->edits().assign(note, work.id)));
    EXPECT_EQ(stored(note.id)->categoryID(), work.id);
    EXPECT_FALSE(stored(note.id)->pinned); // a category keeps the pin as it was

    ASSERT_TRUE(runUntilDone(store->edits().assign(note, std::nullopt)));
    EXPECT_FALSE(stored(note.id)->categoryID());
    EXPECT_TRUE(stored(note.id)->pinned); // out of its category means "Useful"

    EXPECT_FALSE(runUntilDone(store->edits().assign(note, QStringLiteral("deleted-elsewhere"))));
    EXPECT_EQ(store->error(), QStringLiteral("This category no longer exists."));
}

TEST_F(Edits, PinAndAssignWorkOnTheStoredRecordNotTheCallersCopy)
{
    const Clip work = category(QStringLiteral("Work"));
    const Clip stale = item(QStringLiteral("note"));
    ASSERT_TRUE(runUntilDone(store->edits().rename(stale, QStringLiteral("Title"))));

    ASSERT_TRUE(runUntilDone(store->edits().pin(stale))); // the caller's copy has no title
    EXPECT_EQ(stored(stale.id)->title(), QStringLiteral("Title"));
    EXPECT_TRUE(stored(stale.id)->pinned);

    ASSERT_TRUE(runUntilDone(store->edits().pin(stale))); // toggles what is stored, not the copy's false
    EXPECT_FALSE(stored(stale.id)->pinned);

    ASSERT_TRUE(runUntilDone(store->edits().assign(stale, work.id)));
    EXPECT_EQ(stored(stale.id)->title(), QStringLiteral("Title"));

    ASSERT_TRUE(runUntilDone(store->edits().remove(stale)));
    store->setError(std::nullopt);
    EXPECT_FALSE(runUntilDone(store->edits().pin(stale))); // a deleted item is not brought back
    EXPECT_EQ(store->error(), QStringLiteral("This item no longer exists."));
    EXPECT_FALSE(runUntilDone(store->edits().assign(stale, std::nullopt)));
    EXPECT_TRUE(stored(stale.id)->deleted);
}

TEST_F(Edits, RenameTrimsAndLimitsTheTitle)
{
    const Clip note = item(QStringLiteral("note"));
    // 120 characters in 123 code units: an accent joins its letter, an emoji after a Devanagari letter does
    // not.
    const QString limit = QString(117, u'a') + QStringLiteral("e\u0301\u0915\U0001F600");
    ASSERT_TRUE(
        runUntilDone(store->edits().rename(note, QStringLiteral("  ") + limit + QStringLiteral("\n"))));
    EXPECT_EQ(stored(note.id)->title(), limit);

    EXPECT_FALSE(runUntilDone(store->edits().rename(note, limit + QStringLiteral("b"))));
    EXPECT_EQ(store->error(), QStringLiteral("Keep the title within 120 characters."));
    EXPECT_EQ(stored(note.id)->title(), limit);

    ASSERT_TRUE(runUntilDone(store->edits().rename(note, QStringLiteral(" \t "))));
    EXPECT_FALSE(stored(note.id)->title());

    Clip unknown = note;
    unknown.id = newRecordId();
    EXPECT_FALSE(runUntilDone(store->edits().rename(unknown, QStringLiteral("x"))));
    EXPECT_EQ(store->error(), QStringLiteral("This item no longer exists."));
}

TEST_F(Edits, CreateCategoryRefusesBadAndTakenNames)
{
    const Clip work = category(QStringLiteral("  Work \n"), true);
    EXPECT_EQ(work.text, QStringLiteral("Work"));
    EXPECT_EQ(work.keepForever, true);
    EXPECT_EQ(work.source, QStringLiteral("Quorvel"));
    EXPECT_EQ(work.recordType(), QStringLiteral("category"));
    EXPECT_TRUE(work.pinned);
    EXPECT_EQ(store->categories(), ClipList{work});

    const QString badLength = QStringLiteral("Choose a category name between 1 and 64 characters.");
    const QString taken = QStringLiteral("A category with that name already exists.");
    const struct {
        QString name;
        QString error;
    } refusals[] = {
        {QStringLiteral("   "), badLength},   {QString(65, u'x'), badLength},
        {QStringLiteral("clipboard"), taken}, {QStringLiteral("USEFUL"), taken},
        {QStringLiteral(" vAuLt "), taken},   {QStringLiteral("WORK"), taken},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name.toStdString());
        EXPECT_FALSE(runUntilDone(store->edits().createCategory(refusal.name, false)));
        EXPECT_EQ(store->error(), refusal.error);
    }
    EXPECT_TRUE(runUntilDone(store->edits().createCategory(QString(64, u'x'), false)));
    EXPECT_EQ(store->categories().size(), 2);
}

TEST_F(Edits, CategoryRetentionChangesTheStoredCategoryOnly)
{
    const Clip work = category(QStringLiteral("Work"));
    ASSERT_TRUE(runUntilDone(store->edits().setCategoryRetention(work, true)));
    EXPECT_EQ(stored(work.id)->keepForever, true);
    ASSERT_TRUE(runUntilDone(store->edits().setCategoryRetention(work, false)));
    EXPECT_EQ(stored(work.id)->keepForever, false);

    Clip gone = work;
    gone.id = newRecordId();
    store->setError(QStringLiteral("earlier"));
    EXPECT_FALSE(runUntilDone(store->edits().setCategoryRetention(gone, true)));
    EXPECT_EQ(store->error(), QStringLiteral("earlier"));
}

TEST_F(Edits, RemoveKeepsTheRecordsIdentityAndEmptiesItsContent)
{
    const Clip work = category(QStringLiteral("Work"));
    Clip note = item(QStringLiteral("secret note"));
    ASSERT_TRUE(runUntilDone(store->edits().rename(note, QStringLiteral("Title"))));
    ASSERT_TRUE(runUntilDone(store->edits().assign(note, work.id)));
    note = *stored(note.id);
    tick();
    ASSERT_TRUE(runUntilDone(store->edits().remove(note)));

    const Clip deletion = *stored(note.id);
    EXPECT_TRUE(deletion.deleted);
    EXPECT_TRUE(deletion.text.isEmpty());
    EXPECT_FALSE(deletion.title() || deletion.image() || deletion.indexedText());
    EXPECT_EQ(deletion.created, note.created);
    EXPECT_EQ(deletion.categoryID(), work.id);
    EXPECT_EQ(deletion.pinned, note.pinned);
    EXPECT_GT(deletion.modified, note.modified);
    EXPECT_TRUE(store->clips().isEmpty());
}

// A refused edit is one line of the log, under the store's category: its failure where it was caught, with
// its cause, or the sentence it shows, never both.
TEST_F(Edits, ARefusalIsLoggedOnce)
{
    const Clip kept = item(QStringLiteral("kept"));
    Clip sealed = textItem(QStringLiteral("sealed"));
    sealed.recordType() = QStringLiteral("vault");
    library().clips.append(sealed);
    ClipboardStoreTestAccess::save(*store);
    struct Case {
        const char* name;
        std::function<void()> refuse;
        QString line; // how the one warning begins
    };
    const QList<Case> cases = {
        {"the write fails",
         [&] {
             FileOperations::planFault(FileOperations::Fault{FileOperations::Kind::Write, 1, EIO});
             runUntilDone(store->edits().rename(kept, QStringLiteral("title")));
             FileOperations::planFault(std::nullopt);
         },
         QStringLiteral("quorvel.store: Writing the library failed: ")},
        {"the write path refuses the record",
         [&] {
             Clip changed = sealed;
             changed.text = QStringLiteral("changed");
             runUntilDone(store->update(changed));
         },
         QStringLiteral("quorvel.store: Saving an item failed: Unlock Vault before changing this item. "
                        "(quorvel::AppError)")},
        {"the edit refuses",
         [&] { runUntilDone(store->edits().rename(kept, QString(121, QLatin1Char('t')))); },
         QStringLiteral("quorvel.store: Error shown: Keep the title within 120 characters.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setError(std::nullopt);
        const qsizetype before = test::ProgramLog::warnings().size();
        c.refuse();
        ASSERT_TRUE(store->error().has_value());
        const QStringList lines = test::ProgramLog::warnings().mid(before).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.first().startsWith(c.line)) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains(*store->error())) << lines.first().toStdString();
    }
}

TEST_F(Edits, RemovingACategoryReleasesItsMembersPinned)
{
    const Clip work = category(QStringLiteral("Work"));
    const Clip other = category(QStringLiteral("Other"));
    const Clip first = item(QStringLiteral("first"));
    const Clip second = item(QStringLiteral("second"));
    const Clip elsewhere = item(QStringLiteral("elsewhere"));
    ASSERT_TRUE(runUntilDone(store->edits().assign(first, work.id)));
    ASSERT_TRUE(runUntilDone(store->edits().assign(second, work.id)));
    ASSERT_TRUE(runUntilDone(store->edits().assign(elsewhere, other.id)));
    const double before = stored(second.id)->modified;
    tick();

    // When the one write of the whole removal fails, nothing of it stays.
    const Snapshot kept = store->snapshot();
    FileOperations::planFault(FileOperations::Fault{FileOperations::Kind::Write, 1, EIO});
    runUntilDone(store->edits().removeCategory(work));
    FileOperations::planFault(std::nullopt);
    EXPECT_TRUE(store->error().has_value());
    EXPECT_EQ(store->snapshot().clips, kept.clips);

    const qint64 checkpoints = ClipboardStoreTestAccess::checkpoints(*store);
    runUntilDone(store->edits().removeCategory(
        store->categories().last())); // "Work", a reference into the published list
    EXPECT_EQ(ClipboardStoreTestAccess::checkpoints(*store), checkpoints + 1); // one write for all of it
    EXPECT_FALSE(store->error());
    EXPECT_TRUE(stored(work.id)->deleted);
    for (const Clip& member : {first, second}) {
        EXPECT_FALSE(stored(member.id)->categoryID());
        EXPECT_TRUE(stored(member.id)->pinned);
        EXPECT_GT(stored(member.id)->modified, before);
    }
    EXPECT_EQ(stored(elsewhere.id)->categoryID(), other.id);
    EXPECT_EQ(store->categories(), ClipList{*stored(other.id)});
}

class VaultEdits : public Edits {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        clock = stepping;
        open(makePairing());
        EXPECT_TRUE(addText(privateKeyText)); // sealed into the Vault by capture
        id = store->credentialNotice().value().id;
    }
    QString id;
};

TEST_F(VaultEdits, VaultItemsStayPinnedAndAreHiddenFromRenameWhileLocked)
{
    const Clip record = *stored(id);
    EXPECT_FALSE(runUntilDone(store->edits().pin(record)));
    EXPECT_EQ(store->error(), QStringLiteral("Vault items stay pinned. Move the item out of Vault first."));
    EXPECT_FALSE(runUntilDone(store->edits().rename(record, QStringLiteral("Key"))));
    EXPECT_EQ(store->error(), QStringLiteral("This item no longer exists."));
    EXPECT_EQ(*stored(id), record);

    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    ASSERT_TRUE(runUntilDone(store->edits().rename(store->vaultClips().first(), QStringLiteral("Key"))));
    EXPECT_TRUE(stored(id)->isVault()); // sealed again, never written in the clear
    EXPECT_NE(stored(id)->text, privateKeyText);
    EXPECT_EQ(store->vaultClips().first().title(), QStringLiteral("Key"));
}

TEST_F(VaultEdits, AssigningAVaultItemMovesItOutOfTheVault)
{
    const Clip work = category(QStringLiteral("Work"));
    const Clip record = *stored(id);
    EXPECT_FALSE(runUntilDone(store->edits().assign(record, work.id))); // locked: the move refuses
    EXPECT_EQ(store->error(), QStringLiteral("Unlock Vault before moving an item out."));

    ASSERT_TRUE(runUntilDone(store->unlockVault()));
    ASSERT_TRUE(runUntilDone(store->edits().assign(record, work.id)));
    EXPECT_FALSE(stored(id)->isVault());
    EXPECT_EQ(stored(id)->text, privateKeyText);
    EXPECT_EQ(stored(id)->categoryID(), work.id);
    EXPECT_TRUE(stored(id)->pinned);
}

} // namespace
} // namespace quorvel
