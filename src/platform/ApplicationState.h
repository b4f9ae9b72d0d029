#pragma once

#include <QObject>

namespace quorvel {

// Whether this program is the one the user works in right now (its window is in front).
class ApplicationState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isActive() const = 0;

signals:
    // Emitted after the value changed.
    void activeChanged(bool active);
};

// A state the owner sets by hand: tests, and processes without windows (never active unless told).
class ManualApplicationState : public ApplicationState {
    Q_OBJECT

public:
    using ApplicationState::ApplicationState;

    bool isActive() const override { return m_active; }
    void setActive(bool active)
    {
        if (m_active != active) {
            m_active = active;
            emit activeChanged(active);
        }
    }

private:
    bool m_active = false;
};

} // namespace quorvel
