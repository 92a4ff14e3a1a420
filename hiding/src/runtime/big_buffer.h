// Per-element arrays of a big picture: left uninitialised (every entry is written before it is
// read) and, from 32 MiB, aligned for transparent huge pages and advised to use them, so the
// gigabyte a 24 MP picture needs costs hundreds of page faults rather than hundreds of thousands.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace mirel {

template <typename T>
struct BigBufferAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kHugeFrom = std::size_t{32} << 20;

    BigBufferAllocator() = default;
    template <typename U>
    BigBufferAllocator(const BigBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom) {
            if (void* p = std::malloc(bytes ? bytes : 1)) return static_cast<T*>(p);
            throw std::bad_alloc();
        }
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a kernel that declines changes nothing
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <typename U>
    void construct(U* at) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const BigBufferAllocator&, const BigBufferAllocator&) { return true; }
};

template <typename T>
using BigBuffer = std::vector<T, BigBufferAllocator<T>>;

// A buffer of n elements whose pages are mapped already: the page faults, which cost far more
// than the writes that follow, are taken on the thread that calls this, which may have nothing
// better to do, and not later in the loop that fills the buffer.
template <typename T>
BigBuffer<T> Prefaulted(std::size_t n) {
    BigBuffer<T> buffer(n);
    auto* bytes = reinterpret_cast<volatile unsigned char*>(buffer.data());
    for (std::size_t at = 0; at < n * sizeof(T); at += 4096) bytes[at] = 0;
    return buffer;
}

}  // namespace mirel
