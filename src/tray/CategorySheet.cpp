#include "tray/CategorySheet.h"

#include "tray/TrayView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

CategorySheet::CategorySheet(TrayView& view, QWidget* panel)
    : SheetFrame(QStringLiteral("New category"), QStringLiteral("Add category"), view.store(), panel, 390),
      m_view(view), m_name(new QLineEdit(this)),
      m_keep(new QCheckBox(QStringLiteral("Keep indefinitely"), this))
{
    addCaption(QStringLiteral("Category contents and retention sync to your other devices."));
    m_name->setPlaceholderText(QStringLiteral("Category name"));
    m_name->setAccessibleName(QStringLiteral("Category name"));
    m_name->setText(view.categoryName());
    rows()->addWidget(m_name);
    m_keep->setChecked(view.categoryKeepsItems());
    rows()->addWidget(m_keep);
    addCaption(
        QStringLiteral("When off, oldest unpinned items are removed when storage is full. Pins and Vault "
                       "are always kept."));

    auto enable = [this] { actionButton()->setEnabled(!m_name->text().trimmed().isEmpty()); };
    connect(m_name, &QLineEdit::textChanged, &view, &TrayView::setCategoryName);
    connect(m_name, &QLineEdit::textChanged, this, enable);
    connect(m_keep, &QCheckBox::toggled, &view, &TrayView::setCategoryKeepsItems);
    // Return in the field submits even a blank name, which the store then refuses with its sentence.
    connect(m_name, &QLineEdit::returnPressed, &view, &TrayView::addCategory);
    connect(actionButton(), &QPushButton::clicked, &view, &TrayView::addCategory);
    connect(this, &QDialog::rejected, &view, &TrayView::cancelCategorySheet);
    enable();
    m_name->setFocus();
}

RenameSheet::RenameSheet(TrayView& view, QWidget* panel)
    : SheetFrame(QStringLiteral("Rename item"), QStringLiteral("Save"), view.store(), panel, 390),
      m_title(new QLineEdit(this))
{
    m_title->setPlaceholderText(QStringLiteral("e.g. Home address"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setText(view.itemTitle());
    rows()->addWidget(m_title);
    addCaption(QStringLiteral("Leave blank to show the item type again."));
    connect(m_title, &QLineEdit::textChanged, &view, &TrayView::setItemTitle);
    connect(m_title, &QLineEdit::returnPressed, &view, &TrayView::saveRename);
    connect(actionButton(), &QPushButton::clicked, &view, &TrayView::saveRename);
    connect(this, &QDialog::rejected, &view, &TrayView::cancelRename);
    m_title->setFocus();
}

} // namespace quorvel
