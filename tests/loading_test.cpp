// Loading scene files: large networks, cycles and the limits on chains,
// written to a temporary folder, loaded and rendered through the host.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.h"
#include "sceneRender.h"
#include "tqhost/render.h"

namespace {

namespace fs = std::filesystem;

class Loading : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        dir = fs::temp_directory_path() / ("tq_loading_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        HostTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
    // The message of loading the scene, or "" when it loads.
    std::string loadError(const std::string& file) {
        host().reset();
        try {
            tqhost::loadScene(host(), file);
        } catch (const tqhost::SceneError& e) {
            return e.what();
        }
        return "";
    }
    fs::path dir;
};

std::string node(long layer, long k) { return "n" + std::to_string(layer) + "_" + std::to_string(k); }

// `depth` layers of `width` tqAddColor_v2 instances; each reads input1 from
// the instance at its place in the layer before and input2 from that one's
// neighbour, so that every path through the network is shared. The first
// layer adds `leaf` to nothing; `extra` goes into the last instance's params.
std::string network(long width, long depth, const std::string& leaf = "[0.5, 0.25, 0]",
                    const std::string& extra = "") {
    std::string s = R"({"libraries": ["utilnodes"], "resolution": [2, 2], "output": "x.exr", "instances": [)";
    for (long layer = 0; layer < depth; ++layer)
        for (long k = 0; k < width; ++k) {
            if (layer || k) s += ",\n";
            s += R"({"name": ")" + node(layer, k) + R"(", "shader": "tqAddColor_v2", "params": {)";
            if (layer)
                s += R"("input1": {"connect": ")" + node(layer - 1, k) + R"("}, "input2": {"connect": ")" +
                     node(layer - 1, (k + 1) % width) + R"("})";
            else
                s += R"("input1": )" + leaf;
            if (layer == depth - 1 && k == width - 1 && !extra.empty()) s += ", " + extra;
            s += "}}";
        }
    return s + "],\n" R"("root": ")" + node(depth - 1, 0) + "\"}";
}

TEST_F(Loading, SharedPathsLoadOnceAndRenderTheirSum) {
    // Every instance adds its two inputs: the root sees 2^(depth-1) leaves.
    tqhost::Image image = tqtest::renderScene(network(3, 12));
    ASSERT_EQ(2, image.width);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(0.5f * 2048, image.at(x, y)[0]);
            EXPECT_EQ(0.25f * 2048, image.at(x, y)[1]);
            EXPECT_EQ(0.0f, image.at(x, y)[2]);
        }
}

TEST_F(Loading, LargeNetworksLoadAndCyclesAnywhereAreFound) {
    // Two inputs of each link of a chain on the one before: every path
    // shared, which the cycle check once walked one by one. Loaded, not
    // rendered (a render evaluates every path).
    EXPECT_EQ("", loadError(write("ladder.json", network(1, 2000))));
    EXPECT_EQ("", loadError(write("lattice.json", network(20, 500))));
    struct Case {
        const char* name;
        std::string scene, field;
    };
    const Case cases[] = {
        {"last back to first", network(1, 2000, R"({"connect": "n1999_0"})"), "instances["},
        // The connection named is the one at which the walk closes the cycle.
        {"lattice corner to corner", network(20, 500, R"({"connect": "n499_19"})"), "instances["},
        {"onto itself", network(1, 1, R"({"connect": "n0_0"})"), "instances[0].params.input1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = write("cycle.json", c.scene);
        std::string what = loadError(file);
        EXPECT_EQ(0u, what.find(file + ": " + c.field)) << what;
        EXPECT_NE(std::string::npos, what.find("would make a cycle")) << what;
    }
}

const char* kAddColor =
    R"({"name": "tqAddColor_v2", "version": 2, "result": "color", "params": [["input1", "color"], )"
    R"(["input1UseAlpha", "boolean"], ["input1Alpha", "scalar"], ["input2", "color"], ["input2UseAlpha", "boolean"], )"
    R"(["input2Alpha", "scalar"]]})";

TEST_F(Loading, SceneDeclarationsOfKnownShadersMustMatch) {
    std::string scene = R"({"libraries": ["utilnodes"], "declarations": [")" + (dir / "decl.json").string() +
                        R"("], "resolution": [1, 1],
      "instances": [{"name": "sum", "shader": "tqAddColor_v2",
                     "params": {"input1": [0.25, 0.5, 0], "input2": [0.5, 0.25, 1]}}],
      "root": "sum", "output": "x.exr"})";
    struct Case {
        const char* name;
        std::string from, to;  // in the shipped declaration
        const char* difference;
    };
    const Case cases[] = {
        {"fewer parameters", R"(, ["input1UseAlpha", "boolean"], ["input1Alpha", "scalar"], ["input2", "color"], )"
                             R"(["input2UseAlpha", "boolean"], ["input2Alpha", "scalar"])",
         "", "1 parameter here, 6 parameters there"},
        {"other version", R"("version": 2)", R"("version": 3)", "version 3 here, 2 there"},
        {"other result", R"("result": "color")", R"("result": "scalar")", "result scalar here, color there"},
        {"parameter of another type", R"(["input2", "color"])", R"(["input2", "vector"])",
         "parameter 4 is 'input2' (vector) here, 'input2' (color) there"},
        {"parameter renamed", R"(["input2", "color"])", R"(["input3", "color"])",
         "parameter 4 is 'input3' (color) here, 'input2' (color) there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string decl = kAddColor;
        decl.replace(decl.find(c.from), c.from.size(), c.to);
        write("decl.json", "[" + decl + "]");
        std::string file = write("scene.json", scene);
        std::string what = loadError(file);
        EXPECT_EQ(0u, what.find(file + ": declarations[0]: " + (dir / "decl.json").string() +
                                ": shader 'tqAddColor_v2' is already declared in "))
            << what;
        EXPECT_NE(std::string::npos, what.find("arithmetic.json, differently: " + std::string(c.difference))) << what;
    }
    // The same declaration again is no change.
    write("decl.json", std::string("[") + kAddColor + "]");
    host().reset();
    tqhost::Image image = tqtest::renderScene(scene);
    EXPECT_TRUE(tqtest::sameColor({0.75f, 0.75f, 1, 0}, *reinterpret_cast<const miColor*>(image.at(0, 0))));
}

}  // namespace
