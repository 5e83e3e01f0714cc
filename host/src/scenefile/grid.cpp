// Grid-mode scene files: a root instance evaluated per pixel.
//
//   "resolution": [width, height], "root": instance,
//   "objects" (optional): scene names given to vertical bands of the image
#include "core/names.h"
#include "render/gridmode.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {
// Registers, at static initialisation, the keys a grid-mode top level may hold, so the reader's
// key check refuses any other key there.
const SceneKeys kGridKeys("top.grid", {"resolution", "root", "objects"});
}  // namespace

std::unique_ptr<RenderMode> loadGrid(SceneReader& reader) {
    using nlohmann::json;
    reader.loadLibraries();
    reader.buildInstances();
    const json& doc = reader.doc();
    int width = 0, height = 0;
    // A missing resolution passes null and leaves the reader to handle its absence.
    reader.resolution(doc.contains("resolution") ? &doc["resolution"] : nullptr, "resolution", width, height);
    if (!doc.contains("root")) throw reader.error("root", "missing: name the instance evaluated per pixel");
    // Looked up only after buildInstances, so the root must name an instance the file built, and
    // one that fits the root role.
    Instance* root = reader.instanceNamed(doc["root"], "root", Role::Root);
    std::vector<std::string> names;
    if (doc.contains("objects")) {
        const json& list = doc["objects"];
        // An empty list is refused like a non-list; only an absent key means no bands.
        if (!list.is_array() || list.empty()) throw reader.error("objects", "expected a list of scene names");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "objects[" + std::to_string(i) + "]";
            if (!list[i].is_string()) throw reader.error(at, "expected a scene name");
            std::string problem = nameProblem(list[i].get<std::string>());
            if (!problem.empty())
                throw reader.error(at, "the scene name '" + shownName(list[i].get<std::string>()) + "' " + problem);
            names.push_back(list[i].get<std::string>());
        }
    }
    std::vector<ImageFile> outputs = reader.outputs();
    // Everything is read before finish; the band wrapper is made after it.
    reader.finish();
    // Only when scene names were given does root point to what objectBands returns.
    if (!names.empty()) root = &objectBands(reader.host(), *root, names);
    return std::make_unique<GridMode>(reader.host(), *root, width, height, outputs);
}

}  // namespace tqhost
