#include "tray/TrayDevicePicker.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

TrayDevicePicker::TrayDevicePicker(TrayDevicePickerState::Load load, TrayDevicePickerState::Choose choose,
                                   QWidget* parent)
    : QDialog(parent), m_state(new TrayDevicePickerState(std::move(load), std::move(choose), this)),
      m_list(new QListWidget(this)), m_message(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Send to device"));
    setMinimumSize(300, 300);
    auto* column = new QVBoxLayout(this);
    auto* hint = new QLabel(TrayDevicePickerState::hint, this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    m_list->setAccessibleName(QStringLiteral("Devices"));
    column->addWidget(m_list, 1);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_message->setAccessibleName(QStringLiteral("Devices status"));
    column->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_state, &TrayDevicePickerState::changed, this, &TrayDevicePicker::redraw);
    connect(m_state, &TrayDevicePickerState::finished, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int row = m_list->row(item);
        if (row >= 0 && row < m_state->devices().size()) {
            m_state->choose(m_state->devices().at(row));
        }
    });
    redraw();
}

TrayDevicePicker* TrayDevicePicker::openForFile(QPointer<TrayFileCards> cards, TrayFile file, QWidget* parent)
{
    auto load = [cards]() -> Task<QList<TrayDevice>> {
        if (!cards) {
            co_return QList<TrayDevice>();
        }
        co_return co_await cards->destinations();
    };
    auto choose = [cards, file](const TrayDevice& device) {
        if (cards) {
            cards->send(file, device);
        }
    };
    auto* picker = new TrayDevicePicker(load, choose, parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    picker->open();
    return picker;
}

void TrayDevicePicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_state->start();
}

void TrayDevicePicker::redraw()
{
    m_list->clear();
    for (const TrayDevice& device : m_state->devices()) {
        // Names come from other devices: a list item shows them as plain text.
        auto* item =
            new QListWidgetItem(device.name + QLatin1Char('\n') + TrayDevicePickerState::caption(device));
        item->setData(Qt::AccessibleTextRole, device.name);
        m_list->addItem(item);
    }
    m_list->setVisible(!m_state->devices().isEmpty());
    m_message->setVisible(m_state->devices().isEmpty());
    m_message->setText(m_state->message());
    if (m_list->count() > 0) {
        m_list->setCurrentRow(0);
        m_list->setFocus();
    }
}

} // namespace quorvel
