/*
 * Shows the devices held by a TransferDevicePickerState and passes the user's pick back to it.
 * Showing the dialog starts the load; the state's changed signal then rebuilds the list through
 * redraw. Activating a row calls choose on the state, whose finished signal accepts the dialog,
 * while Cancel rejects it without reaching the state.
 */
#include "widgets/TransferDevicePicker.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

TransferDevicePicker::TransferDevicePicker(TransferDevicePickerState::Load load,
                                           TransferDevicePickerState::Choose choose, QWidget* parent)
    : QDialog(parent), m_state(new TransferDevicePickerState(std::move(load), std::move(choose), this)),
      m_list(new QListWidget(this)), m_message(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Send to device"));
    setMinimumSize(300, 300);
    auto* column = new QVBoxLayout(this);
    auto* hint = new QLabel(TransferDevicePickerState::hint, this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    m_list->setAccessibleName(QStringLiteral("Devices"));
    // The stretch factor gives the list the spare height while it is visible; hidden, it takes
    // none.
    column->addWidget(m_list, 1);
    // The message can come from a failed load; plain text keeps anything in it that resembles
    // markup literal.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_message->setAccessibleName(QStringLiteral("Devices status"));
    column->addWidget(m_message);
    // While no device is listed the hint and the message stay together at the top.
    column->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_state, &TransferDevicePickerState::changed, this, &TransferDevicePicker::redraw);
    connect(m_state, &TransferDevicePickerState::finished, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Rows and devices share their order because redraw rebuilds the list from the state, so
        // the row serves as the index; row gives -1 for an item not in the list.
        const int row = m_list->row(item);
        if (row >= 0 && row < m_state->devices().size()) {
            m_state->choose(m_state->devices().at(row));
        }
    });
    // Before the load there are no devices, so this shows the state's loading message.
    redraw();
}

void TransferDevicePicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, but the state ignores calls after the first, so showing the dialog again
    // does not reload.
    m_state->start();
}

void TransferDevicePicker::redraw()
{
    m_list->clear();
    for (const TransferDevice& device : m_state->devices()) {
        // Names come from other devices: a list item shows them as plain text.
        auto* item =
            new QListWidgetItem(device.name + QLatin1Char('\n') + TransferDevicePickerState::caption(device));
        // Gives assistive tools the name alone instead of both lines of the item.
        item->setData(Qt::AccessibleTextRole, device.name);
        m_list->addItem(item);
    }
    m_list->setVisible(!m_state->devices().isEmpty());
    m_message->setVisible(m_state->devices().isEmpty());
    m_message->setText(m_state->message());
    // Selecting and focusing the first row lets the keyboard choose at once; this follows
    // setVisible because a hidden list cannot take the focus.
    if (m_list->count() > 0) {
        m_list->setCurrentRow(0);
        m_list->setFocus();
    }
}

} // namespace quorvel
