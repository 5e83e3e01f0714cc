// Pixel memory of images and frame buffers, what the machine has room for,
// and what a failed allocation says.
#ifndef TQHOST_PIXELMEMORY_H
#define TQHOST_PIXELMEMORY_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"

namespace tqhost {

// A render writes every pixel from its own threads, so growing a vector of
// pixels leaves the values unset (rather than zeroing them on one thread
// first), and large images ask for huge pages: touching millions of small
// pages one by one costs more than many renders.
TQHOST_API void* allocatePixels(size_t bytes);
TQHOST_API void releasePixels(void* block, size_t bytes) noexcept;
// The memory a block of pixels of `bytes` takes: huge pages, and the
// alignment the system adds to a large block.
TQHOST_API uint64_t pixelBlockBytes(uint64_t bytes);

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

// Bytes as whole megabytes (2^20 bytes), rounded up: "1024 MB".
TQHOST_API std::string megabytes(uint64_t bytes);

// The memory a process may still take, and what bounds it: the memory the
// machine has available (MemAvailable and free swap: what it can give
// without taking it from another process), the process's own limits
// (RLIMIT_AS, less what it has mapped and `reserved` more address space it
// will map, such as thread stacks; RLIMIT_DATA, less its data), and the
// memory.max of each control group it runs in (less what they hold but
// their reclaimable file pages); the tightest of them.
struct MemoryRoom {
    uint64_t bytes = UINT64_MAX;
    std::string bound;  // "available memory", "the address-space limit (ulimit -v)", ...
};
TQHOST_API MemoryRoom memoryRoom(uint64_t reserved = 0);
// For tests: the room memoryRoom gives whatever the machine has; none goes
// back to the machine's.
TQHOST_API void setMemoryRoomForTests(std::optional<uint64_t> bytes);

// "cannot hold WHAT (DETAIL, N MB): out of memory", for an allocation of
// `bytes` that failed.
TQHOST_API SceneError cannotHold(const std::string& what, const std::string& detail, uint64_t bytes);
// Runs `allocate`; std::bad_alloc out of it is cannotHold's error.
template <class Allocate>
decltype(auto) holding(const std::string& what, const std::string& detail, uint64_t bytes, Allocate&& allocate) {
    try {
        return allocate();
    } catch (const std::bad_alloc&) {
        throw cannotHold(what, detail, bytes);
    }
}

}  // namespace tqhost

#endif
