// The raw format of depth, normal, motion and tag buffers.
#include "output/raw.h"

#include "core/jsonfile.h"
#include "core/names.h"
#include "core/checkedfile.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstring>
#include <istream>

namespace tqhost {

namespace {
const char kRawMagic[4] = {'T', 'Q', 'R', 'B'};
}  // namespace

void putRawWord(std::ostream& out, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

bool getRawWord(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    v = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

void writeRawImage(std::ostream& out, const RawImage& image) {
    out.write(kRawMagic, 4);
    for (uint32_t w : {static_cast<uint32_t>(rawVersion), image.width, image.height, image.channels, image.sampleType})
        putRawWord(out, w);
    // The samples as little-endian words, a block at a time rather than a
    // stream call per word.
    const bool words = image.sampleType == rawUnsigned;
    const size_t count = words ? image.values.size() : image.floats.size();
    constexpr size_t kBlock = 4096;
    unsigned char block[kBlock * 4];
    for (size_t at = 0; at < count; at += kBlock) {
        const size_t n = std::min(kBlock, count - at);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            if (words) v = image.values[at + i];
            else std::memcpy(&v, &image.floats[at + i], 4);
            for (int k = 0; k < 4; ++k) block[i * 4 + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(n * 4));
    }
}

void writeRawImage(const std::string& path, const RawImage& image) {
    CheckedFile file(path);
    writeRawImage(file.stream(), image);
    file.finish();
}

RawImage readRawImage(std::istream& in, const std::string& name) {
    char magic[4];
    RawImage r;
    uint32_t version = 0;
    if (!in.read(magic, 4) || std::memcmp(magic, kRawMagic, 4) != 0 || !getRawWord(in, version) ||
        version != rawVersion || !getRawWord(in, r.width) || !getRawWord(in, r.height) || !getRawWord(in, r.channels) ||
        !getRawWord(in, r.sampleType) || (r.sampleType != rawFloat && r.sampleType != rawUnsigned) ||
        r.channels == 0 || r.channels > 16 || r.width > 65536 || r.height > 65536)
        throw SceneError("'" + name + "' is not a raw image of version 1");
    // Grows with what the file holds, never by the size its header claims.
    const uint64_t n = uint64_t(r.width) * r.height * r.channels;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v;
        if (!getRawWord(in, v)) throw SceneError("'" + name + "' ends before its last sample");
        if (r.sampleType == rawUnsigned) r.values.push_back(v);
        else {
            float f;
            std::memcpy(&f, &v, 4);
            r.floats.push_back(f);
        }
    }
    return r;
}

RawImage readRawImage(const std::string& path) {
    RegularFile file(path, kMaxRawFileBytes, "raw image");
    __gnu_cxx::stdio_filebuf<char> buffer(file.release(), std::ios::in | std::ios::binary);
    std::istream in(&buffer);
    RawImage r = readRawImage(in, shownPath(path));
    if (in.peek() != std::char_traits<char>::eof())
        throw SceneError("'" + shownPath(path) + "' has data after its last sample");
    return r;
}

}  // namespace tqhost
