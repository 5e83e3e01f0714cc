// The image file writers of the host, each through its format's own library
// (zlib for PNG, OpenEXR, libtiff): image.h's writers choose among them.
#ifndef TQHOST_IMAGE_FORMATS_H
#define TQHOST_IMAGE_FORMATS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace tqhost {

// Pixels of `channels` floats each, rows from the top; `alpha` is the index
// of the channel named "A", or -1.
struct Pixels {
    int width = 0, height = 0, channels = 0, alpha = -1;
    const float* values = nullptr;
};

// A float as an unsigned integer of `max` steps, as the image library's
// conversion gives it (so files hold the values they always have): rounded
// half away from zero, clamped to [0, max], NaN as 0.
inline uint32_t toSteps(float v, float max) {
    float s = std::round(v * max);
    if (!(s > 0.0f)) return 0;
    return static_cast<uint32_t>(s < max ? s : max);
}

// Colours of a pixel of integer steps divided by its alpha (rounded down,
// capped at `max`), as PNG keeps them; alpha 0 leaves them.
inline void unassociate(uint32_t* steps, int channels, int alpha, uint32_t max) {
    const uint32_t a = steps[alpha];
    if (a == 0 || a == max) return;  // nothing to divide, or a division that gives back its value
    for (int c = 0; c < channels; ++c)
        if (c != alpha) steps[c] = std::min<uint32_t>(max, steps[c] * max / a);
}

// png.cpp: 8 or 16 bits, 1 to 4 channels, the colours unassociated from a
// channel named "A". Throws SceneError.
void writePng(const std::string& path, const Pixels& pixels, bool sixteen, int threads);

// exr.cpp: one EXR channel read from memory, `xStride` and `yStride` bytes
// from one sample to the next along a row and down a column.
struct ExrChannel {
    std::string name;
    Precision precision;  // Half or Float in the file, else UInt32 (below)
    bool isUnsigned = false;  // 32-bit unsigned in memory and in the file
    const char* base = nullptr;
    size_t xStride = 0, yStride = 0;
};
// Scanlines compressed with zip, as the image library wrote them, on up to
// `threads` threads. Throws SceneError.
void writeExr(const std::string& path, int width, int height, const std::vector<ExrChannel>& channels, int threads);

// tiff.cpp: every channel at `precision` (8 or 16 bits, or 32-bit floats for
// Half and Float), zip-compressed strips of 32 rows, the channel named "A"
// marked as associated alpha. Throws SceneError.
void writeTiff(const std::string& path, const Pixels& pixels, Precision precision, int threads);

}  // namespace tqhost

#endif
