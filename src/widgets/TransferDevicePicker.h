#pragma once

#include "widgets/TransferDevicePickerState.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;

namespace quorvel {

// The "Send to device" sheet over its state: the hint, one row per device (its name over its platform and
// last check-in), and while none is listed the state's message. Activating a row chooses that device and
// closes the sheet; "Cancel" closes it without a choice. It loads when shown.
class TransferDevicePicker : public QDialog {
    Q_OBJECT

public:
    TransferDevicePicker(TransferDevicePickerState::Load load, TransferDevicePickerState::Choose choose,
                         QWidget* parent = nullptr);

    TransferDevicePickerState& state() { return *m_state; }
    QListWidget& list() { return *m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    TransferDevicePickerState* m_state;
    QListWidget* m_list;
    QLabel* m_message;
};

} // namespace quorvel
