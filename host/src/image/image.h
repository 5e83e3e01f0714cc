// Images of the host, and their files: written through each format's own
// library (files.cpp), read through the image library (library.h).
#ifndef TQHOST_IMAGE_H
#define TQHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pixelmemory.h"

namespace tqhost {

// An RGBA float image, rows from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<float, PixelAllocator<float>> pixels;  // width * height * 4
    float* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The pixels of an image of its width and height, unset until the render
// writes every one on the thread that renders it, or zero (`zero`). Memory
// that cannot be had is a SceneError "cannot hold the image (WxH, N MB): out
// of memory".
TQHOST_API void allocateImage(Image& image, bool zero = false);

// Pixels (of `channels` values each) holding a NaN or an infinite value, and
// how many values of each kind; counted on up to `threads` threads.
struct NonFinite {
    size_t pixels = 0, nans = 0, infinities = 0;
};
TQHOST_API NonFinite countNonFinite(const float* values, size_t count, int channels, int threads = 1);
// "N pixels are not finite (a NaN, b infinite values)", or empty when all are.
TQHOST_API std::string nonFiniteText(const NonFinite& n);

// Precisions a channel of an image file may have.
enum class Precision { UInt8, UInt16, Half, Float };

// Finite values that channels of a file cannot hold: in half channels those
// that become infinite (magnitude 65520 and above: beyond half's largest,
// 65504, by more than its rounding); in 8- and 16-bit channels those outside
// 0 to 1, clamped. NaN and infinite values are countNonFinite's.
struct Unheld {
    size_t beyondHalf = 0, clamped8 = 0, clamped16 = 0;
    size_t total() const { return beyondHalf + clamped8 + clamped16; }
};
// Counts in `values` (pixels of `precisions.size()` channels each, channel c
// held at precisions[c]) on up to `threads` threads. With `dividingAlpha`
// (a channel's index), the file stores the other 8- and 16-bit channels
// divided by that alpha where it is above 0 and below 1, as PNG does.
TQHOST_API Unheld countUnheld(const float* values, size_t count, const std::vector<Precision>& precisions,
                              int threads = 1, int dividingAlpha = -1);
// "N values beyond half's range (65504) written as infinite", "N values
// outside 0 to 1 clamped to 8 bits", ... joined by "; ", or empty.
TQHOST_API std::string unheldText(const Unheld& n);

struct ImageChannel;
// How a file in `format` ("png", "exr", "tif" or "tiff", letter case aside)
// stores `channels`: each channel's precision in the file (see
// writeChannels: with `perChannel` EXR keeps each channel's own, otherwise
// all take the widest; EXR holds 8 and 16 bits as half, TIFF half as float,
// PNG 16 bits where the widest is 16-bit and 8 bits otherwise) and the
// channel by whose value the file divides the others (PNG's alpha), or -1.
struct StoredChannels {
    std::vector<Precision> precisions;
    int dividingAlpha = -1;
};
TQHOST_API StoredChannels storedChannels(const std::string& format, const std::vector<ImageChannel>& channels,
                                         bool perChannel);
// The format of an image file's name by its extension ("png", "exr", "tif",
// "tiff", as written), and the channels writeImage writes to it: R, G, B, A
// at `exr` in an EXR, 8 bits in the other formats.
TQHOST_API std::string imageFormatOf(const std::string& path);
// One of the four formats, letter case aside.
TQHOST_API bool isImageFormat(const std::string& format);
TQHOST_API std::vector<ImageChannel> imageChannels(const std::string& format, Precision exr);

// An RGBA image file by the path's extension (.png, .exr, .tif or .tiff,
// letter case aside): `exr` (Half or Float) in EXR, 8 bits in the other
// formats; written on up to `threads` threads. Throws SceneError.
TQHOST_API void writeImage(const Image& image, const std::string& path, int threads = 1,
                           Precision exr = Precision::Half);
// Through the image library. Throws SceneError.
TQHOST_API Image readImage(const std::string& path);
struct ImageChannel {
    std::string name;  // "R", "fb3.G", "Z", ...
    Precision precision;
};
// Why `channels` (see writeChannels) cannot be written in `format`: a format
// other than exr, png, tif and tiff (letter case aside), or channels the
// format does not hold (PNG: 1 to 4). Empty when they can.
TQHOST_API std::string imageFormatProblem(const std::string& format, const std::vector<ImageChannel>& channels,
                                          bool perChannel);
// Writes `pixels` (the channels of each pixel in turn, rows from the top) to
// `path` in `format`. With `perChannel`, EXR gets each channel's own
// precision; otherwise every channel takes the widest. EXR stores 8 and 16
// bits as half; PNG 16 bits as 16 bits, the others as 8; TIFF 8 and 16 bits
// as they are, half and float as 32-bit floats. A channel named "A" is the
// alpha (PNG divides the colours by it). Written on up to `threads`
// threads. Throws SceneError.
TQHOST_API void writeChannels(const std::string& path, const std::string& format, int width, int height,
                              const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel,
                              int threads = 1);
// Rows of pixels made as a file needs them: rows(first, end, out) writes
// rows [first, end), the channels of each pixel in turn, to `out`; called on
// several threads at once for different rows.
using PixelRows = std::function<void(int first, int end, float* out)>;
// As above, the pixels made a band of rows at a time: the file is written
// without a copy of the whole frame.
TQHOST_API void writeChannels(const std::string& path, const std::string& format, int width, int height,
                              const std::vector<ImageChannel>& channels, const PixelRows& rows, bool perChannel,
                              int threads = 1);
// The memory that writing such a file takes at most beside its pixels, with
// their rows made (`made`) or held whole.
TQHOST_API uint64_t writingBytes(const std::string& format, int width, int height,
                                 const std::vector<ImageChannel>& channels, bool perChannel, bool made, int threads);

// A channel of 32-bit samples, kept exactly: floats, or unsigned integers
// (tags) stored as EXR's 32-bit unsigned type.
struct ExactChannel {
    std::string name;  // "Z", "N.X", "tag", ...
    bool isUnsigned = false;
    const void* samples = nullptr;  // 4 bytes each
    size_t stride = 1;              // samples from one pixel to the next
};
// Writes the channels, all of width x height pixels (rows from the top), to
// an OpenEXR file at `path`. Throws SceneError.
TQHOST_API void writeExactExr(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels);

// RGBA of a pixel with n channels: grey fills r, g and b; grey and alpha,
// and RGB, take an opaque alpha where they have none.
TQHOST_API void rgbaFromChannels(const float* channels, int n, float rgba[4]);

}  // namespace tqhost

#endif
