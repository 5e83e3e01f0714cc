// Set-up shaders: every mode that has them refuses one whose result is not
// geometry, a set-up that a shader tag names is refused, and the one runner
// gives each call a zeroed buffer of its declared result, on the render
// stack.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "render/render.h"
#include "render/setup.h"

namespace {

namespace fs = std::filesystem;

class SetUp : public tqtest::HostTest {
protected:
    // A set-up shader whose result is `bytes` long; it checks that its buffer
    // came zeroed and fills all of it.
    tqhost::Instance& setUp(const std::string& name, size_t bytes) {
        std::vector<tqhost::Field> fields;
        for (size_t k = 0; k < bytes / 4; ++k) fields.push_back({"f" + std::to_string(k), tqhost::Type::scalar()});
        tqhost::Declaration d;
        d.name = "setup:" + name;
        d.result = tqhost::Type::structOf(fields);
        auto& fn = host().addBuiltin(d, [this, bytes](void* result, miState*, void*) {
            const unsigned char* b = static_cast<const unsigned char*>(result);
            zeroed = zeroed && std::all_of(b, b + bytes, [](unsigned char c) { return c == 0; });
            std::memset(result, 0xAB, bytes);
            ++calls;
            return miTRUE;
        });
        return host().create(fn, name);
    }
    std::string file(const std::string& text) {
        fs::path p = fs::temp_directory_path() / ("tq-setup-" + std::to_string(getpid()) + ".json");
        std::ofstream(p) << text;
        paths.push_back(p);
        return p.string();
    }
    void TearDown() override {
        for (const fs::path& p : paths) fs::remove(p);
        tqtest::HostTest::TearDown();
    }
    std::vector<fs::path> paths;
    bool zeroed = true;
    int calls = 0;
};

TEST_F(SetUp, ResultsOtherThanGeometryAreRefusedInEveryMode) {
    const char* scenes[] = {
        R"({"mode": "scene", "libraries": ["utilnodes"], "instances": [], "geometry": ["big"],
            "camera": {"resolution": [2, 2]}, "output": "x.png"})",
        R"({"mode": "merge", "libraries": ["passnodes"], "instances": [], "geometry": ["big"]})",
    };
    for (const char* text : scenes) {
        SCOPED_TRACE(text);
        host().reset();
        setUp("big", 1024);
        try {
            tqhost::loadScene(host(), file(text));
            ADD_FAILURE() << "accepted";
        } catch (const tqhost::SceneError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("geometry[0]: instance 'big' (setup:big) gives a struct, "
                                                                    "not geometry: only set-up shaders, whose result is "
                                                                    "geometry, run under \"geometry\""))
                << e.what();
        }
    }
}

// A set-up shader that a shader tag names would be initialised as what
// names it is, unlisted: refused while the scene loads, naming the holder's
// parameter, the set-up and its shader, and nothing is written.
TEST_F(SetUp, ASetUpThatAShaderTagNamesIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* shader;
        std::string params;
    };
    const Case cases[] = {
        {"tqMultipassGeometryExrWrite_v1", R"({"outputEnable": true, "outputFileName": "held.exr"})"},
        {"tqGeomSetAreaLightType_v1", R"({"areaLight": {"tag": "sun"}, "areaLightType": 1})"},
    };
    tqtest::TempDir dir("heldsetup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        const std::string scene = dir.write("held.json", R"({"mode": "scene",
  "libraries": ["utilnodes", "passnodes", ")" + tqtest::buildDir() + R"(/tests/libs/hostile_lib.so"],
  "declarations": [")" + tqtest::sourceDir() + R"(/tests/libs/hostile_lib.json"],
  "instances": [
    {"name": "hold", "shader": "tqtInitColor_v1", "params": {"input": [1, 0, 0, 1], "held": {"tag": "setUp"}}},
    {"name": "setUp", "shader": ")" + c.shader + R"(", "params": )" + c.params + R"(},
    {"name": "lamp", "shader": "tqhostLight", "params": {"color": [1, 1, 1, 1]}}],
  "lights": [{"name": "sun", "position": [0, 5, 0], "shader": "lamp"}],
  "camera": {"resolution": [4, 4]},
  "objects": [{"type": "sphere", "name": "ball", "material": "hold", "center": [0, 0, -5], "radius": 1}],
  "output": "x.png"})").string();
        const fs::path out = dir / "out";
        tqtest::Outcome r = tqtest::tqrender(tqtest::shellQuoted(scene) + " -t 2 -o " + tqtest::shellQuoted(out));
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_EQ("tqrender: " + scene + ": instances[0] ('hold').params.held: instance 'setUp' (" + c.shader +
                      ") gives geometry: it is a set-up shader, which runs only under \"geometry\", not as a shader "
                      "that a parameter names\n",
                  r.output);
        EXPECT_FALSE(fs::exists(out));
    }
}

// The runner serves any declared size (the sanitizers see a write past it).
TEST_F(SetUp, TheRunnerGivesEachCallAZeroedBufferOfItsResult) {
    std::vector<tqhost::Instance*> setUps = {&setUp("small", 4), &setUp("large", 4096), &setUp("odd", 260)};
    tqhost::SampleState s;
    host().beginRender(s.get());
    tqhost::runSetUps(host(), setUps, s.get());
    host().endRender(s.get());
    EXPECT_EQ(3, calls);
    EXPECT_TRUE(zeroed);
}

}  // namespace
