#pragma once

#include <QString>

namespace quorvel {

// One of the account's other devices as the "Send to device" sheet offers it.
struct DeviceChoice {
    QString id;
    QString name;
    QString platform;
    double seen = 0; // last check-in, milliseconds since 1970

    bool operator==(const DeviceChoice&) const = default;
};

} // namespace quorvel
