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
    for (const Mode& m : kModes)
        if (mode == m.name) {
            reader.checkKeys(reader.doc(), "", {"top", "top." + mode});
            return m.load(reader);
        }
    throw reader.error("mode", "unknown render mode '" + shownName(mode) + "'");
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
