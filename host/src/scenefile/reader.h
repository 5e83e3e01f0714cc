// Reading scene files: the JSON, its fields and what every mode has (shader
// libraries and declarations, instances with their parameter values and
// connections, the image files to write). A loader per mode (grid.cpp,
// scene.cpp, merge.cpp) reads the rest and gives the render mode.
#ifndef TQHOST_READER_H
#define TQHOST_READER_H

#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "core/roles.h"
#include "render/mode.h"
#include "scenefile/keys.h"

namespace tqhost {

// The errors of a scene file gathered by SceneReader, one to a line.
class TQHOST_API GatheredSceneErrors : public SceneError {
public:
    using SceneError::SceneError;
};

class TQHOST_API SceneReader {
public:
    SceneReader(Host& host, std::string path);

    const nlohmann::json& doc() const { return doc_; }
    const std::string& path() const { return path_; }
    Host& host() { return host_; }

    // A SceneError "FILE: FIELD: WHAT".
    SceneError error(const std::string& field, const std::string& what) const;
    // Mistakes after which loading can go on (unknown keys and names, values
    // of the wrong kind) are gathered and given together, one line each, the
    // first kMaxReported of them: by finish() when loading ends, or by fail()
    // ahead of an error that stops it.
    static constexpr size_t kMaxReported = 20;
    void report(const std::string& field, const std::string& what);
    void report(const SceneError& e);
    // Whether a further report would be shown (a costly hint can be spared).
    bool shown() const { return reported_.size() < kMaxReported; }
    void finish();
    [[noreturn]] void fail(const SceneError& e) const;
    // A warning line of the log, "FILE: FIELD: WHAT", kMaxReported at most;
    // the count of the others follows when loading ends.
    void warn(const std::string& field, const std::string& what);

    // A JSON number that a float holds: finite and within the float range.
    static bool floatValue(const nlohmann::json& j, float& out);
    // "AT.KEY: missing: give WHAT" when object `o` lacks `key`: a required
    // key left out is said to be missing, not of the wrong kind.
    void require(const nlohmann::json& o, const std::string& at, const char* key, const std::string& what) const;
    // Field `key` of object `o` at `at`: a text; [x, y, z] of such numbers;
    // [r, g, b] of such numbers (alpha 1); a finite number above 0.
    std::string text(const nlohmann::json& o, const std::string& at, const char* key) const;
    miVector vectorField(const nlohmann::json& o, const std::string& at, const char* key) const;
    miColor colourField(const nlohmann::json& o, const std::string& at, const char* key) const;
    float positive(const nlohmann::json& o, const std::string& at, const char* key) const;
    // A text naming a scene element: not empty, no control characters.
    std::string name(const nlohmann::json& o, const std::string& at, const char* key) const;
    // Reports each key of object `o` (at field `at`, empty at the top) that
    // none of the places lists (see keys.h).
    void checkKeys(const nlohmann::json& o, const std::string& at, std::initializer_list<std::string> places);
    // A path relative to the scene file's folder.
    std::string resolve(const std::string& relative) const;
    // The list at top-level `key`, or an empty one when the key is absent.
    const nlohmann::json& list(const char* key) const;

