#pragma once

#include "records/Clip.h"

#include <QTypeInfo>
#include <atomic>
#include <cstddef>
#include <utility>

namespace quorvel {

// One record shared by every list that holds it, read like a std::shared_ptr<const Clip>. Its count of
// owners lives in the record's own block, not in a control block beside it: every item of a large history is
// one of these, and the block then fits the allocator's 112-byte size instead of 128. Copies from any thread
// are safe, as for a std::shared_ptr.
class SharedClip {
public:
    SharedClip() noexcept = default;
    SharedClip(std::nullptr_t) noexcept {}
    SharedClip(const SharedClip& other) noexcept : m_block(other.m_block) { retain(); }
    SharedClip(SharedClip&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    SharedClip& operator=(const SharedClip& other) noexcept
    {
        SharedClip copy(other);
        swap(copy);
        return *this;
    }
    SharedClip& operator=(SharedClip&& other) noexcept
    {
        SharedClip taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~SharedClip() { release(); }

    // A new record block holding `record`.
    static SharedClip make(Clip record);
    // The bytes the allocator is asked for per record.
    static constexpr size_t blockBytes();

    const Clip* get() const noexcept { return m_block ? &m_block->record : nullptr; }
    const Clip& operator*() const noexcept { return m_block->record; }
    const Clip* operator->() const noexcept { return &m_block->record; }
    explicit operator bool() const noexcept { return m_block != nullptr; }
    // How many hold this record (0 for none), as std::shared_ptr::use_count().
    long use_count() const noexcept
    {
        return m_block ? long(m_block->owners.load(std::memory_order_acquire)) : 0;
    }

    void reset() noexcept { SharedClip().swap(*this); }
    void swap(SharedClip& other) noexcept { std::swap(m_block, other.m_block); }

    friend bool operator==(const SharedClip& a, const SharedClip& b) noexcept
    {
        return a.m_block == b.m_block;
    }
    friend bool operator==(const SharedClip& a, std::nullptr_t) noexcept { return a.m_block == nullptr; }

private:
    struct Block {
        Clip record;
        std::atomic<quint32> owners{1};
    };

    explicit SharedClip(Block* block) noexcept : m_block(block) {}
    void retain() noexcept
    {
        if (m_block) {
            m_block->owners.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept;

    Block* m_block = nullptr;
};

constexpr size_t SharedClip::blockBytes()
{
    return sizeof(Block);
}

} // namespace quorvel

// One owning pointer: moving its bytes moves the ownership.
Q_DECLARE_TYPEINFO(quorvel::SharedClip, Q_RELOCATABLE_TYPE);
