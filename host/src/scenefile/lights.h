// Lights, shadows and geometry shaders of scene-mode scene files, and the tie
// between the host's lights and a scene's objects.
//
// Scene-file fields:
//   "lights": [{"name", "type": "point" | "direction" | "spot", "position",
//               "direction", "shader": instance,
//               "area": {"shape": "rectangle" | "disc" | "sphere" | "cylinder"
//                        | "object" | "user", "edgeU", "edgeV", "radius",
//                        "object": object name, "samples": [u, v]}}]
//   "irradiance": [r, g, b]       what mi_compute_irradiance gives
//   "options": {"shadowMode": true | false}   shadows traced (on by default)
//   "geometry": [instance, ...]   geometry shaders, run once before the tiles
//   objects[i].shadowTransmittance: [r, g, b]   (opaque without it)
// Lights and objects can be named by parameters with {"tag": name}: a light
// gives its light instance, an object its object instance.
#ifndef TQHOST_SCENELIGHTS_H
#define TQHOST_SCENELIGHTS_H

#include <vector>

#include "core/lights.h"
#include "render/scene.h"
#include "scenefile/reader.h"

namespace tqhost {

// Host shaders for lit scenes: "tqhostLight" (a light of `color`, through
// mi_trace_shadow when `shadows` is on) and "tqhostLights" (a material that
// adds up the delivered samples of its `lights`, with the number of samples
// counted as alpha).
TQHOST_API void addLightShaders(Host& host);

// Shadows and object area lights of the host from this scene's objects.
TQHOST_API void attachLights(Host& host, const Scene& scene);

class SceneLights {
public:
    explicit SceneLights(SceneReader& reader) : r_(reader) {}
    // Before the instances: light and object records that parameters name.
    void declare();
    // After the objects: installs the scene with the records made ahead, then
    // the shaders of the lights, geometry shaders, options, and the job's
    // life-cycle state and render.
    void install(Scene& scene, SceneJob& job);

private:
    struct PendingLight {
        miTag instance;
        std::string shader, field;
    };
    SceneReader& r_;
    std::vector<PendingLight> lights_;
    std::vector<SceneObject> objects_;  // records made ahead, by index
};

}  // namespace tqhost

#endif
