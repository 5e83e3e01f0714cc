// The shipped examples and the README's scene files render as a newcomer
// runs them: exit 0, and not one warning or error of the host (a value that
// a file cannot hold, a pixel that is not a number, an instance not used).
// The shaders' own messages are theirs and may come.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "fixture.h"
#include "sceneFiles.h"
#include "sceneRender.h"
#include "testFiles.h"

namespace {

namespace fs = std::filesystem;

using tqtest::Outcome;
using tqtest::shellQuoted;
using tqtest::tqrender;

// The lines of a render's output that are the host's warnings and errors. A
// shader's warning begins with its name and a dash ("warning: tqSwitchColor_v4
// - object Torso not matched ...", "warning:  switchColor - length ..."); the
// host's warnings name a file or an instance and a colon ("warning: out/x.png:
// 3 values ...", "warning: instance 'a': about ...") or end the summary line
// ("...; warning: 2 pixels are not finite ..."), and its errors begin "host: "
// or "tqrender: ". A shader's fatal error counts too: no example should make one.
std::vector<std::string> hostComplaints(const std::string& output) {
    static const std::regex shaders(R"(warning:  ?[A-Za-z_]\w*(::\w+)? +- .*)");
    static const std::regex complaints(R"((warning|host|tqrender|fatal): .*|.*; warning: .*)");
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, complaints) && !std::regex_match(line, shaders)) found.push_back(line);
    return found;
}

class Examples : public ::testing::Test {
protected:
    Outcome render(const fs::path& scene) {
        return tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out") + " -t 2");
    }
    tqtest::TempDir dir{"examples"};
};

// Every examples/*.json in file-name order, as scripts/render-examples.sh
// renders them (the pass files of samples-1 and -2 come before the merge of
// samples-3), then the README's whole scene files.
TEST_F(Examples, RenderWithoutAWarningOrErrorOfTheHost) {
    std::vector<fs::path> scenes;
    for (const fs::directory_entry& e : fs::directory_iterator(tqtest::sourceDir() + "/examples"))
        if (e.path().extension() == ".json") scenes.push_back(e.path());
    std::sort(scenes.begin(), scenes.end());
    ASSERT_FALSE(scenes.empty());
    const std::vector<std::string> readme = tqtest::readmeScenes();
    for (const char* mode : {R"("mode": "grid")", R"("mode": "scene")"})
        EXPECT_TRUE(std::any_of(readme.begin(), readme.end(),
                                [&](const std::string& s) { return s.find(mode) != std::string::npos; }))
            << mode;
    for (size_t i = 0; i < readme.size(); ++i)
        scenes.push_back(dir.write("readme-" + std::to_string(i + 1) + ".json", readme[i]));
    for (const fs::path& scene : scenes) {
        Outcome r = render(scene);
        EXPECT_EQ(0, r.status) << scene << "\n" << r.output;
        EXPECT_EQ(std::vector<std::string>{}, hostComplaints(r.output)) << scene << "\n" << r.output;
    }
}

// The rule tells the host's complaints from the shaders' messages in real
// renders: each row is a small scene with one fault that the host reports,
// or one whose shader warns of its own, which passes.
TEST_F(Examples, HostComplaintsAreToldFromShaderMessages) {
    const std::string uv = R"({"name": "uv", "shader": "tqhostUV"})";
    auto grid = [](const std::string& instances, const std::string& root, const std::string& output) {
        return R"({"libraries": ["utilnodes"], "resolution": [4, 2], "root": ")" + root + R"(", "output": ")" +
               output + R"(", "instances": [)" + instances + "]}";
    };
    // a<k> adds a<k-1> to itself: a sample of a20 makes 2^21 - 1 calls.
    std::string doubling = R"({"name": "a0", "shader": "tqConstScalar_v1"})";
    for (int k = 1; k <= 20; ++k) {
        const std::string before = R"({"connect": "a)" + std::to_string(k - 1) + R"("})";
        doubling += R"(, {"name": "a)" + std::to_string(k) + R"(", "shader": "tqAddScalar_v1", "params": {"input1": )" +
                    before + R"(, "input2": )" + before + "}}";
    }
    struct Row {
        const char* what;
        std::string scene;
        const char* said;  // a part of the line the render must print
        bool complaint;
    };
    const Row rows[] = {
        {"a value a PNG clamps",
         grid(uv + R"(, {"name": "twice", "shader": "tqAddColor_v2", "params": {"input1": {"connect": "uv"},
              "input1UseAlpha": true, "input2": {"connect": "uv"}, "input2UseAlpha": true}})",
              "twice", "x.png"),
         "values outside 0 to 1 clamped", true},
        {"pixels not finite",
         grid(R"({"name": "zero", "shader": "tqDivScalar_v1"})", "zero", "x.exr"), "pixels are not finite", true},
        {"an instance not used", grid(uv + R"(, {"name": "spare", "shader": "tqhostUV"})", "uv", "x.png"),
         "not used", true},
        {"a colour whose alpha is overridden unasked",
         grid(R"({"name": "c", "shader": "tqConstColor_v2", "params": {"input": [0.5, 0.4, 0.3]}})", "c", "x.png"),
         "given without inputUseAlpha", true},
        {"a network of very many calls", grid(doubling, "a20", "x.png"), "shader calls per sample", true},
        {"a texture file that is missing",
         R"({"mode": "scene", "libraries": ["utilnodes"], "textures": [{"name": "t", "file": "none.png"}],
             "instances": [{"name": "sky", "shader": "tqEnvironmentPanoramic_v1", "params": {"texture": {"tag": "t"}}}],
             "environment": "sky", "camera": {"resolution": [4, 2]}, "objects": [], "output": "x.png"})",
         "none.png", true},
        {"a shader's warning",
         grid(R"({"name": "s", "shader": "tqSwitchColor_v1", "params": {"names": ["a", "b"], "values": [[1, 0, 0, 1]]}})",
              "s", "x.png"),
         "warning:  switchColor - length of name and value arrays do not match", false},
        {"the shaders' warnings of the switches example", tqtest::readFile(tqtest::sourceDir() + "/examples/switches.json"),
         "warning: tqSwitchColor_v4 - object Torso not matched", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome r = render(dir.write("row.json", row.scene));
        EXPECT_NE(std::string::npos, r.output.find(row.said)) << r.output;
        EXPECT_EQ(row.complaint, !hostComplaints(r.output).empty()) << r.output;
    }
}

}  // namespace
