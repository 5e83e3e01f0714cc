// The raw format of the buffers that no image format holds (depth, normals,
// motion, tags), little-endian: the magic "TQRB", then five 32-bit unsigned
// words: version (1), width, height, channels and sample type (1: 32-bit
// float, 2: 32-bit unsigned); then the samples, rows from the top, each pixel
// its channels in order. Depth has 1 float channel, normals and motion 3
// (x, y, z), tags 1 unsigned channel.
#ifndef TQHOST_RAW_H
#define TQHOST_RAW_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

enum : uint32_t { rawVersion = 1, rawFloat = 1, rawUnsigned = 2 };

struct RawImage {
    uint32_t width = 0, height = 0, channels = 0, sampleType = rawFloat;
    std::vector<float> floats;      // sampleType rawFloat
    std::vector<uint32_t> values;   // sampleType rawUnsigned
};

// The longest raw file read: 16 GiB.
constexpr uint64_t kMaxRawFileBytes = uint64_t(16) << 30;

TQHOST_API void writeRawImage(const std::string& path, const RawImage& image);
// Throws SceneError for a file that is not a regular file of at most
// kMaxRawFileBytes holding a whole raw image.
TQHOST_API RawImage readRawImage(const std::string& path);
// One raw image in a stream; `name` names the stream in errors. Reading
// holds no more than the stream gives, whatever the header claims, unless
// the caller knows the stream holds `known` samples (checked against its
// length) and the header says as many: then they are held at once, without
// growing. Memory that cannot be had is a SceneError naming the stream.
TQHOST_API void writeRawImage(std::ostream& out, const RawImage& image);
TQHOST_API RawImage readRawImage(std::istream& in, const std::string& name, uint64_t known = 0);
// A raw image written in parts: its header, then all its samples in one or
// more runs of 4-byte words (floats or unsigned), rows from the top.
TQHOST_API void writeRawHeader(std::ostream& out, uint32_t width, uint32_t height, uint32_t channels,
                               uint32_t sampleType);
TQHOST_API void writeRawWords(std::ostream& out, const void* words, size_t count);
// The little-endian words of the format.
TQHOST_API void putRawWord(std::ostream& out, uint32_t v);
TQHOST_API bool getRawWord(std::istream& in, uint32_t& v);

}  // namespace tqhost

#endif
