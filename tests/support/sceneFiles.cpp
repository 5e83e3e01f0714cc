/*
 * Fixed scene-file texts that tests edit, the README's whole-scene JSON examples, and a
 * find-and-replace that fails the test when its search text is missing. readmeScenes scans for
 * fenced json blocks. edited applies one replacement, or several in order, each to the previous
 * result.
 */
#include "sceneFiles.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "testFiles.h"

namespace tqtest {

const char kEveryPartScene[] = R"({"mode": "scene", "libraries": ["utilnodes"],
  "textures": [{"name": "coords", "procedural": "coordinates"}],
  "instances": [
    {"name": "n", "shader": "tqStateNormal_v1"},
    {"name": "sky", "shader": "tqEnvironmentPanoramic_v1", "params": {"mapping": 0, "texture": {"tag": "coords"}}},
    {"name": "lamp", "shader": "tqhostLight", "params": {"color": [1, 1, 1], "shadows": true}},
    {"name": "lit", "shader": "tqhostLights", "params": {"lights": [{"tag": "key"}]}},
    {"name": "half", "shader": "tqMultVector_v1", "params": {"input1": {"connect": "n"}, "input2": [0.5, 0.5, 0.5]}}],
  "lights": [{"name": "key", "type": "point", "position": [0, 5, 0], "shader": "lamp",
              "area": {"shape": "disc", "radius": 0.5, "samples": [2, 2]}}],
  "camera": {"resolution": [8, 6], "fov": 50, "lenses": [],
             "transform": {"position": [0, 0, 0], "lookAt": [0, 0, -1], "up": [0, 1, 0]}},
  "environment": "sky",
  "objects": [{"type": "sphere", "name": "ball", "material": "lit", "center": [0, 0, -3], "radius": 1}],
  "options": {"shadowMode": true},
  "output": "x.exr"})";

const char kSmallGrid[] = R"({"libraries": ["utilnodes"], "resolution": [4, 2],
  "instances": [{"name": "uv", "shader": "tqhostUV"}], "root": "uv", "output": "x.png"})";

std::vector<std::string> readmeScenes() {
    const std::string readme = readFile(sourceDir() + "/README.md");
    const std::string open = "```json\n";
    std::vector<std::string> scenes;
    // Each search resumes past the previous block's closing fence, so a closing fence is never
    // read as an opening one.
    for (size_t at = readme.find(open); at != std::string::npos; at = readme.find(open, at)) {
        at += open.size();
        const size_t end = readme.find("```", at);
        // A block without a closing fence ends the scan; the scenes found before it are kept.
        if (end == std::string::npos) break;
        // Only blocks that open with "{" followed by a newline count as whole scenes; other json
        // blocks are skipped.
        if (readme.compare(at, 2, "{\n") == 0) scenes.push_back(readme.substr(at, end - at));
        at = end + 3;
    }
    return scenes;
}

std::string edited(std::string base, const std::string& from, const std::string& to) {
    // Only the first occurrence of from is replaced.
    size_t at = base.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    // When from is missing, the failure is recorded and base comes back unchanged, so the test
    // goes on.
    if (at != std::string::npos) base.replace(at, from.size(), to);
    return base;
}

std::string edited(std::string base, const std::vector<std::pair<std::string, std::string>>& edits) {
    // The edits apply in order, so a later edit can match text that an earlier one inserted.
    for (const auto& e : edits) base = edited(std::move(base), e.first, e.second);
    return base;
}

}  // namespace tqtest
