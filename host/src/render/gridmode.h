// Grid mode, like a shader test bench: a root instance evaluated once per
// pixel with a synthetic state (raster position, point and texture
// coordinates from the pixel; raster y grows upward from the bottom row).
#ifndef TQHOST_GRIDMODE_H
#define TQHOST_GRIDMODE_H

#include <string>
#include <vector>

#include "render/mode.h"

namespace tqhost {

class TQHOST_API GridMode : public RenderMode {
public:
    GridMode(Host& host, Instance& root, int width, int height, std::vector<ImageFile> images);
    int width() const override { return width_; }
    int height() const override { return height_; }
    Instance& root() { return root_; }
    // Statements and pass definitions that init makes are refused: a grid
    // render writes only its images.
    void begin(const RenderContext& context) override;
    Image render(const RenderContext& context) override;

private:
    Instance& root_;
    int width_, height_;
};

// Evaluates `root` once per pixel with a synthetic state, on `threads` threads.
TQHOST_API Image renderGrid(Host& host, Instance& root, int width, int height, int threads, bool progress = false);

// Sample state of grid pixel (x, y); raster y grows upward from the bottom row.
TQHOST_API void gridState(SampleState& s, int x, int y, int width, int height);

// Converts a shader result of the given type to RGBA.
TQHOST_API void resultToRgba(const Type& type, const void* result, float rgba[4]);

// Scene names given to the pixels in vertical bands, left to right, so that
// shaders deciding by instance scene name show their work: each name becomes
// an instance record whose parent carries it, and the instance this gives
// puts the band's instance in the state and calls `root`.
TQHOST_API Instance& objectBands(Host& host, Instance& root, const std::vector<std::string>& names);

}  // namespace tqhost

#endif
