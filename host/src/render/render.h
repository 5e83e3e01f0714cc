// Renders a loaded scene as tqrender does, whatever its mode.
#ifndef TQHOST_RENDER_H
#define TQHOST_RENDER_H

#include <memory>
#include <string>

#include "render/mode.h"

namespace tqhost {

// Reads a scene file into the host (libraries, declarations, instances and
// what its mode needs). Throws SceneError naming the file and field for a
// bad scene.
TQHOST_API std::unique_ptr<RenderMode> loadScene(Host& host, const std::string& path);

struct RenderResult {
    Image image;
    double seconds = 0;  // from the first init to the last exit
    // Of those: the inits and what a mode does before its pixels, the pixels,
    // and the exits.
    double beginSeconds = 0, renderSeconds = 0, endSeconds = 0;
    size_t errors = 0;   // host errors reported since the scene began to load: the image may be wrong
};

// Checks, begins, renders and ends, init and exit on the render stack; the
// exits run however the render ends.
TQHOST_API RenderResult renderImage(Host& host, RenderMode& mode, const RenderContext& context);

// Loads a scene and renders it without files (tests and benchmarks).
TQHOST_API Image renderFile(Host& host, const std::string& path, int threads);

}  // namespace tqhost

#endif
