// The functions of the image library module behind library.h's table.
#ifndef TQHOST_IMAGE_MODULE_H
#define TQHOST_IMAGE_MODULE_H

#include <string>
#include <vector>

#include "image/library.h"

namespace tqhost {

// files.cpp
void writeImageFile(const Image& image, const std::string& path, int threads, Precision exr);
Image readImageFile(const std::string& path);
std::string formatProblem(const std::string& format, const std::vector<ImageChannel>& channels, bool perChannel);
void writeChannelsFile(const std::string& path, const std::string& format, int width, int height,
                       const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel, int threads);
void writeExactExrFile(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels);

// png.cpp: an RGBA image as PNG, 8 bits, on up to `threads` threads.
void writePng(const Image& image, const std::string& path, int threads);

// cache.cpp
void setCacheMB(float megabytes);
OpenedTexture openTexture(const std::string& path, const std::string& what);
bool cacheTexels(const void* file, const OpenedTexture& texture, int channels, const TexelSquare& square,
                 float rgba[4][4], std::string& why);

}  // namespace tqhost

#endif
