#pragma once

#include "tray/TrayFileCards.h"
#include "widgets/TransferDevicePicker.h"

#include <QPointer>

namespace quorvel {

// The "Send to device" sheet of a file card.
struct TrayDevicePicker {
    // The sheet (window-modal, gone once closed, not yet open) that sends `file` to the device picked among
    // the file cards' destinations; the panel's cards and the library screen's file cards use it alike.
    static TransferDevicePicker* forFile(QPointer<TrayFileCards> cards, FileCardContent file,
                                         QWidget* parent);
    // The same sheet, opened where a sheet over `parent` opens.
    static TransferDevicePicker* openForFile(QPointer<TrayFileCards> cards, FileCardContent file,
                                             QWidget* parent);
};

} // namespace quorvel
