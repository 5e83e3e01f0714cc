// The keys a scene file may hold, by where they stand. Each part of the
// loader lists the keys it reads beside its code, one line per place:
//
//     const SceneKeys kCameraKeys("camera", {"resolution", "fov", "transform", "lenses"});
//
// and SceneReader::checkKeys refuses an object at that place holding any
// other key, naming it and the nearest known one. Several lists may add to
// one place. Places: "top" (every mode), "top.grid", "top.scene" (one mode),
// "instances[]", "connect", "tag", "textures[]", "camera",
// "camera.transform", "objects[]", "objects[].sphere" (one object type),
// "lights[]", "lights[].area", "lights[].area.disc" (one area shape),
// "options", "output" (an output given as an object).
#ifndef TQHOST_SCENEKEYS_H
#define TQHOST_SCENEKEYS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "core/names.h"

namespace tqhost {

class TQHOST_API SceneKeys {
public:
    SceneKeys(const char* place, std::initializer_list<const char*> keys);
    // Every key listed for these places, sorted, each once.
    static std::vector<std::string> at(std::initializer_list<std::string> places);
};

}  // namespace tqhost

#endif
