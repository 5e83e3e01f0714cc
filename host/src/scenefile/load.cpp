// A scene file into the host: its mode, then that mode's loader.
#include <algorithm>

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

// 'a', 'b' and 'c'.
std::string quotedList(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + ("'" + shownName(words[i]) + "'");
    return out;
}

// A file without "mode" is read in grid mode. Keys that grid mode does not
// read but another mode does tell that the file was meant for that mode: one
// error says so, instead of one unknown key after another.
void refuseOtherModesKeys(const SceneReader& reader) {
    const std::vector<std::string> grid = SceneKeys::at({"top", "top.grid"});
    const char* others[] = {"scene", "merge"};
    std::vector<std::string> keys[2], found, byMode[2];
    for (int m = 0; m < 2; ++m) keys[m] = SceneKeys::at({std::string("top.") + others[m]});
    const auto reads = [&](int m, const std::string& key) {
        return std::binary_search(keys[m].begin(), keys[m].end(), key);
    };
    for (auto it = reader.doc().begin(); it != reader.doc().end(); ++it)
        if (!std::binary_search(grid.begin(), grid.end(), it.key()) && (reads(0, it.key()) || reads(1, it.key())))
            found.push_back(it.key());
    if (found.empty()) return;
    const std::string what = "missing, so the file is read in grid mode (the default), which does not read " +
                             quotedList(found) + "; ";
    // The one mode that reads them all, else each key's first reader.
    for (int m = 0; m < 2; ++m)
        if (std::all_of(found.begin(), found.end(), [&](const std::string& k) { return reads(m, k); }))
            throw reader.error("mode", what + "\"mode\": \"" + others[m] + "\" reads " +
                                           (found.size() == 1 ? "it" : "them"));
    for (const std::string& k : found) byMode[reads(0, k) ? 0 : 1].push_back(k);
    throw reader.error("mode", what + "\"mode\": \"scene\" reads " + quotedList(byMode[0]) +
                                   "; \"mode\": \"merge\" reads " + quotedList(byMode[1]));
}

std::unique_ptr<RenderMode> loadMode(Host& host, const std::string& path) {
    SceneReader reader(host, path);
    std::string mode = "grid";
    if (reader.doc().contains("mode")) {
        if (!reader.doc()["mode"].is_string()) throw reader.error("mode", "expected a text");
        mode = reader.doc()["mode"].get<std::string>();
    } else {
        refuseOtherModesKeys(reader);
    }
    std::vector<std::string> names;
    for (const Mode& m : kModes) {
        names.push_back(m.name);
        if (mode != m.name) continue;
        reader.checkKeys(reader.doc(), "", {"top", "top." + mode});
        // An error that stops loading comes after those gathered so far.
        try {
            std::unique_ptr<RenderMode> loaded = m.load(reader);
            loaded->setUnreached(reader.unreached());
            loaded->setInputs(reader.inputs());
            return loaded;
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
