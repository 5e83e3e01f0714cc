// Pass files: the buffers of a render saved as they are, for merges.
//
// Pass file, little-endian: the magic "TQPF", then the 32-bit unsigned words
// version (1), width, height (1 to 16384 each) and buffer count n (at most
// 37); then n entries of three words: the buffer number (0 colour, 1 depth,
// 2 normal, 3 motion, 4 tag, 12 + k user frame buffer k; ascending, each
// once), the frame-buffer type code it was saved as (0 to 22) and its
// interpolation (1 "+", 0 "-"); then, for each entry in that order, a raw
// image of the raw format (raw.h) of the file's width and height:
// colour and user buffers 4 float channels (r, g, b, a), depth 1 float,
// normal and motion 3 floats (x, y, z), tag 1 unsigned. The buffer numbers
// are those of mi_renderpass_access. A type mask names the colour buffer by
// any colour type (rgba, rgb, a, s, vta, vts, rgba_fp, rgb_fp, rgbe, ...),
// depth by z, normal by n, motion by m, tag by tag and user buffer k by fbk;
// coverage (cov) is not kept.
#ifndef TQHOST_PASSFILES_H
#define TQHOST_PASSFILES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/framebuffers.h"
#include "image/image.h"
#include "output/raw.h"

namespace tqhost {

enum : uint32_t { passFileVersion = 1, passBufferTagNumber = 4 };

struct PassFileBuffer {
    uint32_t number = 0;
    uint32_t typeCode = 13;
    uint32_t interpolated = 1;
    RawImage data;
};

struct PassFile {
    uint32_t width = 0, height = 0;
    std::vector<PassFileBuffer> buffers;  // ascending numbers
    const PassFileBuffer* find(uint32_t number) const;
};

// Channels and sample type of a buffer number; false for a number that
// names no buffer.
TQHOST_API bool passBufferLayout(uint32_t number, uint32_t& channels, uint32_t& sampleType);

// The buffers a type mask names, in ascending numbers, without data; user
// buffers take their type code in `declared` (13 when not declared).
TQHOST_API std::vector<PassFileBuffer> passBuffersOf(miOutputMask types, miOutputMask interpolation,
                                                     const std::map<int, UserFrameBuffer>& declared = {});

// The longest pass file read: 16 GiB (a 16384 x 16384 render's colour,
// depth, normals and two user buffers).
constexpr uint64_t kMaxPassFileBytes = uint64_t(16) << 30;

TQHOST_API void writePassFile(const std::string& path, const PassFile& file);
// Throws SceneError naming the file when it is missing, is not a regular
// file of at most kMaxPassFileBytes or is not a whole pass file; sizes from
// the file are checked against its length before any sample is read.
TQHOST_API PassFile readPassFile(const std::string& path);

// Writes the buffers a type mask names straight from a render's frame
// buffers and colour, without a copy of them. Throws SceneError for a user
// buffer the render did not declare, or an eye buffer it did not keep.
TQHOST_API void writeRenderPassFile(const std::string& path, miOutputMask types, miOutputMask interpolation,
                                    const FrameBuffers& buffers, const Image& colour);

// One pixel of a pass: its buffers by number, each its floats (a label's
// bits in the float), as mi_renderpass_access gives them.
using PassBuffers = std::map<int, std::vector<float>>;
// Zero buffers of the layout of `buffers`.
TQHOST_API PassBuffers pixelBuffers(const std::vector<PassFileBuffer>& buffers);
// Pixel `i` of a file into `to`, and back.
TQHOST_API void loadPixel(const PassFile& file, size_t i, PassBuffers& to);
TQHOST_API void storePixel(const PassBuffers& from, size_t i, PassFile& file);
// Data of every buffer, zero, for a file of its width and height.
TQHOST_API void allocateData(PassFile& file);
// The bytes of the data of every buffer of a file of its width and height.
TQHOST_API uint64_t passFileBytes(const PassFile& file);

}  // namespace tqhost

#endif
