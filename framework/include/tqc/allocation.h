// Global allocation through the renderer's memory, for a library that routes
// every new and delete to the renderer (passnodes in its Windows build). The
// replaced operators forward here, with the file and line of their unit.
#ifndef TQC_ALLOCATION_H
#define TQC_ALLOCATION_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "mrshader.h"

namespace TQC {
namespace allocation {

// The renderer's allocator counts in int: a request beyond that is refused
// whole, never cut down to a smaller block. `extra` is room the caller needs
// beyond the request; the message names the request itself.
inline void* allocateWithRoom(const char* file, int line, std::size_t size, std::size_t extra) {
    if (size == 0) size = 1;
    void* block = nullptr;
    if (size <= static_cast<std::size_t>(INT_MAX) && extra <= static_cast<std::size_t>(INT_MAX) - size)
        block = mi_mem_int_allocate(file, line, size + extra);
    if (!block)
        mi_fatal("miMemory::new - unable to allocate memory (%llu bytes)\n", static_cast<unsigned long long>(size));
    return block;
}

// A block of `size` bytes (1 for 0); exhaustion is fatal through the renderer.
inline void* allocate(const char* file, int line, std::size_t size) {
    return allocateWithRoom(file, line, size, 0);
}

inline void release(const char* file, int line, void* block) {
    if (block) mi_mem_int_release(file, line, block);
}

// Over-aligned objects: the renderer's block is larger by the alignment and
// one pointer, and the address of the block sits just before the object.
inline void* allocateAligned(const char* file, int line, std::size_t size, std::size_t alignment) {
    if (alignment < alignof(void*)) alignment = alignof(void*);
    char* block = static_cast<char*>(allocateWithRoom(file, line, size, alignment - 1 + sizeof(void*)));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    std::uintptr_t aligned = (start + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    char* object = block + (aligned - reinterpret_cast<std::uintptr_t>(block));
    reinterpret_cast<void**>(object)[-1] = block;
    return object;
}

inline void releaseAligned(const char* file, int line, void* object) {
    if (object) mi_mem_int_release(file, line, static_cast<void**>(object)[-1]);
}

}  // namespace allocation
}  // namespace TQC

#endif
