#pragma once

#include <QString>

namespace quorvel {

class Library;

// What the "New category" sheet reads and drives: the draft's name and retention choice, the step that adds
// the category and the cancel. The panel's and the library screen's states each keep one.
class CategoryDraft {
public:
    virtual ~CategoryDraft() = default;

    // The library whose error the sheet shows.
    virtual const Library& library() const = 0;
    virtual const QString& categoryName() const = 0;
    virtual void setCategoryName(const QString& name) = 0;
    virtual bool categoryKeepsItems() const = 0;
    virtual void setCategoryKeepsItems(bool keep) = 0;
    virtual void addCategory() = 0;
    virtual void cancelCategorySheet() = 0;
};

} // namespace quorvel
