// The image file writers of the host, each through its format's own library
// (zlib for PNG, OpenEXR, libtiff): image.h's writers choose among them.
#ifndef TQHOST_IMAGE_FORMATS_H
#define TQHOST_IMAGE_FORMATS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"

namespace tqhost {

// Pixels of `channels` floats each, rows from the top; `alpha` is the index
// of the channel named "A", or -1. Held whole at `values`, or made a band of
// rows at a time by `rows`, so that a file is written without a copy of the
// whole frame.
struct Pixels {
    int width = 0, height = 0, channels = 0, alpha = -1;
    const float* values = nullptr;
    PixelRows rows;  // image.h

    size_t rowFloats() const { return static_cast<size_t>(width) * channels; }
    // Rows [first, end): where `values` holds them, or made into `scratch`.
    const float* band(int first, int end, std::vector<float>& scratch) const {
        if (values) return values + static_cast<size_t>(first) * rowFloats();
        scratch.resize(static_cast<size_t>(end - first) * rowFloats());
        rows(first, end, scratch.data());
        return scratch.data();
    }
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
// The memory each writer takes at most beside the pixels it is given, with
// their rows made by `rows` (`made`) or held whole.
uint64_t pngWritingBytes(int width, int height, int channels, bool sixteen, bool made, int threads);

// exr.cpp: scanlines compressed with zip, as the image library wrote them,
// on up to `threads` threads: the channels of `pixels` named `names`, each
// at its precision in `stored` (Half or Float). Throws SceneError.
void writeExr(const std::string& path, const Pixels& pixels, const std::vector<std::string>& names,
              const std::vector<Precision>& stored, int threads);
uint64_t exrWritingBytes(int width, int height, const std::vector<Precision>& stored, bool made, int threads);

// tiff.cpp: every channel at `precision` (8 or 16 bits, or 32-bit floats for
// Half and Float), zip-compressed strips of 32 rows, the channel named "A"
// marked as associated alpha. Throws SceneError.
void writeTiff(const std::string& path, const Pixels& pixels, Precision precision, int threads);
uint64_t tiffWritingBytes(int width, int height, int channels, Precision precision, bool made, int threads);

}  // namespace tqhost

#endif
