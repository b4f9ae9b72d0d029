#pragma once

#include "transfers/TransferRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

namespace quorvel {

// The rows of the Files window: one per shown transfer, kept by transfer id. A new list is brought in
// through row-level changes (a transfer gone is removed, a new one inserted, a moved one moved, and one
// whose texts differ is changed in place), so the list view keeps its current row, its selection, its
// scroll position and the row whose button has the focus across every reload.
class FileTransferListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FileTransferListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The transfer's name (display and accessible text).
    QVariant data(const QModelIndex& index, int role) const override;

    const TransferItem& item(int row) const { return m_rows.at(row).item; }
    // The texts its row shows, as they were when the row last changed.
    const QStringList& lines(int row) const { return m_rows.at(row).lines; }
    // The row of the transfer with this id, or -1.
    int rowOf(const QString& id) const;

    // Brings the rows to `items`, in their order.
    void setItems(const QList<TransferItem>& listed);

    // The texts of a transfer's row in order: name, retention with the link, delivery, search. They depend
    // on the time as well as on the transfer.
    static QStringList linesOf(const TransferItem& item);

private:
    struct Row {
        TransferItem item;
        QStringList lines;
    };

    void removeMissing(const QList<TransferItem>& items);

    QList<Row> m_rows;
};

} // namespace quorvel
