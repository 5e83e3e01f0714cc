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
// "lights[]", "lights[].area", "options".
#ifndef TQHOST_SCENEKEYS_H
#define TQHOST_SCENEKEYS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

class TQHOST_API SceneKeys {
public:
    SceneKeys(const char* place, std::initializer_list<const char*> keys);
    // Every key listed for these places, sorted, each once.
    static std::vector<std::string> at(std::initializer_list<std::string> places);
    // The known key nearest to `key` by edits, letter case aside; empty when
    // none is close enough to be a likely slip.
    static std::string nearest(const std::string& key, const std::vector<std::string>& known);
    // "unknown key 'KEY'; did you mean 'NEAREST'?", or with the known keys
    // listed when none is near.
    static std::string unknown(const std::string& key, const std::vector<std::string>& known);
};

// A name as messages show it: control characters escaped, and a long one cut
// short with its length, so that a hostile name cannot flood the terminal.
TQHOST_API std::string shownName(const std::string& name);
// What is wrong with a name given to an element of a scene (instance, object,
// texture, light, library, output), to follow the name in a message ("is
// empty"): empty, longer than a path may be, or holding a control character
// (a NUL would cut it short where the system reads it). Empty when nothing.
TQHOST_API std::string nameProblem(const std::string& name);

}  // namespace tqhost

#endif
