// Pixel memory: ordinary blocks for small images, huge pages for large ones.
#include "core/pixelmemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace tqhost {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this an image takes ordinary memory.
constexpr size_t kLargeImage = size_t(4) << 20;
size_t roundedToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The last large block given back, kept for the next image of the same size:
// a renderer that renders again writes into pages it already has, instead of
// having the system clear fresh ones while its threads fault on them.
std::mutex spareMutex;
void* spare = nullptr;
size_t spareBytes = 0;
}  // namespace

void* allocatePixels(size_t bytes) {
    if (bytes < kLargeImage) return ::operator new(bytes);
    const size_t rounded = roundedToHugePages(bytes);
    {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spare && spareBytes == rounded) return std::exchange(spare, nullptr);
    }
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block) throw std::bad_alloc();
    // Only advice: without huge pages the block works as any other.
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void releasePixels(void* block, size_t bytes) noexcept {
    if (bytes < kLargeImage) return ::operator delete(block);
    std::lock_guard<std::mutex> lock(spareMutex);
    std::free(spare);
    spare = block;
    spareBytes = roundedToHugePages(bytes);
}

}  // namespace tqhost
