#include "library/LibraryFileCards.h"

namespace quorvel {

LibraryFileCards::LibraryFileCards(FileCards& cards, Binding binding, QObject* parent)
    : PanelFileCards(cards, std::move(binding), parent), m_cards(cards)
{
}

TrayFile LibraryFileCards::rowOf(const FileCard& card)
{
    TrayFile row{.id = card.id, .name = card.name, .created = card.created};
    if (card.transfer) {
        if (card.transfer->search) {
            row.searchText = card.transfer->search->text;
        }
        row.incomingFrom = card.transfer->incomingFrom;
    }
    return row;
}

QList<TrayFile> LibraryFileCards::cards() const
{
    QList<TrayFile> rows;
    rows.reserve(m_cards.cards().size());
    for (const FileCard& card : m_cards.cards()) {
        rows.append(rowOf(card));
    }
    return rows;
}

} // namespace quorvel
