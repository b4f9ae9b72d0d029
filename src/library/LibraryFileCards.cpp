#include "library/LibraryFileCards.h"

namespace quorvel {

LibraryFileCards::LibraryFileCards(FileCards& cards, Binding binding, QObject* parent)
    : TrayFileCards(parent), m_cards(cards), m_binding(std::move(binding))
{
    connect(&m_cards, &FileCards::cardsChanged, this, &TrayFileCards::cardsChanged);
    connect(&m_cards, &FileCards::noticeChanged, this, &TrayFileCards::noticeChanged);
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

Task<void> LibraryFileCards::refresh()
{
    return m_cards.refresh(m_binding ? m_binding() : FileCardBinding{});
}

} // namespace quorvel
