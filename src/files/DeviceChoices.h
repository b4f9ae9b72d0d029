#pragma once

#include "transfers/TransferRecords.h"
#include "widgets/DeviceChoice.h"

#include <QList>

namespace quorvel {

// The account's devices as the "Send to device" sheet offers them, and back.
struct DeviceChoices {
    static QList<DeviceChoice> of(const QList<TransferDevice>& devices)
    {
        QList<DeviceChoice> choices;
        for (const TransferDevice& device : devices) {
            choices.append({device.id, device.name, device.platform, device.seen});
        }
        return choices;
    }
    static TransferDevice device(const DeviceChoice& choice)
    {
        return {choice.id, choice.name, choice.platform, choice.seen};
    }
};

} // namespace quorvel
