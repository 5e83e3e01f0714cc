// PNG textures, read with libpng (pngread.h) rather than through the image
// library: a PNG cannot be tiled, so that library's cache too read each one
// whole, in its own pixel format, on its first lookup. Their pixels are held
// within the texture cache's memory bound, the least recently used given up
// first and read again when asked for.
#ifndef TQHOST_IMAGE_PNGTEXTURES_H
#define TQHOST_IMAGE_PNGTEXTURES_H

#include <cstddef>
#include <string>

#include "image/library.h"
#include "image/pngread.h"

namespace tqhost {

// A PNG texture as loaded: its file and layout; `key` tells loads apart (a
// file loaded again is read again).
struct PngSource {
    const void* key;
    const char* path;
    size_t pathLength;
    PngLayout layout;
};

// The bound of the pixels held, in megabytes, from the next file read.
void setPngCacheMB(float megabytes);

// As the image library's texels: the RGBA of the four texels of `square`,
// the first `channels` (1 to 4) of each. False, with why, when the file
// cannot be read. Any thread.
bool pngTexels(const PngSource& source, int channels, const TexelSquare& square, float rgba[4][4], std::string& why);

// Gives up every PNG's pixels held, for a process that has forgotten its
// textures; a thread other than the caller keeps its last until it looks up
// another.
TQHOST_API void releasePngTextures();

}  // namespace tqhost

#endif
