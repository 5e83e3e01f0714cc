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

#include <string>
#include <vector>

#include "image/image.h"

namespace tqhost {

// An image file opened as a texture through the cache: its header, and the
// cache's handle for its lookups.
struct OpenedTexture {
    void* handle = nullptr;
    int width = 0, height = 0, channels = 0;
    int originX = 0, originY = 0, originZ = 0;  // of the data window
};

// The texels a bilinear lookup blends, in the image (the data window's
// origin not added): x0 <= x1 and y0 <= y1, each pair one apart or equal.
struct TexelSquare {
    int x0, x1, y0, y1;
};

constexpr int kImageLibraryVersion = 3;

// Every function may be called from any thread. Those that can fail throw
// SceneError, or say why in `why` and return false.
struct ImageLibrary {
    int version;  // kImageLibraryVersion
    // image.h's function of the same name.
    Image (*readImage)(const std::string& path);
    // The cache's memory bound, from the next tile read.
    void (*setCacheMB)(float megabytes);
    // Opens `path` and checks its header against texture.h's limits; `what`
    // names it in the message of the SceneError thrown otherwise.
    OpenedTexture (*openTexture)(const std::string& path, const std::string& what);
    // The RGBA of the four texels of `square` (x0 y0, x1 y0, x0 y1, x1 y1)
    // of an opened texture with `channels` channels (1 to 4); `file` tells
    // the loads of textures apart.
    bool (*texels)(const void* file, const OpenedTexture& texture, int channels, const TexelSquare& square,
                   float rgba[4][4], std::string& why);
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
