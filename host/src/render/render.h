// Scene jobs and the grid render mode, as tqrender uses them.
#ifndef TQHOST_RENDER_H
#define TQHOST_RENDER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "image/image.h"

namespace tqhost {

struct Output {
    std::string path;  // as written in the scene, resolved against the output directory
};

// What a scene file asks for, built into the host.
struct SceneJob {
    std::string file;
    std::string mode = "grid";
    int width = 0, height = 0;
    Instance* root = nullptr;
    std::vector<Output> outputs;
    // Extra work of a render mode, run with the sample state of each pixel.
    std::function<void(Image&, int threads)> render;
    // The state that the life cycle (beginRender, endRender) gets: the
    // scene's camera and options. Null for the host's default state.
    std::shared_ptr<SampleState> lifeState;
    // Files a render mode writes after the render, beside `outputs`, relative
    // to the output directory; gives their paths.
    std::function<std::vector<std::string>(const Image&, const std::string& dir)> writeFiles;
    // Before the render: the output directory of writeFiles, so that a render
    // mode checks the files it will write as soon as it knows them, before
    // the pixels.
    std::function<void(const std::string& dir)> useOutputDir;
};

// Reads a scene file into the host (libraries, declarations, instances).
// Throws SceneError naming the file and field for a bad scene.
TQHOST_API SceneJob loadScene(Host& host, const std::string& path);

// Evaluates `root` once per pixel with a synthetic state, on `threads` threads.
TQHOST_API Image renderGrid(Host& host, Instance& root, int width, int height, int threads, bool progress = false);

// Sample state of grid pixel (x, y); raster y grows upward from the bottom row.
TQHOST_API void gridState(SampleState& s, int x, int y, int width, int height);

// Converts a shader result of the given type to RGBA.
TQHOST_API void resultToRgba(const Type& type, const void* result, float rgba[4]);

// Registers the host's own shaders that scenes may use (for example "tqhostUV").
TQHOST_API void addHostShaders(Host& host);

}  // namespace tqhost

#endif
