#pragma once

#include "platform/Paster.h"

namespace quorvel {

// A paster for tests: counts the pastes it was asked to post; the test says whether a modifier is held.
class MemoryPaster : public Paster {
public:
    bool isAvailable() const override { return m_available; }
    bool modifiersHeld() const override { return m_modifiersHeld; }
    bool postPaste() override
    {
        ++m_pastes;
        return m_available;
    }

    void setAvailable(bool available) { m_available = available; }
    void setModifiersHeld(bool held) { m_modifiersHeld = held; }
    int pastes() const { return m_pastes; }

private:
    bool m_available = true;
    bool m_modifiersHeld = false;
    int m_pastes = 0;
};

} // namespace quorvel
