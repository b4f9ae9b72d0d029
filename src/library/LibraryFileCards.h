#pragma once

#include "filecards/FileCards.h"
#include "tray/TrayFileCards.h"

#include <functional>

namespace quorvel {

// The file-card store as the windows' file rows see it: each card's identity, name, age and what the search
// learns of it, the shared notice, copying and the listing refresh under the current binding.
class LibraryFileCards : public TrayFileCards {
    Q_OBJECT

public:
    // The binding the store and the account stand for at the moment of a refresh.
    using Binding = std::function<FileCardBinding()>;

    LibraryFileCards(FileCards& cards, Binding binding, QObject* parent = nullptr);

    static TrayFile rowOf(const FileCard& card);

    FileCards& store() const { return m_cards; }
    QList<TrayFile> cards() const override;
    std::optional<QString> notice() const override { return m_cards.notice(); }
    void clearNotice() override { m_cards.setNotice(std::nullopt); }
    void copy(const TrayFile& card) override { m_cards.copy(card.id); }
    Task<void> refresh() override;

private:
    FileCards& m_cards;
    Binding m_binding;
};

} // namespace quorvel
