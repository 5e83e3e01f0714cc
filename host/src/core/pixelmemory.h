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
// without taking it from another process); the process's own limits, less
// what it has and will have besides the memory it asks for: RLIMIT_AS less
// the address space it has mapped, the `stacks` it will map and the arenas
// the system's allocator maps for `threads` threads, RLIMIT_DATA less its
// data and `stacks`; and the memory.max of each control group it runs in,
// less what they hold but their file pages, which the system can reclaim;
// the tightest of them.
struct MemoryRoom {
    uint64_t bytes = UINT64_MAX;
    std::string bound;  // "available memory", "the address-space limit, ulimit -v", ...
};
TQHOST_API MemoryRoom memoryRoom(uint64_t stacks = 0, int threads = 0);
// The memory the process holds now (its resident set).
TQHOST_API uint64_t residentBytes();
// For tests: the room memoryRoom gives whatever the machine has (none: the
// machine's again); and the n-th allocation of pixel memory from now (0 the
// next) fails as it does when the memory is full (-1: none).
TQHOST_API void setMemoryRoomForTests(std::optional<uint64_t> bytes);
TQHOST_API void failPixelAllocationForTests(long n);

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
