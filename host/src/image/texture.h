// Texture records of the database: images and the coordinate texture.
#ifndef TQHOST_TEXTURE_H
#define TQHOST_TEXTURE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/host.h"
#include "image/image.h"
#include "image/textureformats.h"

namespace tqhost {

// A texture record (type dbTypeTexture) starts with this header. An image
// made in memory follows it with width * height RGBA floats, rows from the
// top; an image file is read lazily, on its first lookup: a tiled file, or
// an untiled OpenEXR or TIFF file, in parts through OpenImageIO's image
// cache (tiles, or bands of rows), within the cache's memory bound; every
// other file whole, a PNG with libpng, within a bound of their own
// (wholetextures.h).
// Lookups: u runs from the left edge (0) to the right edge (1), v from the
// bottom edge (0) to the top edge (1); bilinear between texel centres and
// clamped to the edge texels outside. A coordinate texture gives
// (u, v, w, 1) of the coordinates it is looked up at, for tests.
enum : int { textureImage = 1, textureCoordinates = 2, textureFile = 3 };

struct TextureRecord {
    int kind;
    int width;
    int height;
    int channels;  // of the file; 4 in memory
};

// What an image file may claim, checked from its header before any pixel is
// read. A file read whole must hold its pixels, in the file's own format,
// in kMaxTextureReadBytes, and so must each tile or band of one read in
// parts; larger images must be tiled or stored as OpenEXR or TIFF (for
// example `oiiotool big.png --tile 64 64 -o big.tif`).
constexpr long long kMaxTextureSide = 65536;
constexpr long long kMaxTextureTexels = 16384LL * 16384;
constexpr int kMaxTextureChannels = 64;
constexpr long long kMaxTextureReadBytes = 1LL << 30;

// What an image file's header claims, for the limits above.
struct TextureHeader {
    long long width = 0, height = 0, depth = 1, channels = 0;
    long long tileWidth = 0, tileHeight = 0, tileDepth = 0;  // 0 wide: untiled
    long long texelBytes = 0;                                 // in the file's own format
};
// Throws SceneError, `what` (the texture and its file) first, when the
// header claims more than the limits.
TQHOST_API void checkTextureHeader(const TextureHeader& header, const std::string& what);

// The largest bound a scene may set.
constexpr float kMaxTextureCacheMB = 65536;

// The image cache's memory bound for this render, in megabytes (the render
// world's, 256 unless set; at least 1); it applies from the next tile read.
TQHOST_API void setTextureCacheMB(Host& host, float megabytes);

// For a render that looks up `textures` (by name; others are never read):
// the bound of the textures read whole, and what to say of it. If they need
// more than the cache's bound held together, each lookup of one not held
// would read its whole file again; so they are held together beyond the
// bound while the process has the memory to spare (twice what they need),
// and the warning says so, or says what it costs. Empty when they fit.
TQHOST_API std::string holdWholeTextures(Host& host, const std::vector<std::pair<std::string, miTag>>& textures);

TQHOST_API miTag addImageTexture(Host& host, const Image& image, const std::string& name = {});
TQHOST_API miTag addCoordinateTexture(Host& host, const std::string& name = {});
// Opens an image file (a PNG without OpenImageIO) and checks its header
// against the limits above; reads no pixels. Throws SceneError naming the file and
// the texture if it cannot be opened or claims too much.
TQHOST_API miTag loadImageTexture(Host& host, const std::string& path, const std::string& name = {});
// Another texture of the file that `loaded` (a texture of loadImageTexture)
// read: the two share what is read and held of it, and what fails of it is
// said once.
TQHOST_API miTag sameImageTexture(Host& host, miTag loaded, const std::string& name);
// False, with transparent black, for a tag that is not a texture, for
// non-finite coordinates on an image, or when the file's pixels cannot be
// read (said once per texture in the log).
TQHOST_API miBoolean lookupTexture(Host& host, miColor* result, miTag texture, const miVector* coords);

}  // namespace tqhost

#endif
