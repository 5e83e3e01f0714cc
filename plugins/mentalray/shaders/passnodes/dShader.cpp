// The shader base templates are headers (tqc/shader.h). In the Windows build
// this unit also replaces the library's global allocation, so that all that
// passnodes allocates (shader objects, per-ray blocks, lists, strings) comes
// from the renderer's memory. Elsewhere the platform's allocation serves.
#ifdef _WIN32

#include <new>

#include "tqc/allocation.h"

namespace {
const char* const unit = __FILE__;
const int line = __LINE__;
}  // namespace

using TQC::allocation::allocate;
using TQC::allocation::allocateAligned;
using TQC::allocation::release;
using TQC::allocation::releaseAligned;

// Exhaustion is fatal through the renderer, so the nothrow forms never give null.
void* operator new(std::size_t size) { return allocate(unit, line, size); }
void* operator new[](std::size_t size) { return allocate(unit, line, size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(unit, line, size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(unit, line, size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(unit, line, size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(unit, line, size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(unit, line, size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(unit, line, size, std::size_t(a));
}

void operator delete(void* p) noexcept { release(unit, line, p); }
void operator delete[](void* p) noexcept { release(unit, line, p); }
void operator delete(void* p, std::size_t) noexcept { release(unit, line, p); }
void operator delete[](void* p, std::size_t) noexcept { release(unit, line, p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(unit, line, p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(unit, line, p); }
void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(unit, line, p); }
void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(unit, line, p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(unit, line, p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { releaseAligned(unit, line, p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(unit, line, p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(unit, line, p); }

#endif
