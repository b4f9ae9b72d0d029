#pragma once

#include "widgets/SheetFrame.h"

class QCheckBox;
class QLineEdit;

namespace quorvel {

class TrayView;

// Creates a user category with its retention choice.
class CategorySheet : public SheetFrame {
    Q_OBJECT

public:
    CategorySheet(TrayView& view, QWidget* panel);

    QLineEdit* nameField() const { return m_name; }
    QCheckBox* keepToggle() const { return m_keep; }

private:
    TrayView& m_view;
    QLineEdit* m_name;
    QCheckBox* m_keep;
};

// Gives an item a title of the user's choosing; an empty title shows the item's kind again.
class RenameSheet : public SheetFrame {
    Q_OBJECT

public:
    RenameSheet(TrayView& view, QWidget* panel);

    QLineEdit* titleField() const { return m_title; }

private:
    QLineEdit* m_title;
};

} // namespace quorvel
