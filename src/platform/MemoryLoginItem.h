#pragma once

#include "platform/LoginItem.h"
#include "runtime/UserFacingError.h"

#include <optional>

namespace quorvel {

// A login item for tests; setFailure() makes the next changes throw that sentence.
class MemoryLoginItem : public LoginItem {
public:
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override
    {
        if (m_failure) {
            throw UserFacingError(*m_failure);
        }
        m_enabled = enabled;
    }

    void setFailure(std::optional<QString> sentence) { m_failure = std::move(sentence); }

private:
    bool m_enabled = false;
    std::optional<QString> m_failure;
};

} // namespace quorvel
