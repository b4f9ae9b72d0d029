#pragma once

#include "records/Clip.h"
#include "runtime/Task.h"

#include <QString>
#include <optional>

namespace quorvel {

class Library;
class LibraryTransaction;
class VaultSession;

// The user's edits of single records: categories of items, pins, titles, deletions, the categories
// themselves, and moving items into and out of the Vault. Each operation is one change of the library that
// refuses with a sentence in the library's error; the apply… steps are that work inside a change that is
// being made (the capture's repeat of the newest item makes its edits so). assign() and pin() change the
// stored record of the item's id, not the caller's copy.
class LibraryEdits {
public:
    LibraryEdits(Library& library, VaultSession& vault) : m_library(library), m_vault(vault) {}

    Task<bool> assign(const Clip& item, const std::optional<QString>& categoryID);
    Task<bool> pin(const Clip& item);
    Task<bool> rename(const Clip& item, const QString& title);
    Task<std::optional<Clip>> createCategory(const QString& name, bool keepForever);
    Task<bool> setCategoryRetention(const Clip& category, bool keepForever);
    // Deletes the category, then takes each of its members out of it (pinned, without category).
    Task<void> removeCategory(const Clip& category);
    Task<bool> remove(const Clip& record);
    // Seals a live history item into the open Vault (pinned, without category).
    Task<bool> moveToVault(const Clip& item);
    // Turns an opened Vault item back into a history item, in the given category (which must exist).
    Task<bool> moveOutOfVault(const Clip& item, const std::optional<QString>& categoryID);

    // The operations' work inside a change that is being made (see Library::change()).
    bool applyAssign(LibraryTransaction& change, const Clip& item, const std::optional<QString>& categoryID);
    bool applyPin(LibraryTransaction& change, const Clip& item);
    bool applyRemove(LibraryTransaction& change, const Clip& record);
    bool applyMoveToVault(LibraryTransaction& change, const Clip& item);
    bool applyMoveOutOfVault(LibraryTransaction& change, const Clip& item,
                             const std::optional<QString>& categoryID);
    std::optional<Clip> applyNewCategory(LibraryTransaction& change, const QString& name, bool keepForever);
    // The first record of the library with this id that is not deleted, as stored.
    std::optional<Clip> liveRecord(const QString& id) const;

private:
    Library& m_library;
    VaultSession& m_vault;
};

} // namespace quorvel
