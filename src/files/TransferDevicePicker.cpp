/*
 * Fills a device list from an asynchronous load and hands the picked row's device to a callback.
 * The constructor wires the controls and spawns the load, which later fills m_devices, the list
 * and the status text together. The Send button and an activated row both end in chooseRow, which
 * relies on m_devices and the list rows being in the same order.
 */
#include "files/TransferDevicePicker.h"

#include "runtime/RuntimeLog.h"
#include "widgets/WindowsLog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

TransferDevicePicker::TransferDevicePicker(Load load, Choose choose, QWidget* parent)
    : QDialog(parent), m_choose(std::move(choose)),
      m_status(new QLabel(QStringLiteral("Loading devices…"), this)), m_list(new QListWidget(this)),
      m_send(new QPushButton(QStringLiteral("Send"), this))
{
    setWindowTitle(QStringLiteral("Send to device"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_list->setAccessibleName(QStringLiteral("Devices"));
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(m_send, QDialogButtonBox::AcceptRole);
    m_send->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_send, &QPushButton::clicked, this, [this] { chooseRow(m_list->currentRow()); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { chooseRow(m_list->row(item)); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_send->setEnabled(row >= 0); });
    // Comes last, because the coroutine writes to the label and list set up above.
    m_tasks.spawn(loadDevices(QPointer<TransferDevicePicker>(this), std::move(load)));
}

// Row -1, which the list gives when nothing is current, and rows past the end are ignored, so the
// callback runs only for a loaded device.
void TransferDevicePicker::chooseRow(int row)
{
    if (row < 0 || row >= m_devices.size()) {
        return;
    }
    const TransferDevice device = m_devices.at(row);
    m_choose(device);
    accept();
}

Task<void> TransferDevicePicker::loadDevices(QPointer<TransferDevicePicker> self, Load load)
{
    QList<TransferDevice> devices;
    QString failure;
    try {
        devices = co_await load();
    } catch (const std::exception& error) {
        failure = loggedErrorSentence(windowsLog, "Loading the devices to send to", error);
    }
    // The dialog may have been destroyed during the await, so self is tested before its members
    // are touched.
    if (!self) {
        co_return;
    }
    self->m_devices = devices;
    for (const TransferDevice& device : devices) {
        // Names come from other devices: a list item shows them as plain text.
        self->m_list->addItem(device.name + QStringLiteral(" · ") + device.platform);
    }
    // A failed load leaves the list empty too, so the failure is tested first; otherwise it would
    // read as having no other devices.
    if (!failure.isEmpty()) {
        self->m_status->setText(failure);
    } else if (devices.isEmpty()) {
        self->m_status->setText(
            QStringLiteral("No other devices yet. Open Quorvel on another device first."));
    } else {
        self->m_status->setText(QStringLiteral("Choose the device to send the file to."));
    }
    emit self->loaded();
}

} // namespace quorvel
