#pragma once

#include "widgets/SheetFrame.h"

class QCheckBox;
class QLineEdit;

namespace quorvel {

class CategoryDraft;
class TrayView;

// Creates a user category with its retention choice, over the draft of the panel or of the library screen;
// each brings its own texts.
class CategorySheet : public SheetFrame {
    Q_OBJECT

public:
    struct Texts {
        QString action;
        QString caption; // above the name; none when empty
    };
    static const Texts panelTexts;
    static const Texts libraryTexts;

    // The panel's sheet, placed above the panel.
    CategorySheet(TrayView& view, QWidget* panel);
    CategorySheet(CategoryDraft& draft, const Texts& texts, QWidget* parent);

    QLineEdit* nameField() const { return m_name; }
    QCheckBox* keepToggle() const { return m_keep; }

private:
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
