#pragma once

#include "transfers/CollectionRecords.h"

#include <QAbstractListModel>
#include <QList>

namespace quorvel {

class CollectionComposer;

// The composer's entries as checkable rows: the title (display), the kind word (KindRole) and the tick.
// Follows the composer by rows: entries only leave (library changes) or join at the end (files after the
// history), so only a clear resets it.
class CollectionEntryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KindRole = Qt::UserRole + 1, IdRole };

    explicit CollectionEntryModel(CollectionComposer& composer, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void followEntries();
    void followSelection();

    CollectionComposer& m_composer;
    QList<CollectionEntry> m_rows;
};

} // namespace quorvel
