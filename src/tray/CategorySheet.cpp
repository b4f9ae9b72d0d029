/*
 * Builds two small input sheets, one for a new category and one for renaming an item. Each loads
 * its fields from the state behind it, then writes every edit straight back, so submitting carries
 * no values and only asks the state to act on what it already holds. Cancelling is reported to the
 * same state. That state is held by reference and has to outlive the sheet.
 */
#include "tray/CategorySheet.h"

#include "tray/CategoryDraft.h"
#include "tray/TrayView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

const CategorySheet::Texts CategorySheet::panelTexts{
    QStringLiteral("Add category"),
    QStringLiteral("Category contents and retention sync to your other devices.")};
// The empty caption makes the constructor leave that row out.
const CategorySheet::Texts CategorySheet::libraryTexts{QStringLiteral("Add"), QString()};

// Here the draft is the panel's browser state, passed on to the general constructor.
CategorySheet::CategorySheet(TrayView& view, QWidget* panel)
    : CategorySheet(view.browser(), panelTexts, panel)
{
}

CategorySheet::CategorySheet(CategoryDraft& draft, const Texts& texts, QWidget* parent)
    : SheetFrame(QStringLiteral("New category"), texts.action, draft.library(), parent, 390),
      m_name(new QLineEdit(this)), m_keep(new QCheckBox(QStringLiteral("Keep indefinitely"), this))
{
    if (!texts.caption.isEmpty()) {
        addCaption(texts.caption);
    }
    m_name->setPlaceholderText(QStringLiteral("Category name"));
    m_name->setAccessibleName(QStringLiteral("Category name"));
    // The fields are filled before their signals are connected, so loading the draft does not
    // write it back.
    m_name->setText(draft.categoryName());
    rows()->addWidget(m_name);
    m_keep->setChecked(draft.categoryKeepsItems());
    rows()->addWidget(m_keep);
    addCaption(
        QStringLiteral("When off, oldest unpinned items are removed when storage is full. Pins and Vault "
                       "are always kept."));

    // A name of spaces alone trims to nothing and keeps the button disabled.
    auto enable = [this] { actionButton()->setEnabled(!m_name->text().trimmed().isEmpty()); };
    connect(m_name, &QLineEdit::textChanged, this,
            [&draft](const QString& name) { draft.setCategoryName(name); });
    connect(m_name, &QLineEdit::textChanged, this, enable);
    connect(m_keep, &QCheckBox::toggled, this, [&draft](bool keep) { draft.setCategoryKeepsItems(keep); });
    // Return in the field submits even a blank name, which the store then refuses with its sentence.
    submitOnReturn(m_name);
    connect(this, &SheetFrame::submitted, this, [&draft] { draft.addCategory(); });
    // A sheet the state closed itself reports a cancel that changes nothing.
    connect(this, &QDialog::rejected, this, [&draft] { draft.cancelCategorySheet(); });
    // The initial text was set before the connection existed, so the button's first state has to
    // be worked out here.
    enable();
    m_name->setFocus();
}

// Unlike the category sheet, this one never disables its button for blank text, because an empty
// title is a valid choice.
RenameSheet::RenameSheet(TrayView& view, QWidget* panel)
    : SheetFrame(QStringLiteral("Rename item"), QStringLiteral("Save"), view.browser().library(), panel, 390),
      m_title(new QLineEdit(this))
{
    m_title->setPlaceholderText(QStringLiteral("e.g. Home address"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setText(view.itemTitle());
    rows()->addWidget(m_title);
    addCaption(QStringLiteral("Leave blank to show the item type again."));
    // Connected after the title is loaded, so only later changes reach the view; saveRename takes
    // no title and relies on this.
    connect(m_title, &QLineEdit::textChanged, &view, &TrayView::setItemTitle);
    submitOnReturn(m_title);
    connect(this, &SheetFrame::submitted, &view, &TrayView::saveRename);
    connect(this, &QDialog::rejected, &view, &TrayView::cancelRename);
    m_title->setFocus();
}

} // namespace quorvel
