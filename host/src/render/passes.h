// Multipass rendering in scene mode: the camera's lens and output lists that
// set-up shaders extend at init, the frame buffers of the render, the outputs
// written after it, and the host's mirror material for secondary rays.
#ifndef TQHOST_PASSES_H
#define TQHOST_PASSES_H

#include <string>
#include <vector>

#include "render/scene.h"

namespace tqhost {

// Forgets what scene construction and frame buffers hold (Host::reset).
TQHOST_API void resetPasses();

// Makes the scene's camera record carry its resolution and its lenses as a
// list; init and exit see that record (SceneJob::lifeState).
TQHOST_API void installPasses(Host& host, Scene& scene);

// After init, before the pixels: the lenses from the camera's list (the
// scene's own first, then those appended by set-up shaders, in list order;
// at most kMaxLenses), the output statements and pass files checked when the
// scene has an output directory, and frame buffers for the declared user
// buffers. Throws SceneError for a merge of the pass list that cannot be
// made.
TQHOST_API void beginPasses(Host& host, Scene& scene);

// After the render: the camera's output statements, then its pass files
// (passfiles.h), each in list order, file names relative to `dir`. Gives the
// paths written.
TQHOST_API std::vector<std::string> writePasses(const Scene& scene, const Image& colour, const std::string& dir);

// "tqhostMirror" (parameter `tint`, a colour): traces the mirror reflection
// of the ray (ray type reflect, reflection level one deeper) and gives the
// traced colour times the tint on all four channels; black below 8 levels of
// reflection.
TQHOST_API void addMirrorShader(Host& host);

}  // namespace tqhost

#endif
