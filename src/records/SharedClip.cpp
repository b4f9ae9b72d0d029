#include "records/SharedClip.h"

namespace quorvel {

SharedClip SharedClip::make(Clip record)
{
    return SharedClip(new Block{std::move(record)});
}

void SharedClip::release() noexcept
{
    // The last owner deletes the block; the release-acquire pair makes every earlier owner's reads of the
    // record happen before that.
    if (m_block && m_block->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete m_block;
    }
    m_block = nullptr;
}

} // namespace quorvel
