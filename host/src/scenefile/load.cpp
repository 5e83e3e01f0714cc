// A scene file into the host: its mode, then that mode's loader.
#include "core/names.h"
#include "render/render.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {

struct Mode {
    const char* name;
    std::unique_ptr<RenderMode> (*load)(SceneReader&);
};
const Mode kModes[] = {{"grid", loadGrid}, {"scene", loadSceneMode}, {"merge", loadMerge}};

std::unique_ptr<RenderMode> loadMode(Host& host, const std::string& path) {
    SceneReader reader(host, path);
    std::string mode = "grid";
    if (reader.doc().contains("mode")) {
        if (!reader.doc()["mode"].is_string()) throw reader.error("mode", "expected a text");
        mode = reader.doc()["mode"].get<std::string>();
    }
    std::vector<std::string> names;
    for (const Mode& m : kModes) {
        names.push_back(m.name);
        if (mode != m.name) continue;
        reader.checkKeys(reader.doc(), "", {"top", "top." + mode});
        // An error that stops loading comes after those gathered so far.
        try {
            return m.load(reader);
        } catch (const SceneError& e) {
            reader.fail(e);
        }
    }
    std::string nearest = nearestName(mode, names);
    throw reader.error("mode", "unknown render mode '" + shownName(mode) + "'" +
                                   (nearest.empty() ? " (grid, scene or merge)" : "; did you mean '" + nearest + "'?"));
}

}  // namespace

std::unique_ptr<RenderMode> loadScene(Host& host, const std::string& path) {
    // Host errors logged while the scene loads count as those of its render.
    const size_t errors = host.log().count(Level::Host);
    std::unique_ptr<RenderMode> mode = loadMode(host, path);
    mode->markLoad(errors);
    return mode;
}

}  // namespace tqhost
