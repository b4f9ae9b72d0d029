#pragma once

#include "runtime/Task.h"

#include <QObject>

namespace quorvel {

// Whether the desktop runs in its power-saving profile. Asking is a call to another process, so work that
// depends on it asks once and then follows lowPowerModeChanged() instead of asking again and again.
class PowerState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // False when that cannot be told. Asks without holding the main thread.
    virtual Task<bool> isLowPowerMode() = 0;

signals:
    // The desktop entered (true) or left (false) its power-saving profile. Sent on the main thread for every
    // change the desktop reports; a report that repeats the last value may be sent again.
    void lowPowerModeChanged(bool lowPower);
};

} // namespace quorvel
