// The raw format of depth, normal, motion and tag buffers.
#include "output/raw.h"

#include "core/jsonfile.h"
#include "core/names.h"
#include "core/checkedfile.h"
#include "core/pixelmemory.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstring>
#include <istream>

namespace tqhost {

namespace {
// Compared byte for byte with the first four bytes read; any other magic rejects the stream before
// any word is read.
const char kRawMagic[4] = {'T', 'Q', 'R', 'B'};
}  // namespace

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void putRawWord(std::ostream& out, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

bool getRawWord(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    // Built from single bytes, so the value read is the same on any host.
    v = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

// The header is 24 bytes: the 4-byte magic, then version, width, height, channels and sample type.
void writeRawHeader(std::ostream& out, uint32_t width, uint32_t height, uint32_t channels, uint32_t sampleType) {
    out.write(kRawMagic, 4);
    for (uint32_t w : {static_cast<uint32_t>(rawVersion), width, height, channels, sampleType}) putRawWord(out, w);
}

void writeRawWords(std::ostream& out, const void* words, size_t count) {
    // Little-endian words, a block at a time rather than a stream call per
    // word.
    constexpr size_t kBlock = 4096;
    // 4096 words, 16 KiB on the stack; the last pass writes what is left, e.g. 10000 words go as
    // 4096, 4096 and 1808.
    unsigned char block[kBlock * 4];
    const unsigned char* from = static_cast<const unsigned char*>(words);
    for (size_t at = 0; at < count; at += kBlock) {
        const size_t n = std::min(kBlock, count - at);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            // memcpy reads each word without alignment demands and keeps a float's bits unchanged.
            std::memcpy(&v, from + (at + i) * 4, 4);
            for (int k = 0; k < 4; ++k) block[i * 4 + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        out.write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(n * 4));
    }
}

// The header takes its sizes from the fields, but the sample count from the vector, so the vector
// must hold width × height × channels entries for the file to read back.
void writeRawImage(std::ostream& out, const RawImage& image) {
    writeRawHeader(out, image.width, image.height, image.channels, image.sampleType);
    if (image.sampleType == rawUnsigned) writeRawWords(out, image.values.data(), image.values.size());
    else writeRawWords(out, image.floats.data(), image.floats.size());
}

void writeRawImage(const std::string& path, const RawImage& image) {
    CheckedFile file(path);
    writeRawImage(file.stream(), image);
    file.finish();
}

RawImage readRawImage(std::istream& in, const std::string& name, uint64_t known) {
    char magic[4];
    RawImage r;
    uint32_t version = 0;
    // The checks stop at the first failed read; a width or height of 0 passes and gives no
    // samples.
    if (!in.read(magic, 4) || std::memcmp(magic, kRawMagic, 4) != 0 || !getRawWord(in, version) ||
        version != rawVersion || !getRawWord(in, r.width) || !getRawWord(in, r.height) || !getRawWord(in, r.channels) ||
        !getRawWord(in, r.sampleType) || (r.sampleType != rawFloat && r.sampleType != rawUnsigned) ||
        r.channels == 0 || r.channels > 16 || r.width > 65536 || r.height > 65536)
        throw SceneError("'" + name + "' is not a raw image of version 1");
    // Grows with what the file holds, never by the size its header claims,
    // unless the caller knows the stream holds it.
    const uint64_t n = uint64_t(r.width) * r.height * r.channels;
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height) + ", " +
                             std::to_string(r.channels) + (r.channels == 1 ? " channel" : " channels");
    holding("the samples of '" + name + "'", size, n * 4, [&] {
        // Reserved only when the header agrees with a count the caller vouches for; otherwise
        // push_back grows with the samples actually read, so a header claiming 65536 × 65536 × 16
        // fails at the stream's end instead of allocating up front.
        if (n == known) {
            if (r.sampleType == rawUnsigned) r.values.reserve(n);
            else r.floats.reserve(n);
        }
        constexpr uint64_t kBlock = 4096;
        unsigned char block[kBlock * 4];
        for (uint64_t at = 0; at < n; at += kBlock) {
            const size_t count = static_cast<size_t>(std::min(kBlock, n - at));
            if (!in.read(reinterpret_cast<char*>(block), static_cast<std::streamsize>(count * 4)))
                throw SceneError("'" + name + "' ends before its last sample");
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* b = block + 4 * i;
                // Same little-endian assembly as getRawWord, done on the buffered block.
                const uint32_t v = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
                if (r.sampleType == rawUnsigned) r.values.push_back(v);
                else {
                    float f;
                    // The word's bits become the float unchanged.
                    std::memcpy(&f, &v, 4);
                    r.floats.push_back(f);
                }
            }
        }
    });
    return r;
}

RawImage readRawImage(const std::string& path) {
    // RegularFile bounds the size by kMaxRawFileBytes before anything is read; its descriptor is
    // handed to a GNU stdio_filebuf to be read as a stream.
    RegularFile file(path, kMaxRawFileBytes, "raw image");
    __gnu_cxx::stdio_filebuf<char> buffer(file.release(), std::ios::in | std::ios::binary);
    std::istream in(&buffer);
    // No known count, so samples are held only as they arrive.
    RawImage r = readRawImage(in, shownPath(path));
    // A whole file is exactly 24 + 4n bytes; anything after the last sample is refused.
    if (in.peek() != std::char_traits<char>::eof())
        throw SceneError("'" + shownPath(path) + "' has data after its last sample");
    return r;
}

}  // namespace tqhost