    void loadLibraries();   // "declarations", "libraries"
    void buildInstances();  // "instances"
    // The instance that a name (a JSON text at `field`) names for `role`;
    // null, with the mistake reported, for anything else or for an instance
    // whose result the role cannot take. What a scene's fields name, and what
    // connects to it, is used; finish() warns of every other instance.
    Instance* instanceNamed(const nlohmann::json& name, const std::string& field, Role role);
    // [width, height] at `field`, each from 1 to 16384.
    void resolution(const nlohmann::json* value, const std::string& field, int& width, int& height) const;
    // "output": file names, or {"file": name, "precision": "half" or "float"}.
    std::vector<ImageFile> outputs();
    // The set-up instances listed at "geometry". With `required` (what the
    // list holds, for the message), the list must be given and not empty.
    std::vector<Instance*> setUps(const char* required);
    // What an instance reaches: its connections and the shader instances
    // that its tag parameters name, each with the parameter's path.
    struct Reach {
        std::string path;
        const Instance* instance;
    };
    std::vector<Reach> reaches(const Instance& inst) const;
    // The files the scene reads (the scene file, declarations, libraries,
    // textures), which no output may overwrite; `what` names one in
    // messages ("the texture file 'x.png' (textures[0].file)").
    const InputFiles& inputs() const { return inputs_; }
    void addInput(const std::string& path, const std::string& what) { inputs_.add(path, what); }
    // The scene file's instances that nothing reaches (known once finish()
    // has passed): the render neither initialises nor calls them.
    const std::vector<const Instance*>& unreached() const { return unreached_; }
    miTag stringTag(const std::string& text);
    // Scene elements that parameters may name with {"tag": name}, given at
    // `field`: a texture, a light or an object (TagKind::Geometry). A name
    // given twice is an error naming both fields.
    void nameTag(const std::string& name, miTag tag, TagKind kind, const std::string& field);
    // The textures that parameters name, by name, in the file's order.
    std::vector<std::pair<std::string, miTag>> namedTextures() const;

private:
    struct Pending {
        Instance* instance;
        std::string path, upstream, field;
        bool shaderTag = false;  // the tag of the upstream's shader call, not a connection
    };
    using Codes = std::vector<std::pair<int, std::string>>;
    void setValue(Instance& inst, const std::string& path, const Type& type, const nlohmann::json& value,
                  const std::string& field, std::vector<Pending>& pending, const Codes* codes);
    void setTag(Instance& inst, const std::string& path, TagKind kind, const nlohmann::json& value,
                const std::string& field, std::vector<Pending>& pending);
    void connect(const Pending& p);
    ImageFile imageFile(const nlohmann::json& entry, const std::string& field);
    std::string reportedText(const std::string& last) const;
    void findUnreached();
    void addDeclarationInputs(const std::string& fileOrDirectory, const std::string& field);
    // The textures that parameters name, or those none names, in the file's order.
    std::vector<std::string> textureNames(bool named) const;
    void warnUnnamedTextures();
    // "no instance named 'X'", with the nearest name or what else X names.
    std::string noInstance(const std::string& name) const;

    Host& host_;
    std::string path_, shownPath_, dir_;
    nlohmann::json doc_;
    std::map<std::string, miTag> strings_;
    struct Named {
        miTag tag;
        TagKind kind;
        std::string field;
        size_t order;       // of naming, for warnings in the file's order
        bool used = false;  // a parameter names it
    };
    std::map<std::string, Named> tags_;
    // Instances whose making failed (reported): names of them say nothing more.
    std::set<std::string> unmade_;
    // The instances of the scene file by their fields, and those that the
    // scene's fields name (roots of what the render evaluates).
    std::vector<std::pair<const Instance*, std::string>> made_;
    std::vector<const Instance*> used_;
    // Tag parameters that name shader instances: the holder reaches the named.
    std::unordered_multimap<const Instance*, Reach> shaderTags_;
    std::vector<const Instance*> unreached_;
    InputFiles inputs_;
    std::vector<std::string> reported_;
    size_t unshown_ = 0;
    size_t warnings_ = 0;
};

// Warns of each colour parameter given while its UseAlpha and Alpha are left
// out, which replaces its alpha by 0 (overrides.cpp).
void warnAlphaLeftOut(SceneReader& reader, const Instance& inst, const nlohmann::json& params,
                      const std::string& named);

// Warns of the lights (instance tag, field of its shader) whose shaders may
// sample them again through what they reach, naming the loop (lightloops.cpp).
void warnLightLoops(SceneReader& reader, const std::vector<std::pair<miTag, std::string>>& lights);

// The loader of each mode.
std::unique_ptr<RenderMode> loadGrid(SceneReader& reader);
std::unique_ptr<RenderMode> loadSceneMode(SceneReader& reader);
std::unique_ptr<RenderMode> loadMerge(SceneReader& reader);

}  // namespace tqhost

#endif
