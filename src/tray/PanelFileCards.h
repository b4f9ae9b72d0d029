#pragma once

#include "filecards/FileCards.h"
#include "tray/TrayFileCards.h"

#include <QPointer>
#include <functional>

namespace quorvel {

// The panel's view of the file cards: each card as the panel draws it (what FileCardContent derives),
// and the panel's requests passed on to the cards under their binding at that moment (the owner the cards
// follow; a test without one names the binding it stands for).
class PanelFileCards : public TrayFileCards {
    Q_OBJECT

public:
    using Binding = std::function<FileCardBinding()>;

    explicit PanelFileCards(FileCards& cards, Binding binding = {}, QObject* parent = nullptr);

    QList<FileCardContent> cards() const override;
    std::optional<QString> notice() const override;
    void clearNotice() override;
    void copy(const FileCardContent& card) override;
    Task<void> refresh() override;
    void perform(const FileCardContent& card, FileCardAction action) override;
    void cancel(const QString& id) override;
    void remove(const FileCardContent& card) override;
    Task<QList<TransferDevice>> destinations() override;
    void send(const FileCardContent& card, const TransferDevice& device) override;
    bool takesDroppedFiles() const override { return bool(m_cards); }
    // Hands the files to the cards as item providers, as other programs hand over theirs.
    void receiveDroppedFiles(const QList<QUrl>& files, bool capturePaused) override;

private:
    static Task<void> refreshCards(QPointer<FileCards> cards, FileCardBinding binding);
    static Task<QList<TransferDevice>> devicesOf(QPointer<FileCards> cards);

    FileCardBinding binding() const;

    QPointer<FileCards> m_cards;
    Binding m_binding;
};

} // namespace quorvel
