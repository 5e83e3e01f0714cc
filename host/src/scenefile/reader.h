// Reading scene files; render modes other than the grid register a loader.
#ifndef TQHOST_SCENEFILE_H
#define TQHOST_SCENEFILE_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/render.h"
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
    // Field `key` of object `o` at `at`: a text; [x, y, z] of such numbers.
    std::string text(const nlohmann::json& o, const std::string& at, const char* key) const;
    miVector vectorField(const nlohmann::json& o, const std::string& at, const char* key) const;
    // A text naming a scene element: not empty, no control characters.
    std::string name(const nlohmann::json& o, const std::string& at, const char* key) const;
    // Refuses a key of object `o` (at field `at`, empty at the top) that none
    // of the places lists (see scenekeys.h).
    void checkKeys(const nlohmann::json& o, const std::string& at, std::initializer_list<std::string> places) const;
    // A path relative to the scene file's folder.
    std::string resolve(const std::string& relative) const;

    void loadLibraries();   // "declarations", "libraries"
    void buildInstances();  // "instances"
    Instance& instance(const std::string& key);
    void resolution(int& width, int& height);  // "resolution"
    std::vector<std::string> outputs();         // "output"
    miTag stringTag(const std::string& text);
    // Scene elements that parameters may name with {"tag": name}, given at
    // `field`; a name given twice is an error naming both fields.
    void nameTag(const std::string& name, miTag tag, const std::string& field);

    using ModeLoader = std::function<void(SceneReader&, SceneJob&)>;
    static std::map<std::string, ModeLoader>& modes();

private:
    struct Pending {
        Instance* instance;
        std::string path, upstream, field;
    };
    void setValue(Instance& inst, const std::string& path, const Type& type, const nlohmann::json& value,
                  const std::string& field, std::vector<Pending>& pending);

    Host& host_;
    std::string path_, dir_;
    nlohmann::json doc_;
    std::map<std::string, miTag> strings_;
    struct Named {
        miTag tag;
        std::string field;
    };
    std::map<std::string, Named> tags_;
};

}  // namespace tqhost

#endif
