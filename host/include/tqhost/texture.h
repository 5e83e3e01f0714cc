// Texture records of the database: images and the coordinate texture.
#ifndef TQHOST_TEXTURE_H
#define TQHOST_TEXTURE_H

#include <string>

#include "tqhost/host.h"
#include "tqhost/image.h"

namespace tqhost {

// A texture record (type dbTypeTexture) is this header followed, for an
// image, by width * height RGBA floats, rows from the top.
// Lookups: u runs from the left edge (0) to the right edge (1), v from the
// bottom edge (0) to the top edge (1); bilinear between texel centres and
// clamped to the edge texels outside. A coordinate texture gives
// (u, v, w, 1) of the coordinates it is looked up at, for tests.
enum : int { textureImage = 1, textureCoordinates = 2 };

struct TextureRecord {
    int kind;
    int width;
    int height;
    int reserved;
};

TQHOST_API miTag addImageTexture(Host& host, const Image& image, const std::string& name = {});
TQHOST_API miTag addCoordinateTexture(Host& host, const std::string& name = {});
// Reads an image file through OpenImageIO; throws SceneError if it cannot.
TQHOST_API miTag loadImageTexture(Host& host, const std::string& path, const std::string& name = {});
// False, with transparent black, for a tag that is not a texture or for
// non-finite coordinates on an image.
TQHOST_API miBoolean lookupTexture(Host& host, miColor* result, miTag texture, const miVector* coords);

}  // namespace tqhost

#endif
