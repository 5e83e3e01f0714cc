// Hostile input, class by class, as a careless user or an attacker gives it:
// every case ends in a clear error (naming the file, the field and the
// problem) or a correct image, never a crash, a read without end or a
// failure passed off as success, and nothing is written where nothing may be.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/jsonfile.h"
#include "output/passfiles.h"
#include "output/raw.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqhost::host;
using tqtest::Outcome;
using tqtest::shellQuoted;

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        host().reset();
        fs::create_directories(dir / "out");
    }
    void TearDown() override { host().reset(); }
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    std::string writeJson(const std::string& name, const json& j) { return write(name, j.dump()); }
    Outcome run(const std::string& scene) {
        return tqtest::tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out") + " -t 2");
    }
    // The files tqrender left in the output directory.
    std::vector<std::string> written() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "out")) out.push_back(e.path().filename().string());
        return out;
    }
    tqtest::TempDir dir{"hostileinput"};
};

const std::string kHostileLib = tqtest::buildDir() + "/tests/libs/hostile_lib.so";
const std::string kHostileDecl = tqtest::sourceDir() + "/tests/libs/hostile_lib.json";

// A grid scene of the UV host shader.
json gridScene(const json& outputs = "uv.png") {
    return json{{"libraries", {"utilnodes"}},
                {"resolution", {4, 4}},
                {"instances", {{{"name", "uv"}, {"shader", "tqhostUV"}}}},
                {"root", "uv"},
                {"output", outputs}};
}

