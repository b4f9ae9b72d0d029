#pragma once

#include "transfers/TransferRecords.h"

#include <QFrame>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace quorvel {

// A wrapping label that shows `text` as plain text, in a font `scale` times the default, dimmed when
// `secondary`. Every text of the Files window goes through it: names come from other devices.
QLabel* plainLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false);

// One transfer in the Files window: its name, retention and link, delivery and search lines, and its
// buttons. Every text is shown as plain text (names and device names come from other devices). The list's
// delegate keeps one per row and shows a changed transfer in the same row, so a button keeps the focus.
class FileTransferRow : public QFrame {
    Q_OBJECT

public:
    enum class Action { Download, Send, Preview, Index, Retention, Share, Revoke, Delete };

    FileTransferRow(const TransferItem& item, std::function<void(Action)> act, QWidget* parent = nullptr);

    const QString& id() const { return m_item.id(); }
    // Shows `item` (the same transfer, changed) in place: texts, labels and which buttons there are.
    void show(const TransferItem& item);
    // The buttons' labels in order (for tests and accessibility checks).
    QStringList buttonLabels() const;
    QStringList lines() const;
    QPushButton* button(Action action) const;

private:
    std::function<void(Action)> m_act;
    TransferItem m_item;
    QList<QLabel*> m_lines;
    QList<std::pair<Action, QPushButton*>> m_buttons;
    QGridLayout* m_grid = nullptr;
};

} // namespace quorvel
