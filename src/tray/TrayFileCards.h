#pragma once

#include "filecards/FileCardContent.h"
#include "runtime/Task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// What the panel uses of the file-card model: the cards, newest first, its one-line notice, the operations
// of each card, and a refresh of the listing. The model itself belongs to the file cards; the panel works
// without one (no file rows).
class TrayFileCards : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<FileCardContent> cards() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual void clearNotice() = 0;
    // Puts the card's file on the clipboard; returns at once and reports in the model's own texts.
    virtual void copy(const FileCardContent& card) = 0;
    // Lists the account's transfers once unless a listing already runs. Never throws.
    virtual Task<void> refresh() = 0;

    // Runs one of the card's operations; returns at once and reports in the card's status line or the
    // notice. Send needs the device the user picks (send()), so here it does nothing; a Delete removes the
    // card, so the views confirm it first.
    virtual void perform(const FileCardContent& card, FileCardAction action) = 0;
    // Stops what runs for the card (its upload or action).
    virtual void cancel(const QString& id) = 0;
    // Deletes the card and its transfer on the service; the user's own file is never touched.
    virtual void remove(const FileCardContent& card) = 0;
    // The devices a card can be sent to; throws a sentence for the user when there are none to ask.
    virtual Task<QList<TransferDevice>> destinations() = 0;
    virtual void send(const FileCardContent& card, const TransferDevice& device) = 0;
    // Files dropped onto the panel: each local file becomes a card (not while capture is paused). A model
    // without an intake of handed-over files takes none.
    virtual bool takesDroppedFiles() const { return false; }
    virtual void receiveDroppedFiles(const QList<QUrl>& files, bool capturePaused)
    {
        Q_UNUSED(files)
        Q_UNUSED(capturePaused)
    }

signals:
    void cardsChanged();
    void noticeChanged();
};

} // namespace quorvel