// A scene render of one sphere whose set-up instance "define" defines what
// `define` gives it (see tests/libs/hostile_lib.cpp).
json definingScene(const json& define, const json& outputs = "scene.png") {
    return json{{"mode", "scene"},
                {"libraries", {"utilnodes", kHostileLib}},
                {"declarations", {kHostileDecl}},
                {"instances",
                 {{{"name", "n"}, {"shader", "tqStateNormal_v1"}},
                  {{"name", "c"}, {"shader", "tqVector2Color_v1"}, {"params", {{"input", {{"connect", "n"}}}}}},
                  {{"name", "define"}, {"shader", "tqtDefine_v1"}, {"params", define}}}},
                {"camera", {{"resolution", {8, 8}}}},
                {"objects",
                 {{{"type", "sphere"}, {"name", "ball"}, {"material", "c"}, {"center", {0, 0, -5}}, {"radius", 1}}}},
                {"geometry", {"define"}},
                {"output", outputs}};
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string s;
    s.reserve((open.size() + close.size()) * depth + inner.size());
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// ---------------------------------------------------------------------------
// Deep nesting is refused while parsing, in scene and declaration files,
// and no message prints a whole value.

TEST_F(HostileInput, DeepNestingIsRefusedWhileParsing) {
    const int deep = 300000;
    struct Case {
        const char* what;
        std::string scene, declarations, field;
    };
    const std::string shadow = R"({"mode": "scene", "libraries": ["utilnodes"], "options": {"shadowMode": )" +
                               nested("[", "true", "]", deep) + "}}";
    const std::string objects = R"({"instances": )" + nested(R"({"a": )", "1", "}", deep) + "}";
    const std::string result = R"([{"name": "x", "version": 1, "result": )" +
                               nested(R"({"array": )", R"("scalar")", "}", deep) + "}]";
    const std::string param = R"([{"name": "x", "version": 1, "result": "color", "params": [["p", )" +
                              nested(R"({"struct": [["f", )", R"("scalar")", "]]}", deep) + "]]}]";
    const Case cases[] = {
        {"scene option", shadow, "", "options.shadowMode[0][0][0][0][0][0]..."},
        {"scene objects", objects, "", "instances.a.a.a.a.a.a.a..."},
        {"declared result", gridScene().dump(), result, "[0].result.array.array.array.array.array.array..."},
        {"declared parameter", gridScene().dump(), param, "[0].params[0][1].struct[0][1].struct..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json scene;
        std::string file = write("deep.json", c.scene);
        if (!c.declarations.empty()) {
            write("decl.json", c.declarations);
            json g = gridScene();
            g["declarations"] = {"decl.json"};
            file = writeJson("deep.json", g);
        }
        Outcome r = run(file);
        EXPECT_EQ(1, r.status) << r.output.substr(0, 2000);
        EXPECT_NE(std::string::npos, r.output.find(c.field + ": arrays and objects nested more than 128 deep"))
            << r.output.substr(0, 2000);
        EXPECT_LT(r.output.size(), 1000u);
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(HostileInput, NestingUpToTheLimitIsRead) {
    const int limit = tqhost::kMaxJsonNesting;
    EXPECT_NO_THROW(tqhost::parseJson(nested("[", "", "]", limit), "at.json"));
    try {
        tqhost::parseJson(nested("[", "", "]", limit + 1), "over.json");
        ADD_FAILURE() << "one deeper than the limit was read";
    } catch (const tqhost::SceneError& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("over.json: [0][0][0][0][0][0][0][0]...: arrays and objects"));
    }
}

// ---------------------------------------------------------------------------
// Only regular files are read: a device, a pipe or a directory named as a
// scene, declaration, texture or pass file is refused at once, naming it.

TEST_F(HostileInput, DevicesAndPipesAreNotRead) {
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.json").c_str(), 0600));
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink("/dev/urandom", dir / "noise.png");
    fs::create_symlink("/dev/zero", dir / "out" / "a.samples");
    json declared = gridScene();
    declared["declarations"] = {"zero.json"};
    json textured = definingScene(json::object());
    textured["textures"] = {{{"name", "noise"}, {"file", "noise.png"}}};
    json merge = {{"mode", "merge"},
                  {"libraries", {"passnodes"}},
                  {"instances",
                   {{{"name", "merge"},
                     {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                     {"params", {{"inputFileNames", {"a.samples"}}, {"outputFileName", "m.samples"}}}}}},
                  {"geometry", {"merge"}}};
    struct Case {
        const char* what;
        std::string scene, message;
    };
    const Case cases[] = {
        {"scene from /dev/zero", "/dev/zero", "/dev/zero: is not a regular file (a device, pipe or socket), not a scene file"},
        {"scene from /dev/urandom", "/dev/urandom", "/dev/urandom: is not a regular file"},
        {"scene from a pipe", (dir / "pipe.json").string(), "pipe.json: is not a regular file"},
        {"scene that is a directory", dir.string(), ": is a directory, not a scene file"},
        {"declarations from a device", writeJson("declared.json", declared),
         "declarations[0]: " + (dir / "zero.json").string() + ": is not a regular file (a device, pipe or socket), "
         "not a declaration file"},
        {"texture from a device", writeJson("textured.json", textured),
         "textures[0].file: " + (dir / "noise.png").string() + ": is not a regular file"},
        {"pass file from a device", writeJson("merge.json", merge),
         (dir / "out" / "a.samples").string() + ": is not a regular file (a device, pipe or socket), not a pass file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(c.scene);
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
    }
    // The readers of the host's own formats, called directly.
    EXPECT_THROW(tqhost::readPassFile("/dev/zero"), tqhost::SceneError);
    EXPECT_THROW(tqhost::readRawImage("/dev/urandom"), tqhost::SceneError);
}

TEST_F(HostileInput, FilesBeyondTheSizeLimitAreNotRead) {
    // Sparse: no disk is spent on it.
    std::string big = write("big.json", "");
    fs::resize_file(big, tqhost::kMaxJsonFileBytes + 1);
    Outcome r = run(big);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("big.json: the scene file has " +
                                               std::to_string(tqhost::kMaxJsonFileBytes + 1) +
                                               " bytes, more than the limit of " +
                                               std::to_string(tqhost::kMaxJsonFileBytes)))
        << r.output;
}

// ---------------------------------------------------------------------------
// A shader's entry points are those its own library defines: dlsym also
// finds the library's dependencies (the C library's abort, its
// pthread_mutex_init taken for the init of a shader "pthread_mutex").

TEST_F(HostileInput, ShaderEntriesMustBeDefinedByTheirLibrary) {
    write("abort.json", R"([{"name": "abort", "version": 1, "result": "color"}])");
    json aborting = gridScene();
    aborting["declarations"] = {"abort.json"};
    aborting["instances"] = {{{"name", "a"}, {"shader", "abort"}}};
    aborting["root"] = "a";
    json mutex = gridScene();
    mutex["libraries"] = {"utilnodes", kHostileLib};
    mutex["declarations"] = {kHostileDecl};
    mutex["instances"] = {{{"name", "m"}, {"shader", "pthread_mutex"}}};
    mutex["root"] = "m";
    struct Case {
        const char* what;
        json scene;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"abort", aborting, {"instances[0] ('a').shader: shader 'abort': the library '", "utilnodes.so", "libc.so"}},
        {"an init from libc", mutex,
         {"instances[0] ('m').shader: shader 'pthread_mutex': its entry 'pthread_mutex_init' is not defined by its "
          "library '",
          "hostile_lib.so", "libc.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(writeJson("entry.json", c.scene));
        EXPECT_EQ(1, r.status) << r.output;
        for (const std::string& n : c.named) EXPECT_NE(std::string::npos, r.output.find(n)) << r.output;
        EXPECT_TRUE(written().empty());
    }
}

// ---------------------------------------------------------------------------
// A write that fails (a full disk: outputs linked to /dev/full) is an error
// naming the file; the link is removed, not the device; the other files are
// still written and the exit is 1.

TEST_F(HostileInput, FailedWritesAreErrors) {
    const std::vector<std::string> full = {"a.png", "b.exr", "c.tif", "d.zt", "e.samples", "f.png"};
    for (const std::string& f : full) fs::create_symlink("/dev/full", dir / "out" / f);
    // The scene's images, one good; a raw statement, a pass save and an image statement.
    json scene = definingScene({{"format", "zt"}, {"types", "z"}, {"file", "d.zt"}}, {"a.png", "b.exr", "c.tif", "g.png"});
    scene["instances"].push_back({{"name", "save"}, {"shader", "tqtDefine_v1"}, {"params", {{"types", "rgba,z"}, {"passFile", "e.samples"}}}});
    scene["instances"].push_back({{"name", "image"}, {"shader", "tqtDefine_v1"},
                                  {"params", {{"format", "png"}, {"types", "rgba"}, {"file", "f.png"}}}});
    scene["geometry"] = {"define", "save", "image"};
    Outcome r = run(writeJson("full.json", scene));
    EXPECT_EQ(1, r.status) << r.output;
    for (const std::string& f : full) {
        SCOPED_TRACE(f);
        EXPECT_NE(std::string::npos,
                  r.output.find("cannot write '" + (dir / "out" / f).string() + "': No space left on device"))
            << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("wrote " + (dir / "out" / f).string())) << r.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / f)));
    }
    EXPECT_NE(std::string::npos, r.output.find("wrote " + (dir / "out" / "g.png").string())) << r.output;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // What was written is whole.
    EXPECT_EQ(8, tqhost::readImage((dir / "out" / "g.png").string()).width);
}

}  // namespace
