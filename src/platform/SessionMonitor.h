#pragma once

#include <QObject>

namespace quorvel {

// The user's desktop session and the machine's sleep, as far as secrets on screen are concerned. The base
// class only carries the signals: tests emit them on a plain SessionMonitor.
class SessionMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The session was locked, or stopped being the active session of its seat (another user took the screen).
    void sessionResigned();
    // The machine is about to sleep.
    void aboutToSleep();
};

} // namespace quorvel
