#pragma once

#include <QKeyCombination>
#include <QObject>
#include <optional>

namespace quorvel {

// One system-wide key combination that reaches this program whatever window has the keyboard. Use it on
// the main thread. Qt::MetaModifier is the Super key.
class HotKey : public QObject {
    Q_OBJECT
public:
    // False where the desktop gives an ordinary program no global keys (a Wayland session).
    virtual bool isAvailable() const = 0;

    // Takes `combination`. On success the previous combination is released only after the new one holds, so
    // there is never a moment without one, and true is returned; taking the combination already held keeps
    // it and returns true. False when another client holds the combination or it cannot be taken; the
    // previous combination then stays.
    virtual bool registerKey(QKeyCombination combination) = 0;
    virtual std::optional<QKeyCombination> registeredKey() const = 0;

signals:
    // The combination was pressed.
    void pressed();
};

} // namespace quorvel
