#pragma once

#include "runtime/Task.h"
#include "tray/TrayFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvel {

// What the panel uses of the file-card model: the cards, newest first, its one-line notice, copying a card's
// file, and a refresh of the listing. The model itself belongs to the file cards; the panel works without
// one (no file rows) until it is there.
class TrayFileCards : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<TrayFile> cards() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual void clearNotice() = 0;
    // Puts the card's file on the clipboard; returns at once and reports in the model's own texts.
    virtual void copy(const TrayFile& card) = 0;
    // Lists the account's transfers once unless a listing already runs. Never throws.
    virtual Task<void> refresh() = 0;

signals:
    void cardsChanged();
    void noticeChanged();
};

} // namespace quorvel
