#pragma once

#include "tray/TrayHistoryEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <optional>

namespace quorvel {

class TrayView;

// The card strip's rows as a list model. New rows arrive as whole lists from the search model; the model
// turns each into row-level changes by row key (rows removed, inserted, moved, changed), so the view keeps
// its scroll position, its current card and the cards it has already laid out.
class TrayRowModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KeyRole = Qt::UserRole + 1, ItemIdRole, SelectedRole };

    // Follows the rows the panel lists and its selection.
    explicit TrayRowModel(TrayView& view, QObject* parent = nullptr);
    // Rows fed by hand (tests, tools).
    explicit TrayRowModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const TrayHistoryEntry& entry(int row) const { return m_rows.at(row); }
    // The rows that are entries: all but the trailer.
    int entryCount() const { return int(m_rows.size()); }

    // A last row after the entries that is no entry (the strip's "Show more"), titled `title`; none when
    // absent.
    void setTrailer(const std::optional<QString>& title);
    bool isTrailer(int row) const { return m_trailer && row == m_rows.size(); }
    const std::optional<QString>& trailer() const { return m_trailer; }
    // The row of the item with this id, or -1.
    int rowOf(const QString& itemId) const;

    // Brings the rows to `rows` through the smallest run of row-level changes it finds.
    void apply(const QList<TrayHistoryEntry>& rows);

private:
    void removeMissing(const QSet<QString>& keep);
    void selectionMoved();

    TrayView* m_view = nullptr;
    QList<TrayHistoryEntry> m_rows;
    QString m_selected;
    std::optional<QString> m_trailer;
};

} // namespace quorvel
