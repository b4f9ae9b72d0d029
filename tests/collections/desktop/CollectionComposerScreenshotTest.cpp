// The "Share collection" sheet on a real X server: a screenshot of the selection and one of the published
// link, saved as artifacts for a person to look at.

#include "ComposerTestSupport.h"
#include "collections/CollectionComposerSheet.h"
#include "support/Screenshots.h"

#include <QDir>
#include <QImage>
#include <QListView>

namespace quorvel {
namespace {

class CollectionComposerScreenshotTest : public ComposerTest {};

// Runs the sheet through one pass, from a mixed history to a published link. The assertions are
// few because the pictures are meant for a person's eye.
TEST_F(CollectionComposerScreenshotTest, TheSelectionAndThePublishedLink)
{
    QList<Clip> items;
    for (const char* text : {"Quarterly numbers are in the shared folder", "https://example.test/roadmap",
                             "Meeting moved to Thursday 10:00 — room 4.12", "Remember: bring the badge"}) {
        items.append(Clip::make(QString::fromUtf8(text), QStringLiteral("Tests")));
    }
    // Creation times step down by one second, from 1700000000 for the first item to 1699999997 for
    // the fourth, so no two items tie when sorted by time.
    for (int i = 0; i < items.size(); ++i) {
        items[i].created = 1'700'000'000.0 - i;
    }
    items[3].title() = QStringLiteral("Badge reminder");
    plant(items);
    // The upload finishes before the sheet exists, so the account's listing already holds the file
    // when the sheet asks for it.
    uploadFile(QStringLiteral("budget-2027.pdf"), "%PDF-1.4 not really");

    CollectionComposerSheet sheet(composerEnvironment());
    sheet.show();
    // Five entries are the four planted items and the uploaded file; rows 0, 2 and 4 exist once
    // this wait is over.
    spinUntil([&] { return sheet.composer().entries().size() == 5; }, limit);
    sheet.composer().setTitle(QStringLiteral("Planning notes"));
    sheet.composer().setTicked(sheet.composer().entries().at(0).id, true);
    sheet.composer().setTicked(sheet.composer().entries().at(2).id, true);
    sheet.composer().setTicked(sheet.composer().entries().at(4).id, true);
    settle();
    ASSERT_TRUE(sheet.isVisible());
    const QImage selection = sheet.grab().toImage();
    // A grab of a collapsed sheet would still save without error, so the height is checked too.
    EXPECT_GT(selection.height(), 300);
    EXPECT_TRUE(selection.save(artifactPath(QStringLiteral("collection-composer.png"))));

    sheet.composer().create();
    runUntilDone(sheet.composer().work()->wait(), limit);
    ASSERT_TRUE(sheet.composer().link());
    settle();
    EXPECT_TRUE(sheet.grab().toImage().save(artifactPath(QStringLiteral("collection-composer-link.png"))));
    sheet.close();
}

} // namespace
} // namespace quorvel
