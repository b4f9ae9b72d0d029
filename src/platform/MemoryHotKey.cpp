/*
 * Keeps one registered combination in memory, replaces it only when the new one can be taken, and
 * emits pressed() on demand.
 */
#include "platform/MemoryHotKey.h"

namespace quorvel {

bool MemoryHotKey::registerKey(QKeyCombination combination)
{
    if (!m_available || m_heldByOthers.contains(combination)) {
        return false;
    }
    m_registered = combination;
    return true;
}

bool MemoryHotKey::press()
{
    if (!m_registered) {
        return false;
    }
    emit pressed();
    return true;
}

} // namespace quorvel
