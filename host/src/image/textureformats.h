// The image formats a texture file may be in, each known by its first bytes
// (never by the file's name): a file is read by the reader of the format
// they show, and one that shows none is refused at once.
#ifndef TQHOST_IMAGE_TEXTUREFORMATS_H
#define TQHOST_IMAGE_TEXTUREFORMATS_H

#include <cstddef>
#include <string>

#include "core/errors.h"
#include "core/jsonfile.h"

namespace tqhost {

struct TextureFormat {
    const char* name;        // "OpenEXR"
    const char* article;     // "an"
    const char* reader;      // the image library's reader of it; PNG's is libpng
    const char* extensions;  // the names its files usually end in, each between spaces
    bool readAtOpen;         // whether its reader reads the whole file to find its header
};
constexpr size_t kTextureSignatureBytes = 32;
// The format `head`, a file's first kTextureSignatureBytes (all of it when
// shorter), shows; a file that ends within a format's signature shows that
// format if no other. Null when it shows none.
TQHOST_API const TextureFormat* textureFormatOf(const std::string& head);
// The format a file's first bytes show; null when they show none or the
// file cannot be read.
TQHOST_API const TextureFormat* textureFormatOfFile(const std::string& path);

// PNG, which the host reads itself (libpng).
TQHOST_API const TextureFormat* pngTextureFormat();
// What a file whose first bytes (`head`) show no format is not: the format
// its name claims, if any, and the others; and what its first bytes are.
TQHOST_API std::string notATextureImage(const std::string& path, const std::string& head);
// A file's first kTextureSignatureBytes (fewer when it is shorter); throws
// FileError.
TQHOST_API std::string textureFirstBytes(const RegularFile& file, const std::string& path);

}  // namespace tqhost

#endif
