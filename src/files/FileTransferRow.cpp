/*
 * Builds the widget of one transfer once and then refills it for each change. The constructor
 * creates four empty labels and a button for every action, then calls show, which sets the texts,
 * hides the buttons that do not apply and lays the others out again. A click passes the button's
 * action to the callback given at construction.
 */
#include "files/FileTransferRow.h"

#include "files/FileTransferListModel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

QLabel* plainLabel(const QString& text, QWidget* parent, double scale, bool secondary)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // At scale 1 no font is set, so the label goes on following its parent's font.
    if (scale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

FileTransferRow::FileTransferRow(const TransferItem& item, std::function<void(Action)> act, QWidget* parent)
    : QFrame(parent), m_act(std::move(act))
{
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    QLabel* name = plainLabel(QString(), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // The order must match FileTransferListModel::linesOf (name, retention, delivery, search),
    // since show pairs labels and texts by position.
    m_lines = {name, plainLabel(QString(), this, 0.85, true), plainLabel(QString(), this, 0.85),
               plainLabel(QString(), this, 0.8, true)};
    for (QLabel* line : std::as_const(m_lines)) {
        layout->addWidget(line);
    }
    // All buttons are made once, in display order, and are only shown or hidden later. Creation
    // order also gives the order in which Tab visits them.
    for (const Action action : {Action::Download, Action::Send, Action::Preview, Action::Index,
                                Action::Retention, Action::Share, Action::Revoke, Action::Delete}) {
        auto* button = new QPushButton(this);
        connect(button, &QPushButton::clicked, this, [this, action] { m_act(action); });
        m_buttons.append({action, button});
    }
    m_grid = new QGridLayout;
    // Buttons fill columns 0 to 3. The empty column 4 takes the spare width, so they keep their
    // natural size at the left.
    m_grid->setColumnStretch(4, 1);
    layout->addLayout(m_grid);
    show(item);
}

void FileTransferRow::show(const TransferItem& item)
{
    m_item = item;
    setAccessibleName(item.name);
    const QStringList texts = FileTransferListModel::linesOf(item);
    for (int line = 0; line < m_lines.size(); ++line) {
        m_lines.at(line)->setText(texts.at(line));
    }
    const bool shared = item.record.shared == 1;
    const auto label = [&item, shared](Action action) {
        switch (action) {
        case Action::Download:
            return item.incomingFrom ? QStringLiteral("Receive file") : QStringLiteral("Download");
        case Action::Send:
            return QStringLiteral("Send to device…");
        case Action::Preview:
            return QStringLiteral("Preview");
        case Action::Index:
            return QStringLiteral("Index contents");
        case Action::Retention:
            return item.retentionAction();
        case Action::Share:
            return shared ? QStringLiteral("Replace link") : QStringLiteral("Share link");
        case Action::Revoke:
            return QStringLiteral("Revoke link");
        case Action::Delete:
            break;
        }
        return QStringLiteral("Delete");
    };
    // Two rows of four at most: the window's narrowest width still shows every button whole. A button that
    // stays keeps its place in the focus chain, and with it the focus.
    int index = 0;
    for (const auto& [action, button] : std::as_const(m_buttons)) {
        // Taking a button out of the grid neither deletes nor hides it; it only frees the cell so
        // that the remaining buttons can close the gap.
        m_grid->removeWidget(button);
        const bool offered = action != Action::Revoke || shared;
        button->setVisible(offered);
        if (!offered) {
            continue;
        }
        button->setText(label(action));
        // The same labels repeat in each row, so the file name is added to tell them apart for a
        // screen reader.
        button->setAccessibleName(label(action) + QStringLiteral(": ") + item.name);
        // Without a link seven buttons are offered and Delete, at index 6, lands in row 1, column
        // 2. With Revoke shown it has index 7 and moves to column 3.
        m_grid->addWidget(button, index / 4, index % 4);
        ++index;
    }
}

QStringList FileTransferRow::buttonLabels() const
{
    QStringList labels;
    for (const auto& [action, button] : m_buttons) {
        // isHidden reports only what show decided. isVisible would also be false while the window
        // itself is not on screen, and the list would come out empty.
        if (!button->isHidden()) {
            labels.append(button->text());
        }
    }
    return labels;
}

QStringList FileTransferRow::lines() const
{
    QStringList texts;
    for (const QLabel* label : m_lines) {
        texts.append(label->text());
    }
    return texts;
}

// Gives null for an action that is not offered at the moment, such as Revoke on a transfer without
// a link.
QPushButton* FileTransferRow::button(Action action) const
{
    for (const auto& [listed, button] : m_buttons) {
        if (listed == action && !button->isHidden()) {
            return button;
        }
    }
    return nullptr;
}

} // namespace quorvel
