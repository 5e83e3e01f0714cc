// Merge-mode scene files: no camera and no objects; set-up shaders listed
// under "geometry" define merges of pass files at init, and the render is
// their merge.
//
//   "mode": "merge", "libraries", "instances" as in every mode,
//   "geometry": [instance, ...]   the set-up instances, initialised first
//   "output" (optional): image files of the last merge's result
//   "outputBuffer" (optional): the result buffer they show, by its number in
//       mi_renderpass_access (0 colour, the default; 12 + k user buffer k)
#include "core/jsonfile.h"
#include "output/passfiles.h"
#include "render/mergemode.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {
// "camera" and "objects" are read only to say why a merge has none.
const SceneKeys kMergeKeys("top.merge", {"geometry", "outputBuffer", "camera", "objects"});
}  // namespace

std::unique_ptr<RenderMode> loadMerge(SceneReader& reader) {
    reader.loadLibraries();
    reader.buildInstances();
    const nlohmann::json& doc = reader.doc();
    std::vector<Instance*> setUps = reader.setUps("the list of set-up instances that define the merges");
    for (const char* key : {"camera", "objects"})
        if (doc.contains(key)) throw reader.error(key, "a merge render has none: it reads its pixels from pass files");
    std::vector<ImageFile> images;
    if (doc.contains("output")) images = reader.outputs();
    int shown = 0;
    if (doc.contains("outputBuffer")) {
        const nlohmann::json& b = doc["outputBuffer"];
        uint32_t channels = 0, sampleType = 0;
        if (!integerIn(b, 0, 43) || !passBufferLayout(b.get<uint32_t>(), channels, sampleType))
            throw reader.error("outputBuffer", "expected a buffer number: 0 colour, 1 depth, 2 normal, 3 motion, "
                                               "4 tag, 12 + k user buffer k");
        shown = b.get<int>();
    }
    reader.finish();
    return std::make_unique<MergeMode>(reader.host(), std::move(setUps), shown, std::move(images));
}

}  // namespace tqhost
