#pragma once

#include "transfers/TransferRecords.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvel {

// A wrapping label that shows `text` as plain text, in a font `scale` times the default, dimmed when
// `secondary`. Every text of the Files window goes through it: names come from other devices.
QLabel* plainLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false);

// One transfer in the Files window: its name, retention and link, delivery and search lines, and its
// buttons. Every text is shown as plain text (names and device names come from other devices).
class FileTransferRow : public QFrame {
    Q_OBJECT

public:
    enum class Action { Download, Send, Preview, Index, Retention, Share, Revoke, Delete };

    FileTransferRow(const TransferItem& item, std::function<void(Action)> act, QWidget* parent = nullptr);

    const QString& id() const { return m_id; }
    // Whether the row shows `item` as it is now (its texts depend on the time too).
    bool shows(const TransferItem& item) const;
    // The action whose button holds the keyboard focus, if one does.
    std::optional<Action> focusedAction() const;
    // The buttons' labels in order (for tests and accessibility checks).
    QStringList buttonLabels() const;
    QStringList lines() const;
    QPushButton* button(Action action) const;

private:
    // The texts of the row's lines for `item`, in order.
    static QStringList linesOf(const TransferItem& item);

    QString m_id;
    TransferItem m_item;
    QList<std::pair<Action, QPushButton*>> m_buttons;
};

} // namespace quorvel
