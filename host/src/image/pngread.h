// PNG files read with libpng, for textures: the samples as the image
// library's reader gave them to its cache, so that a PNG texture looks up the
// values it always has without loading that library (library.h).
#ifndef TQHOST_IMAGE_PNGREAD_H
#define TQHOST_IMAGE_PNGREAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/host.h"
#include "image/library.h"

namespace tqhost {

// What libpng, and the image library's PNG reader through it, say of a file
// that does not start with PNG's signature, and what the host says instead.
constexpr char kLibpngNotPng[] = "Not a PNG file";
constexpr char kNotPngSignature[] = "it is not a PNG file: it does not start with PNG's signature";

// A PNG as read, a PixelLayout of 8 or 16 bits a sample: palettes and
// transparency keys expanded to RGB(A), grey of 1, 2 or 4 bits scaled to 8;
// 1 channel grey, 2 grey and alpha, 3 RGB, 4 RGBA. The samples in the
// machine's byte order, the colours multiplied by the alpha, as the image
// library's reader does by default: in integer steps, rounded down, or, for
// a file whose gamma (gAMA, without sRGB) is not 1, as alpha^gamma (the
// gamma to two decimals) times the stored colour.

// The header only; no pixel is read. False, with why, when it is not a PNG
// libpng can read.
TQHOST_API bool readPngLayout(const std::string& path, PixelLayout& layout, std::string& why);
// The whole image. False, with why, when any of it cannot be read (a damaged
// or short file), or when it is no longer a regular file or no longer has
// the layout `expected` (the file changed since its header was read).
TQHOST_API bool readPngPixels(const std::string& path, const PixelLayout& expected, HeldPixels& pixels,
                              std::string& why);

}  // namespace tqhost

#endif
