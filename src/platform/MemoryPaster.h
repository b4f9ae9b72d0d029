#pragma once

#include "platform/Paster.h"

#include <optional>

namespace quorvel {

// A paster for tests: counts the pastes it was asked to post; the test says whether a modifier is held and
// which window has the keyboard (by default whichever window is asked about).
class MemoryPaster : public Paster {
public:
    bool isAvailable() const override { return m_available; }
    bool modifiersHeld() const override { return m_modifiersHeld; }
    bool keysReach(quint64 window) const override { return !m_keyboardFocus || *m_keyboardFocus == window; }
    bool postPaste() override
    {
        ++m_pastes;
        return m_available;
    }

    void setAvailable(bool available) { m_available = available; }
    void setModifiersHeld(bool held) { m_modifiersHeld = held; }
    void setKeyboardFocus(std::optional<quint64> window) { m_keyboardFocus = window; }
    int pastes() const { return m_pastes; }

private:
    bool m_available = true;
    bool m_modifiersHeld = false;
    std::optional<quint64> m_keyboardFocus;
    int m_pastes = 0;
};

} // namespace quorvel
