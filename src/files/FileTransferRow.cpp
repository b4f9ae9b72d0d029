#include "files/FileTransferRow.h"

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
    : QFrame(parent), m_id(item.id()), m_item(item)
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(item.name);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    const QStringList texts = linesOf(item);
    QLabel* name = plainLabel(texts[0], this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(plainLabel(texts[1], this, 0.85, true));
    layout->addWidget(plainLabel(texts[2], this, 0.85));
    layout->addWidget(plainLabel(texts[3], this, 0.8, true));

    const bool shared = item.record.shared == 1;
    const QList<std::pair<Action, QString>> buttons{
        {Action::Download, item.incomingFrom ? QStringLiteral("Receive file") : QStringLiteral("Download")},
        {Action::Send, QStringLiteral("Send to device…")},
        {Action::Preview, QStringLiteral("Preview")},
        {Action::Index, QStringLiteral("Index contents")},
        {Action::Retention, item.retentionAction()},
        {Action::Share, shared ? QStringLiteral("Replace link") : QStringLiteral("Share link")},
        {Action::Revoke, QStringLiteral("Revoke link")},
        {Action::Delete, QStringLiteral("Delete")},
    };
    // Two rows of four at most: the window's narrowest width still shows every button whole.
    auto* grid = new QGridLayout;
    for (const auto& [action, label] : buttons) {
        if (action == Action::Revoke && !shared) {
            continue;
        }
        auto* button = new QPushButton(label, this);
        button->setAccessibleName(label + QStringLiteral(": ") + item.name);
        connect(button, &QPushButton::clicked, this, [act, action = action] { act(action); });
        const int index = int(m_buttons.size());
        grid->addWidget(button, index / 4, index % 4);
        m_buttons.append({action, button});
    }
    grid->setColumnStretch(4, 1);
    layout->addLayout(grid);
}

QStringList FileTransferRow::linesOf(const TransferItem& item)
{
    QString retention = item.retentionSummary();
    const QString link = item.linkSummary();
    if (!link.isEmpty()) {
        retention += QStringLiteral(" · ") + link;
    }
    return {item.name, retention, item.deliverySummary(), item.searchSummary()};
}

bool FileTransferRow::shows(const TransferItem& item) const
{
    return item == m_item && linesOf(item) == lines();
}

std::optional<FileTransferRow::Action> FileTransferRow::focusedAction() const
{
    for (const auto& [action, button] : m_buttons) {
        if (button->hasFocus()) {
            return action;
        }
    }
    return std::nullopt;
}

QStringList FileTransferRow::buttonLabels() const
{
    QStringList labels;
    for (const auto& entry : m_buttons) {
        labels.append(entry.second->text());
    }
    return labels;
}

QStringList FileTransferRow::lines() const
{
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        texts.append(label->text());
    }
    return texts;
}

QPushButton* FileTransferRow::button(Action action) const
{
    for (const auto& entry : m_buttons) {
        if (entry.first == action) {
            return entry.second;
        }
    }
    return nullptr;
}

} // namespace quorvel
