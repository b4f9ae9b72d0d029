#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <utility>

namespace quorvel {

// A growing array of plain values whose new room is left unwritten, so that several threads can each fill
// their own part of it (and take the first touch of its memory) at once. Growing keeps the contents.
template <typename T> class RawArena {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    RawArena() = default;
    ~RawArena() { std::free(m_data); }
    RawArena(const RawArena&) = delete;
    RawArena& operator=(const RawArena&) = delete;

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }

    void reserve(size_t capacity)
    {
        if (capacity <= m_capacity) {
            return;
        }
        T* grown = static_cast<T*>(std::realloc(m_data, capacity * sizeof(T)));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        m_data = grown;
        m_capacity = capacity;
        adviseLargePages();
    }

    // Room for `count` more values, not yet written; returns the position of the first.
    size_t extend(size_t count)
    {
        if (m_size + count > m_capacity) {
            reserve(std::max(m_size + count, m_capacity + m_capacity / 2));
        }
        const size_t at = m_size;
        m_size += count;
        return at;
    }

    void append(const T* values, size_t count)
    {
        const size_t at = extend(count);
        if (count > 0) {
            std::memcpy(m_data + at, values, count * sizeof(T));
        }
    }

    void swap(RawArena& other)
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    // A large arena is filled page by page, and each first touch of a page costs a fault: large pages
    // make those faults few. Only advice; the kernel may decline.
    void adviseLargePages()
    {
        constexpr size_t page = 4096;
        const size_t bytes = m_capacity * sizeof(T);
        if (bytes < (size_t{8} << 20)) {
            return;
        }
        const auto start = reinterpret_cast<uintptr_t>(m_data);
        const uintptr_t aligned = (start + page - 1) & ~uintptr_t{page - 1};
        const uintptr_t end = (start + bytes) & ~uintptr_t{page - 1};
        if (end > aligned) {
            madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
        }
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace quorvel
