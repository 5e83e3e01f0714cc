// Pixel memory of images and frame buffers.
#ifndef TQHOST_PIXELMEMORY_H
#define TQHOST_PIXELMEMORY_H

#include <cstddef>
#include <new>
#include <utility>

#include "core/errors.h"

namespace tqhost {

// A render writes every pixel from its own threads, so growing a vector of
// pixels leaves the values unset (rather than zeroing them on one thread
// first), and large images ask for huge pages: touching millions of small
// pages one by one costs more than many renders.
TQHOST_API void* allocatePixels(size_t bytes);
TQHOST_API void releasePixels(void* block, size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocatePixels(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { releasePixels(p, n * sizeof(T)); }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) > 0) ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        else ::new (static_cast<void*>(p)) U;
    }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const PixelAllocator<U>&) const noexcept { return false; }
};

}  // namespace tqhost

#endif
