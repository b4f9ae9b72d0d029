// The one "New category" sheet over any state that keeps a category draft: each surface's texts, and the
// sheet driving the draft it was given.

#include "../TrayTestSupport.h"

#include "tray/CategoryDraft.h"
#include "tray/CategorySheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A draft that records what the sheet asks of it.
class RecordingDraft : public CategoryDraft {
public:
    explicit RecordingDraft(const Library& library) : m_library(library) {}

    const Library& library() const override { return m_library; }
    const QString& categoryName() const override { return name; }
    void setCategoryName(const QString& value) override { name = value; }
    bool categoryKeepsItems() const override { return keep; }
    void setCategoryKeepsItems(bool value) override { keep = value; }
    void addCategory() override { ++adds; }
    void cancelCategorySheet() override { ++cancels; }

    QString name = QStringLiteral("Draft");
    bool keep = false;
    int adds = 0;
    int cancels = 0;

private:
    const Library& m_library;
};

QStringList captions(const QDialog& sheet)
{
    QStringList texts;
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        if (label->wordWrap() && !label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

TEST(CategorySheetTest, EachSurfaceKeepsItsTextsAndTheSheetDrivesTheDraftItWasGiven)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    const QString retention = QStringLiteral(
        "When off, oldest unpinned items are removed when storage is full. Pins and Vault are always kept.");
    struct Case {
        const char* name;
        const CategorySheet::Texts& texts;
        QString action;
        QStringList captions;
    } cases[] = {
        {"panel",
         CategorySheet::panelTexts,
         QStringLiteral("Add category"),
         {QStringLiteral("Category contents and retention sync to your other devices."), retention}},
        {"library screen", CategorySheet::libraryTexts, QStringLiteral("Add"), {retention}},
    };
    for (const Case& c : cases) {
        RecordingDraft draft(vault.store.parts().library());
        CategorySheet sheet(draft, c.texts, nullptr);
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("New category")) << c.name;
        EXPECT_EQ(sheet.actionButton()->text(), c.action) << c.name;
        EXPECT_EQ(captions(sheet), c.captions) << c.name;
        // It starts from the draft and writes back to it.
        EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Draft")) << c.name;
        EXPECT_FALSE(sheet.keepToggle()->isChecked()) << c.name;
        sheet.nameField()->clear();
        QTest::keyClicks(sheet.nameField(), QStringLiteral("Work"));
        sheet.keepToggle()->click();
        EXPECT_EQ(draft.name, QStringLiteral("Work")) << c.name;
        EXPECT_TRUE(draft.keep) << c.name;
        sheet.actionButton()->click();
        EXPECT_EQ(draft.adds, 1) << c.name;
        sheet.cancelButton()->click();
        EXPECT_EQ(draft.cancels, 1) << c.name;
    }
}

// Return asks for one category, wherever the keyboard is in the shown sheet: the field reports the press
// and passes it on to the dialog, whose default button must not answer it a second time. A blank name is
// still submitted from the field (the state refuses it with its sentence); elsewhere Return is the default
// button's.
TEST(CategorySheetTest, EachReturnAddsOnce)
{
    QStandardPaths::setTestModeEnabled(true);
    VaultStore vault;
    RecordingDraft draft(vault.store.parts().library());
    CategorySheet sheet(draft, CategorySheet::panelTexts, nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    struct Press {
        const char* name;
        QString text;
        QWidget* target;
        Qt::Key key;
        int adds;
    } presses[] = {
        {"Return in the field", QStringLiteral("Work"), sheet.nameField(), Qt::Key_Return, 1},
        {"Enter in the field", QStringLiteral("Work"), sheet.nameField(), Qt::Key_Enter, 1},
        {"Return in a blank field", QStringLiteral("  "), sheet.nameField(), Qt::Key_Return, 1},
        {"Return on the toggle", QStringLiteral("Work"), sheet.keepToggle(), Qt::Key_Return, 1},
        {"Return on the toggle, blank name", QString(), sheet.keepToggle(), Qt::Key_Return, 0},
    };
    for (const Press& press : presses) {
        sheet.nameField()->setText(press.text);
        press.target->setFocus();
        draft.adds = 0;
        QTest::keyClick(press.target, press.key);
        EXPECT_EQ(draft.adds, press.adds) << press.name;
    }
}

} // namespace
} // namespace quorvel
