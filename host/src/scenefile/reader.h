// Reading scene files: the JSON, its fields and what every mode has (shader
// libraries and declarations, instances with their parameter values and
// connections, the image files to write). A loader per mode (grid.cpp,
// scene.cpp, merge.cpp) reads the rest and gives the render mode.
#ifndef TQHOST_READER_H
#define TQHOST_READER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "render/mode.h"
#include "scenefile/keys.h"

namespace tqhost {

class TQHOST_API SceneReader {
public:
    SceneReader(Host& host, std::string path);

    const nlohmann::json& doc() const { return doc_; }
    const std::string& path() const { return path_; }
    Host& host() { return host_; }

    // A SceneError "FILE: FIELD: WHAT".
    SceneError error(const std::string& field, const std::string& what) const;
    // A JSON number that a float holds: finite and within the float range.
    static bool floatValue(const nlohmann::json& j, float& out);
    // Field `key` of object `o` at `at`: a text; [x, y, z] of such numbers;
    // [r, g, b] of such numbers (alpha 1).
    std::string text(const nlohmann::json& o, const std::string& at, const char* key) const;
    miVector vectorField(const nlohmann::json& o, const std::string& at, const char* key) const;
    miColor colourField(const nlohmann::json& o, const std::string& at, const char* key) const;
    // A text naming a scene element: not empty, no control characters.
    std::string name(const nlohmann::json& o, const std::string& at, const char* key) const;
    // Refuses a key of object `o` (at field `at`, empty at the top) that none
    // of the places lists (see keys.h).
    void checkKeys(const nlohmann::json& o, const std::string& at, std::initializer_list<std::string> places) const;
    // A path relative to the scene file's folder.
    std::string resolve(const std::string& relative) const;
    // The list at top-level `key`, or an empty one when the key is absent.
    const nlohmann::json& list(const char* key) const;

    void loadLibraries();   // "declarations", "libraries"
    void buildInstances();  // "instances"
    // The instance that a name (a JSON text at `field`) names.
    Instance& instanceNamed(const nlohmann::json& name, const std::string& field);
    // [width, height] at `field`, each from 1 to 16384.
    void resolution(const nlohmann::json* value, const std::string& field, int& width, int& height) const;
    std::vector<std::string> outputs();  // "output"
    // The set-up instances listed at "geometry".
    std::vector<Instance*> setUps(const char* missing);
    miTag stringTag(const std::string& text);
    // Scene elements that parameters may name with {"tag": name}, given at
    // `field`; a name given twice is an error naming both fields.
    void nameTag(const std::string& name, miTag tag, const std::string& field);

private:
    struct Pending {
        Instance* instance;
        std::string path, upstream, field;
    };
    void setValue(Instance& inst, const std::string& path, const Type& type, const nlohmann::json& value,
                  const std::string& field, std::vector<Pending>& pending);

    Host& host_;
    std::string path_, shownPath_, dir_;
    nlohmann::json doc_;
    std::map<std::string, miTag> strings_;
    struct Named {
        miTag tag;
        std::string field;
    };
    std::map<std::string, Named> tags_;
};

// The loader of each mode.
std::unique_ptr<RenderMode> loadGrid(SceneReader& reader);
std::unique_ptr<RenderMode> loadSceneMode(SceneReader& reader);
std::unique_ptr<RenderMode> loadMerge(SceneReader& reader);

}  // namespace tqhost

#endif
