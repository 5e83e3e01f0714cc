// Textures read whole: PNGs with libpng (pngread.h), and every other file
// that cannot be read in parts (JPEG, Radiance HDR, ...: image/library.h)
// through the image library's reader of its format. Their pixels are held,
// in the file's own precision, within a bound shared by them all: the least
// recently used given up first and read again when asked for.
#ifndef TQHOST_IMAGE_WHOLETEXTURES_H
#define TQHOST_IMAGE_WHOLETEXTURES_H

#include <cstddef>
#include <string>

#include "image/library.h"

namespace tqhost {

// A texture read whole as loaded: its file, its reader (null: libpng) and
// layout; `key` tells loads apart (a file loaded again is read again).
struct WholeSource {
    const void* key;
    const char* path;
    size_t pathLength;
    const char* reader;
    PixelLayout layout;
};

// The bound of the pixels held, in megabytes, from the next file read; the
// one texture last read is held even beyond it.
void setWholeTexturesMB(double megabytes);

// As the image library's texels: the RGBA of the four texels of `square`,
// the first `channels` (1 to 4) of each. False, with why, when the file
// cannot be read. Any thread.
bool wholeTexels(const WholeSource& source, int channels, const TexelSquare& square, float rgba[4][4],
                 std::string& why);

// Gives up every texture's pixels held, for a process that has forgotten its
// textures; a thread other than the caller keeps its last until it looks up
// another.
TQHOST_API void releaseWholeTextures();

}  // namespace tqhost

#endif
