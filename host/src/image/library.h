// The image library: everything of the host that uses OpenImageIO (the
// texture cache, reading image files), built as a module of its own,
// tqimage.so beside libtqhost.so, that the host opens on the first texture
// file opened or image read. OpenImageIO brings some 260 shared libraries
// that take longer to load than many renders; a run that reads no image file
// never loads them (images are written without it, image/files.cpp). The
// module's sources are in image/module/; the host reaches them only through
// this table.
#ifndef TQHOST_IMAGE_LIBRARY_H
#define TQHOST_IMAGE_LIBRARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixelmemory.h"
#include "image/image.h"

namespace tqhost {

// How the samples of an image held whole are stored: each sample of a texel
// in the file's own precision where the host converts it as the image
// library does, else as a float.
enum class SampleType : int { UInt8 = 1, UInt16 = 2, Half = 3, Float = 4 };

inline size_t sampleBytes(SampleType type) {
    return type == SampleType::UInt8 ? 1 : type == SampleType::Float ? 4 : 2;
}

// An image held whole: `channels` samples a texel (the file's first four at
// most), rows from the top.
struct PixelLayout {
    int width = 0, height = 0;
    int channels = 0;
    SampleType type = SampleType::UInt8;
    size_t bytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels) *
               sampleBytes(type);
    }
    bool operator==(const PixelLayout& o) const {
        return width == o.width && height == o.height && channels == o.channels && type == o.type;
    }
};

struct HeldPixels {
    PixelLayout layout;
    // Left unset until read, so that a short file that claims much fails
    // before its memory is touched; words of four bytes keep floats aligned.
    std::vector<uint32_t, PixelAllocator<uint32_t>> storage;
    unsigned char* samples() { return reinterpret_cast<unsigned char*>(storage.data()); }
    const unsigned char* samples() const { return reinterpret_cast<const unsigned char*>(storage.data()); }
    size_t bytes() const { return storage.size() * sizeof(uint32_t); }
    // Room for the layout's samples.
    void allocate() { storage.resize((layout.bytes() + 3) / 4); }
};

// An image file opened as a texture: read in parts through the cache
// (`handle` set) or whole (`whole`, held by the host).
struct OpenedTexture {
    void* handle = nullptr;
    int width = 0, height = 0, channels = 0;
    int originX = 0, originY = 0, originZ = 0;  // of the data window
    PixelLayout whole;                          // of one read whole
};

// The texels a bilinear lookup blends, in the image (the data window's
// origin not added): x0 <= x1 and y0 <= y1, each pair one apart or equal.
struct TexelSquare {
    int x0, x1, y0, y1;
};

constexpr int kImageLibraryVersion = 4;

// Every function may be called from any thread. Those that can fail throw
// SceneError, or say why in `why` and return false. `reader` names the image
// library's reader of the file's format ("openexr"): a file is opened by the
// reader of the format its first bytes show, never by one that guesses.
struct ImageLibrary {
    int version;  // kImageLibraryVersion
    // image.h's function of the same name.
    Image (*readImage)(const std::string& path);
    // The cache's memory bound, from the next tile read.
    void (*setCacheMB)(float megabytes);
    // Opens `path` and checks its header against texture.h's limits; `what`
    // names it in the message of the SceneError thrown otherwise. An OpenEXR
    // or TIFF file of more than one tile or band of rows is read in parts
    // through the cache; every other file is read whole.
    OpenedTexture (*openTexture)(const std::string& path, const char* reader, const std::string& what);
    // The RGBA of the four texels of `square` (x0 y0, x1 y0, x0 y1, x1 y1)
    // of a texture read in parts with `channels` channels (1 to 4); `file`
    // tells the loads of textures apart.
    bool (*texels)(const void* file, const OpenedTexture& texture, int channels, const TexelSquare& square,
                   float rgba[4][4], std::string& why);
    // The pixels of a texture read whole, if the file still has `expected`'s
    // layout.
    bool (*readPixels)(const std::string& path, const char* reader, const PixelLayout& expected, HeldPixels& pixels,
                       std::string& why);
};

// The library, opened on the first call. Throws SceneError when it cannot be.
TQHOST_API const ImageLibrary& imageLibrary();
// Starts opening the library on a thread of its own, once, so that its load
// runs beside the rest of a scene's loading; imageLibrary() then waits for
// it. A failure is said by imageLibrary().
TQHOST_API void startOpeningImageLibrary();
// Whether this process has opened it.
TQHOST_API bool imageLibraryLoaded();

}  // namespace tqhost

// The module's one entry point.
extern "C" const tqhost::ImageLibrary* tqImageLibrary();

#endif
