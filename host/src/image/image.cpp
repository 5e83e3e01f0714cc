// Images of the host: their pixel memory and what is checked of their
// values; their files through the image library.
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/bands.h"
#include "image/image.h"
#include "image/library.h"

namespace tqhost {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this an image takes ordinary memory.
constexpr size_t kLargeImage = size_t(4) << 20;
size_t roundedToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

// The last large block given back, kept for the next image of the same size:
// a renderer that renders again writes into pages it already has, instead of
// having the system clear fresh ones while its threads fault on them.
std::mutex spareMutex;
void* spare = nullptr;
size_t spareBytes = 0;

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

NonFinite countNonFinite(const float* values, size_t count, int channels, int threads) {
    if (channels < 1) return {};
    const size_t pixels = count / channels;
    std::mutex mutex;
    NonFinite total;
    forEachBand(pixels, threads, [&](size_t first, size_t end) {
        NonFinite n;
        for (size_t i = first * channels; i < end * channels; i += channels) {
            bool bad = false;
            for (int c = 0; c < channels; ++c) {
                float v = values[i + c];
                if (std::isnan(v)) ++n.nans, bad = true;
                else if (std::isinf(v)) ++n.infinities, bad = true;
            }
            n.pixels += bad;
        }
        std::lock_guard<std::mutex> lock(mutex);
        total.pixels += n.pixels;
        total.nans += n.nans;
        total.infinities += n.infinities;
    }, size_t(1) << 16);
    return total;
}

std::string nonFiniteText(const NonFinite& n) {
    if (!n.pixels) return {};
    return std::to_string(n.pixels) + (n.pixels == 1 ? " pixel is" : " pixels are") + " not finite (" +
           std::to_string(n.nans) + " NaN, " + std::to_string(n.infinities) + " infinite values)";
}

void rgbaFromChannels(const float* channels, int n, float rgba[4]) {
    if (n <= 2) {
        rgba[0] = rgba[1] = rgba[2] = channels[0];
        rgba[3] = n == 2 ? channels[1] : 1.0f;
        return;
    }
    for (int c = 0; c < 3; ++c) rgba[c] = channels[c];
    rgba[3] = n > 3 ? channels[3] : 1.0f;
}

void writeImage(const Image& image, const std::string& path, int threads) {
    imageLibrary().writeImage(image, path, threads);
}

Image readImage(const std::string& path) { return imageLibrary().readImage(path); }

std::string imageFormatProblem(const std::string& format, const std::vector<ImageChannel>& channels, bool perChannel) {
    return imageLibrary().formatProblem(format, channels, perChannel);
}

void writeChannels(const std::string& path, const std::string& format, int width, int height,
                   const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel, int threads) {
    imageLibrary().writeChannels(path, format, width, height, channels, pixels, perChannel, threads);
}

void writeExactExr(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels) {
    imageLibrary().writeExactExr(path, width, height, channels);
}

}  // namespace tqhost
