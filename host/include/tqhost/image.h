// Images of the host and their files, through OpenImageIO.
#ifndef TQHOST_IMAGE_H
#define TQHOST_IMAGE_H

#include <string>
#include <vector>

#include "tqhost/errors.h"

namespace tqhost {

// An RGBA float image, rows from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<float> pixels;  // width * height * 4
    float* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

TQHOST_API void writeImage(const Image& image, const std::string& path);
TQHOST_API Image readImage(const std::string& path);

}  // namespace tqhost

#endif
