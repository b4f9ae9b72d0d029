/*
 * Builds the library's file rows from the file-card store, one `rowOf` result per card in store
 * order.
 */
#include "library/LibraryFileCards.h"

#include "filecards/FileCardContent.h"

namespace quorvel {

// The store is kept by reference, so it must outlive this object.
LibraryFileCards::LibraryFileCards(FileCards& cards, Binding binding, QObject* parent)
    : PanelFileCards(cards, std::move(binding), parent), m_cards(cards)
{
}

QList<FileCardContent> LibraryFileCards::cards() const
{
    QList<FileCardContent> rows;
    rows.reserve(m_cards.cards().size());
    for (const FileCard& card : m_cards.cards()) {
        rows.append(FileCardContent::rowOf(card));
    }
    return rows;
}

} // namespace quorvel
