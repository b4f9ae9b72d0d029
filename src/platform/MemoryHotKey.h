#pragma once

#include "platform/HotKey.h"

#include <QList>

namespace quorvel {

// A hot key for tests: combinations the test marks as held by another client cannot be registered;
// press() stands for the user pressing the registered combination.
class MemoryHotKey : public HotKey {
    Q_OBJECT
public:
    bool isAvailable() const override { return m_available; }
    bool registerKey(QKeyCombination combination) override;
    std::optional<QKeyCombination> registeredKey() const override { return m_registered; }

    void setAvailable(bool available) { m_available = available; }
    void setHeldByOtherClient(QKeyCombination combination) { m_heldByOthers.append(combination); }
    // Emits pressed() when a combination is registered; returns whether it did.
    bool press();

private:
    bool m_available = true;
    std::optional<QKeyCombination> m_registered;
    QList<QKeyCombination> m_heldByOthers;
};

} // namespace quorvel
