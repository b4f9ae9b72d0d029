/*
 * Builds its rows with LibraryFileCardContent in place of the panel's trayFile(), one for each
 * card and in the same order, and leaves the rest to PanelFileCards.
 */
#include "app/LibraryFileCards.h"

#include "library/LibraryFileCardContent.h"

namespace quorvel {

LibraryFileCards::LibraryFileCards(FileCards& cards, Binding binding, QObject* parent)
    : PanelFileCards(cards, std::move(binding), parent), m_cards(cards)
{
}

QList<TrayFile> LibraryFileCards::cards() const
{
    QList<TrayFile> rows;
    rows.reserve(m_cards.cards().size());
    for (const FileCard& card : m_cards.cards()) {
        rows.append(LibraryFileCardContent::rowOf(card));
    }
    return rows;
}

} // namespace quorvel
