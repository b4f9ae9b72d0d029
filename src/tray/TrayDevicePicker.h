#pragma once

#include "tray/TrayDevicePickerState.h"
#include "tray/TrayFileCards.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;

namespace quorvel {

// The "Send to device" sheet over its state: the hint, one row per device (its name over its platform and
// last check-in), and while none is listed the state's message. Activating a row chooses that device and
// closes the sheet; "Cancel" closes it without a choice. It loads when shown.
class TrayDevicePicker : public QDialog {
    Q_OBJECT

public:
    TrayDevicePicker(TrayDevicePickerState::Load load, TrayDevicePickerState::Choose choose,
                     QWidget* parent = nullptr);
    // Opens the sheet (window-modal, gone once closed) that sends `file` to the device picked among the
    // file cards' destinations; the panel's cards and the library screen's file cards use it alike.
    static TrayDevicePicker* openForFile(QPointer<TrayFileCards> cards, TrayFile file, QWidget* parent);

    TrayDevicePickerState& state() { return *m_state; }
    QListWidget& list() { return *m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    TrayDevicePickerState* m_state;
    QListWidget* m_list;
    QLabel* m_message;
};

} // namespace quorvel
