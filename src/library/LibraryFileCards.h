#pragma once

#include "filecards/FileCards.h"
#include "tray/PanelFileCards.h"

namespace quorvel {

// The file-card store as the library screen's file rows see it: each card's identity, name, age and what the
// search learns of it (the screen draws the rest from the card itself); the operations are the panel's.
class LibraryFileCards : public PanelFileCards {
    Q_OBJECT

public:
    explicit LibraryFileCards(FileCards& cards, Binding binding = {}, QObject* parent = nullptr);

    FileCards& store() const { return m_cards; }
    QList<FileCardContent> cards() const override;

private:
    FileCards& m_cards;
};

} // namespace quorvel
