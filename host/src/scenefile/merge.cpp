// The "merge" render mode of scene files: no camera and no objects; set-up
// shaders listed under "geometry" define merges of pass files at init, and the
// render is their merge.
//
//   "mode": "merge", "libraries", "instances" as in every mode,
//   "geometry": [instance, ...]   the set-up instances, initialised first
//   "output" (optional): image files of the last merge's result
//   "outputBuffer" (optional): the result buffer they show, by its number in
//       mi_renderpass_access (0 colour, the default; 12 + k user buffer k)
//
// Inputs are read from, and results written to, the output folder.
#include <memory>

#include <nlohmann/json.hpp>

#include "core/construction.h"
#include "output/passfiles.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {

// "camera" and "objects" are read only to say why a merge has none.
const SceneKeys kMergeKeys("top.merge", {"geometry", "outputBuffer", "camera", "objects"});

void loadMergeMode(SceneReader& reader, SceneJob& job) {
    reader.loadLibraries();
    reader.buildInstances();
    Host& host = reader.host();
    const nlohmann::json& doc = reader.doc();
    if (!doc.contains("geometry") || !doc["geometry"].is_array() || doc["geometry"].empty())
        throw reader.error("geometry", "expected the list of set-up instances that define the merges");
    std::vector<Instance*> setUps;
    for (size_t i = 0; i < doc["geometry"].size(); ++i) {
        const nlohmann::json& name = doc["geometry"][i];
        Instance* g = name.is_string() ? host.find(name.get<std::string>()) : nullptr;
        if (!g) throw reader.error("geometry[" + std::to_string(i) + "]", "expected the name of a shader instance");
        setUps.push_back(g);
    }
    for (const char* key : {"camera", "objects"})
        if (doc.contains(key)) throw reader.error(key, "a merge render has none: it reads its pixels from pass files");
    if (doc.contains("output"))
        for (const std::string& o : reader.outputs()) job.outputs.push_back({o});
    int shown = 0;
    if (doc.contains("outputBuffer")) {
        const nlohmann::json& b = doc["outputBuffer"];
        if (!b.is_number_integer() || b.get<long>() < 0 || b.get<long>() > 43)
            throw reader.error("outputBuffer", "expected a buffer number: 0 colour, 1 depth, 2 normal, 3 motion, 12 + k user buffer k");
        shown = b.get<int>();
    }
    auto life = std::make_shared<SampleState>();
    life->camera = miCamera{};
    job.lifeState = life;
    // Where the results go, checked once the set-ups have named them.
    auto outputDir = std::make_shared<std::string>();
    job.useOutputDir = [outputDir](const std::string& dir) { *outputDir = dir; };
    job.render = [&host, life, setUps, shown, outputDir](Image& image, int threads) {
        for (Instance* g : setUps) {
            alignas(16) unsigned char result[256] = {};
            host.call(*g, result, life->get());
        }
        if (!outputDir->empty()) checkPassFiles(life->camera.passList, *outputDir);
        bool merges = false;
        for (miTag tag : construction().list(life->camera.passList)) {
            const PassDefinition* d = construction().pass(tag);
            if (d && !d->merge)
                throw SceneError("pass save '" + d->file + "': a merge render has no pixels of its own to save");
            merges = merges || d;
        }
        if (!merges) throw SceneError("the set-up instances defined no merge");
        image = runMerges(host, life->camera.passList, threads, shown);
    };
    job.writeFiles = [life](const Image& image, const std::string& dir) {
        return writePassFiles(life->camera.passList, image, dir);
    };
}

}  // namespace

void registerMergeMode() {
    auto& modes = SceneReader::modes();
    if (!modes.count("merge")) modes["merge"] = loadMergeMode;
}

}  // namespace tqhost
