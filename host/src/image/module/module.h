// The functions of the image library module behind library.h's table.
#ifndef TQHOST_IMAGE_MODULE_H
#define TQHOST_IMAGE_MODULE_H

#include <string>
#include <vector>

#include "image/library.h"

namespace tqhost {

// files.cpp
Image readImageFile(const std::string& path);
// What the image library's error `text` (lines, each of which may name the
// file, some repeating others) says of the file `path`, on one line, without
// naming the file: the host's message names it once.
std::string reasonOf(const std::string& text, const std::string& path);

// cache.cpp
void setCacheMB(float megabytes);
OpenedTexture openTexture(const std::string& path, const char* reader, const std::string& what);
bool cacheTexels(const void* file, const OpenedTexture& texture, int channels, const TexelSquare& square,
                 float rgba[4][4], std::string& why);
bool readPixels(const std::string& path, const char* reader, const PixelLayout& expected, HeldPixels& pixels,
                std::string& why);

}  // namespace tqhost

#endif
