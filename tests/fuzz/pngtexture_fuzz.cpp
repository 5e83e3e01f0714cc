// PNG textures from hostile files: the bytes are a PNG after its signature,
// each whole chunk's CRC made right (so that the fuzzer reaches what is past
// the checksums), loaded as a texture (header and limits) and looked up
// across the image (the pixels read). A damaged file is a message, never a
// fault. Images past 256K texels are left out: how long they take is the
// limits' business, not a fault.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzzhost.h"
#include "image/wholetextures.h"
#include "image/texture.h"

namespace {

namespace fs = std::filesystem;

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

// The file: the signature, then the chunks with their CRCs set; false for
// a header that claims a large image.
bool pngFile(const uint8_t* data, size_t size, std::string& file) {
    file = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(reinterpret_cast<const char*>(data), size);
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(file, at);
        if (length > file.size() - at - 12) break;
        if (file.compare(at + 4, 4, "IHDR") == 0 && length >= 8 &&
            uint64_t(be32(file, at + 8)) * be32(file, at + 12) > (uint64_t(1) << 18))
            return false;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), static_cast<uInt>(length + 4)));
        for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
        at += 12 + length;
    }
    return true;
}

const std::string& path() {
    static const std::string p = (fs::temp_directory_path() / ("tqfuzz-png-" + std::to_string(::getpid()) + ".png")).string();
    static struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(p, ignored);
        }
    } cleanup;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tqhost::Host& host = tqhost::host();
    host.log().setEcho(false);
    std::string file;
    if (!pngFile(data, size, file)) return 0;
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << file;
    tqfuzz::context() = std::to_string(file.size()) + " bytes";
    try {
        const miTag texture = tqhost::loadImageTexture(host, path(), "fuzz");
        for (float u : {-0.5f, 0.0f, 0.3f, 0.5f, 0.99f, 1.0f, 7.0f})
            for (float v : {0.0f, 0.5f, 1.0f}) {
                miColor c;
                miVector at{u, v, 0};
                tqhost::lookupTexture(host, &c, texture, &at);
            }
    } catch (const tqhost::SceneError&) {
        // A header refused: said as the scene's error.
    }
    tqhost::releaseWholeTextures();  // the next input's memory is its own
    tqfuzz::checkAndReset(host);
    return 0;
}
