// Hostile input, class by class, as a careless user or an attacker gives it:
// every case ends in a clear error (naming the file, the field and the
// problem) or a correct image, never a crash, a read without end or a
// failure passed off as success, and nothing is written where nothing may be.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// Each test writes its scene files into a temporary folder and runs tqrender on them as a separate
// process, then checks the exit status, the output text and the files left in dir/out.
class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        host().reset();
        // The output folder must exist before any run, so that written() can list it and any test
        // can place inputs or links inside it.
        fs::create_directories(dir / "out");
    }
    void TearDown() override { host().reset(); }
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    std::string writeJson(const std::string& name, const json& j) { return write(name, j.dump()); }
    Outcome run(const std::string& scene) {
        // The scene path and the output folder are quoted for the shell, because run builds a
        // command line.
        return tqtest::tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out") + " -t 2");
    }
    // The files tqrender left in the output directory.
    std::vector<std::string> written() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "out")) out.push_back(e.path().filename().string());
        return out;
    }
    // A scene refused before the render with a message, each case its own
    // run; with `nothingWritten` the output folder stays empty.
    struct Refused {
        const char* what;
        json scene;
        std::string message;
    };
    // written() is listed before and after each run, so files left by earlier runs in the same
    // test are allowed, but a refused scene may add none. The absence of "rendered " shows the
    // refusal came before the render.
    void expectRefused(const std::vector<Refused>& cases, bool nothingWritten = true) {
        for (const Refused& c : cases) {
            SCOPED_TRACE(c.what);
            const std::vector<std::string> before = written();
            // Every case is written to the same refused.json, so the expected messages can name
            // that file.
            Outcome r = run(writeJson("refused.json", c.scene));
            EXPECT_EQ(1, r.status) << r.output;
            EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
            EXPECT_EQ(std::string::npos, r.output.find("rendered ")) << "refused before the render: " << r.output;
            if (nothingWritten) {
                EXPECT_EQ(before, written());
            }
        }
    }
    // The temporary folder that holds every scene, declaration and output of a test.
    tqtest::TempDir dir{"hostileinput"};
};

// The test library and its declarations; definingScene and the tests below load them for the
// shaders named tqt* and for pthread_mutex.
const std::string kHostileLib = tqtest::buildDir() + "/tests/libs/hostile_lib.so";
const std::string kHostileDecl = tqtest::sourceDir() + "/tests/libs/hostile_lib.json";

// A grid scene of the UV host shader.
json gridScene(const json& outputs = "uv.png") {
    // A 4 × 4 grid render whose root is the UV host shader, writing uv.png unless other outputs
    // are given.
    return json{{"libraries", {"utilnodes"}},
                {"resolution", {4, 4}},
                {"instances", {{{"name", "uv"}, {"shader", "tqhostUV"}}}},
                {"root", "uv"},
                {"output", outputs}};
}

// A scene render of one sphere whose set-up instance "define" defines what
// `define` gives it (see tests/libs/hostile_lib.cpp).
json definingScene(const json& define, const json& outputs = "scene.png") {
    // An 8 × 8 camera sees a radius 1 sphere at z = −5, coloured by its normal through c; "define"
    // is listed under geometry, so it runs as a set-up with the given parameters.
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

// A merge scene: one set-up merging the pass file `input` into `output`.
json mergeScene(const std::string& input, const std::string& output) {
    // A merge render with one input file and one output file; it has no "output" field unless the
    // caller adds one.
    return json{{"mode", "merge"},
                {"libraries", {"passnodes"}},
                {"instances",
                 {{{"name", "merge"},
                   {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                   {"params", {{"inputFileNames", {input}}, {"outputFileName", output}}}}}},
                {"geometry", {"merge"}}};
}

// Builds depth copies of open, then inner, then depth copies of close; reserving space first
// avoids regrowing the string for deep nesting.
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
    // 300000 levels is far beyond the limit of 128 that the message names.
    const int deep = 300000;
    struct Case {
        const char* what;
        std::string scene, declarations, field;
    };
    // Each text nests a different construct: arrays in a scene option, objects under instances,
    // array types in a declared result, and struct types in a declared parameter.
    const std::string shadow = R"({"mode": "scene", "libraries": ["utilnodes"], "options": {"shadowMode": )" +
                               nested("[", "true", "]", deep) + "}}";
    const std::string objects = R"({"instances": )" + nested(R"({"a": )", "1", "}", deep) + "}";
    const std::string result = R"([{"name": "x", "version": 1, "result": )" +
                               nested(R"({"array": )", R"("scalar")", "}", deep) + "}]";
    const std::string param = R"([{"name": "x", "version": 1, "result": "color", "params": [["p", )" +
                              nested(R"({"struct": [["f", )", R"("scalar")", "]]}", deep) + "]]}]";
    // The field is the path to the deep value, shortened after a few levels with "...".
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
        // For declaration cases, the deep text goes into decl.json and the scene is a normal grid
        // that names it, so the nesting is met while reading declarations.
        if (!c.declarations.empty()) {
            write("decl.json", c.declarations);
            json g = gridScene();
            g["declarations"] = {"decl.json"};
            file = writeJson("deep.json", g);
        }
        Outcome r = run(file);
        // Failure output is cut to 2000 bytes so that a failed check cannot print the nested text
        // whole.
        EXPECT_EQ(1, r.status) << r.output.substr(0, 2000);
        EXPECT_NE(std::string::npos, r.output.find(c.field + ": arrays and objects nested more than 128 deep"))
            << r.output.substr(0, 2000);
        // Keeping the output under 1000 bytes shows that no message echoes the nested value.
        EXPECT_LT(r.output.size(), 1000u);
        EXPECT_TRUE(written().empty());
    }
}

// Exactly kMaxJsonNesting levels are read; one level more is refused with the file's name and the
// start of the path.
TEST_F(HostileInput, NestingUpToTheLimitIsRead) {
    const int limit = tqhost::kMaxJsonNesting;
    EXPECT_NO_THROW(tqhost::parseJson(nested("[", "", "]", limit), "at.json"));
    try {
        tqhost::parseJson(nested("[", "", "]", limit + 1), "over.json");
        ADD_FAILURE() << "one deeper than the limit was read";
    } catch (const tqhost::SceneError& e) {
        // find returning 0 means the message starts with the file name.
        EXPECT_EQ(0u, std::string(e.what()).find("over.json: [0][0][0][0][0][0][0][0]...: arrays and objects"));
    }
}

// ---------------------------------------------------------------------------
// Only regular files are read: a device, a pipe or a directory named as a
// scene, declaration, texture or pass file is refused at once, naming it.

TEST_F(HostileInput, DevicesAndPipesAreNotRead) {
    // mkfifo makes a named pipe, which a plain open for reading would wait on for a writer; the
    // links give devices ordinary-looking names, so the check must follow the link to what it
    // points at.
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.json").c_str(), 0600));
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink("/dev/urandom", dir / "noise.png");
    // The device-backed pass file sits in the output folder, where the merge below reads its
    // input.
    fs::create_symlink("/dev/zero", dir / "out" / "a.samples");
    json declared = gridScene();
    declared["declarations"] = {"zero.json"};
    json textured = definingScene(json::object());
    textured["textures"] = {{{"name", "noise"}, {"file", "noise.png"}}};
    json merge = mergeScene("a.samples", "m.samples");
    struct Case {
        const char* what;
        std::string scene, message;
    };
    // The scene path itself is a device, a pipe or a folder; the other cases reach a device
    // through a declaration, a texture or a pass file.
    const Case cases[] = {
        {"scene from /dev/zero", "/dev/zero", "/dev/zero: is not a regular file (a device, pipe or socket), not a scene file"},
        {"scene from /dev/urandom", "/dev/urandom", "/dev/urandom: is not a regular file"},
        {"scene from a pipe", (dir / "pipe.json").string(), "pipe.json: is not a regular file"},
        {"scene that is a directory", dir.string(), ": is a directory, not a scene file"},
        {"declarations from a device", writeJson("declared.json", declared),
         "declarations[0]: " + (dir / "zero.json").string() + ": is not a regular file (a device, pipe or socket), "
         "not a declaration file"},
        {"texture from a device", writeJson("textured.json", textured),
         "textures[0].file: texture 'noise': image '" + (dir / "noise.png").string() + "': is not a regular file"},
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
    // resize_file extends the empty file to one byte over the limit without writing data, so its
    // size alone must cause the refusal.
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
    // A declaration named "abort": a symbol lookup for this name could resolve to the C library's
    // abort, and the message must name both utilnodes.so and libc.so.
    write("abort.json", R"([{"name": "abort", "version": 1, "result": "color"}])");
    json aborting = gridScene();
    aborting["declarations"] = {"abort.json"};
    aborting["instances"] = {{{"name", "a"}, {"shader", "abort"}}};
    aborting["root"] = "a";
    // The test library declares a shader "pthread_mutex", whose init entry is looked up as
    // "pthread_mutex_init"; that name is defined by the C library, not by hostile_lib.so.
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
        // Every named piece must appear: the field, the shader, the library and libc.
        for (const std::string& n : c.named) EXPECT_NE(std::string::npos, r.output.find(n)) << r.output;
        EXPECT_TRUE(written().empty());
    }
}

// ---------------------------------------------------------------------------
// A write that fails (a full disk: outputs linked to /dev/full, a device
// written in place) is an error naming the file; the link stays as it was;
// the other files are still written and the exit is 1.

TEST_F(HostileInput, FailedWritesAreErrors) {
    // Writing to /dev/full fails with "No space left on device"; each of the six outputs is a link
    // to it in the output folder.
    const std::vector<std::string> full = {"a.png", "b.exr", "c.tif", "d.zt", "e.samples", "f.png"};
    for (const std::string& f : full) fs::create_symlink("/dev/full", dir / "out" / f);
    // The scene's images, one good; a raw statement, a pass save and an image statement.
    json scene = definingScene({{"format", "zt"}, {"types", "z"}, {"file", "d.zt"}}, {"a.png", "b.exr", "c.tif", "g.png"});
    // "save" adds a pass file e.samples and "image" adds a png statement f.png, so every kind of
    // write goes to /dev/full once.
    scene["instances"].push_back({{"name", "save"}, {"shader", "tqtDefine_v1"}, {"params", {{"types", "rgba,z"}, {"passFile", "e.samples"}}}});
    scene["instances"].push_back({{"name", "image"}, {"shader", "tqtDefine_v1"},
                                  {"params", {{"format", "png"}, {"types", "rgba"}, {"file", "f.png"}}}});
    // All three set-ups must be listed under geometry, or they would not run.
    scene["geometry"] = {"define", "save", "image"};
    Outcome r = run(writeJson("full.json", scene));
    EXPECT_EQ(1, r.status) << r.output;
    for (const std::string& f : full) {
        SCOPED_TRACE(f);
        EXPECT_NE(std::string::npos,
                  r.output.find("cannot write '" + (dir / "out" / f).string() + "': No space left on device"))
            << r.output;
        // No failed file may be reported as written.
        EXPECT_EQ(std::string::npos, r.output.find("wrote " + (dir / "out" / f).string())) << r.output;
        // The link stays a link: a failed write must not have replaced it with a new file.
        EXPECT_TRUE(fs::is_symlink(dir / "out" / f));
    }
    EXPECT_NE(std::string::npos, r.output.find("wrote " + (dir / "out" / "g.png").string())) << r.output;
    // /dev/full is still a character device, so nothing was written in its place.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // What was written is whole.
    EXPECT_EQ(8, tqhost::readImage((dir / "out" / "g.png").string()).width);
}

// ---------------------------------------------------------------------------
// A damaged texture (a TIFF strip past the end of the file) is said once in
// the log, as any unreadable texture, and the exit is 1.

// A 4 x 4 grey TIFF whose one strip lies past the end of the file.
std::string stripPastTheEnd() {
    // A little-endian TIFF header followed by the offset 8, where the entry table begins.
    std::string t = std::string("II*\0", 4);
    // Appends v in little-endian order over the given number of bytes.
    auto word = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    word(8, 4);
    // Each row is a tag, a type and a value; only the row for tag 273 gets its value replaced when
    // written.
    const uint16_t entries[][3] = {{256, 3, 4}, {257, 3, 4}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                   {273, 4, 0}, {277, 3, 1}, {278, 3, 4}, {279, 4, 16}, {284, 3, 1}};
    // The number of entries, 10, before the entries themselves.
    word(10, 2);
    for (const auto& e : entries) {
        // Each entry is 12 bytes: a 2-byte tag, a 2-byte type, a count of 1 in 4 bytes and a
        // 4-byte value.
        word(e[0], 2), word(e[1], 2), word(1, 4);
        word(e[0] == 273 ? 100000u : e[2], 4);  // the strip offset far past the end
    }
    // An offset of 0 for the next table ends the file's list of tables.
    word(0, 4);
    return t;
}

TEST_F(HostileInput, ADamagedTextureIsReported) {
    write("past.tif", stripPastTheEnd());
    json scene = definingScene(json::object());
    scene["textures"] = {{{"name", "damaged"}, {"file", "past.tif"}}};
    // The environment shader reads the damaged texture, so the render meets the bad strip.
    scene["instances"].push_back({{"name", "sky"}, {"shader", "tqEnvironmentPanoramic_v1"},
                                  {"params", {{"mapping", 0}, {"texture", {{"tag", "damaged"}}}}}});
    scene["environment"] = "sky";
    Outcome r = run(writeJson("damaged.json", scene));
    EXPECT_EQ(1, r.status) << r.output;
    const std::string said = "host: texture 'damaged': cannot read '" + (dir / "past.tif").string() + "': ";
    const size_t at = r.output.find(said);
    EXPECT_NE(std::string::npos, at) << r.output;
    // A second search from just past the first hit must find nothing: the texture is reported
    // once, not once per sample or thread.
    EXPECT_EQ(std::string::npos, r.output.find(said, at + 1)) << "said once: " << r.output;
    // One logged error is enough to make the run exit with 1.
    EXPECT_NE(std::string::npos, r.output.find("the render reported 1 error")) << r.output;
}

// ---------------------------------------------------------------------------
// Every output is checked before any pixel: what cannot be written is an
// error before the render, and nothing is written.

TEST_F(HostileInput, OutputsAreCheckedBeforeAnyPixel) {
    // 300 characters plus ".png" make the 304 the message reports, and only the first 40
    // characters are shown.
    const std::string longName(300, 'n');
    std::string longPath;  // parts the file system takes, a path it does not
    // Sixteen parts of 250 characters, each with its slash, make 4016 bytes; with the 79-byte file
    // name the path is 4095 bytes even before the output folder is put in front, although no part
    // is too long.
    for (int i = 0; i < 16; ++i) longPath += std::string(250, 'd') + "/";
    // Each scene is refused before the render with the given text, and no file is added to the
    // output folder.
    const std::vector<Refused> cases = {
        {"a second output with a name too long", definingScene(json::object(), {"scene.png", longName + ".png"}),
         "the name '" + std::string(40, 'n') + "... (304 characters)' is longer than the file system allows"},
        {"a statement with a name too long",
         definingScene({{"format", "png"}, {"types", "rgba"}, {"file", longName + ".png"}}),
         "is longer than the file system allows"},
        {"a pass file with a name too long", definingScene({{"types", "rgba"}, {"passFile", longName}}),
         "is longer than the file system allows"},
        {"a statement of an unknown format", definingScene({{"format", "nosuch"}, {"types", "rgba"}, {"file", "x.n"}}),
         "output statement (format 'nosuch', file 'x.n') of instance 'define' (file): unknown output format 'nosuch'"},
        {"a statement of a format whose writes cannot be checked",
         definingScene({{"format", "term"}, {"types", "rgba"}, {"file", "x.t"}}), "unknown output format 'term'"},
        {"a statement of an undeclared user buffer",
         definingScene({{"format", "exr"}, {"types", "fb3"}, {"file", "x.exr"}}), "user frame buffer 3 is not declared"},
        {"a raw statement without its type", definingScene({{"format", "zt"}, {"types", "rgba"}, {"file", "x.zt"}}),
         "format 'zt' writes type 'z', which the statement does not name"},
        {"a statement of more channels than its format holds",
         definingScene({{"format", "png"}, {"types", "rgba,z,n"}, {"file", "x.png"}}),
         "output statement (format 'png', file 'x.png') of instance 'define' (file): the format 'png' cannot hold "
         "these channels: "},
        {"a pass save of an undeclared user buffer", definingScene({{"types", "rgba,fb3"}, {"passFile", "p.samples"}}),
         "pass save 'p.samples' of instance 'define' (passFile): user frame buffer 3 is not declared"},
        {"a statement naming a folder", definingScene({{"format", "tif"}, {"types", "rgba"}, {"file", "sub/"}}),
         "output statement (format 'tif', file 'sub/') of instance 'define' (file): the file names a folder, not a file"},
        {"a pass file naming a folder", definingScene({{"types", "rgba"}, {"passFile", "sub/."}}),
         "names a folder, not a file"},
        {"a path longer than the system allows",
         definingScene({{"format", "png"}, {"types", "rgba"}, {"file", longPath + std::string(75, 'x') + ".png"}}),
         "bytes, longer than the system allows"},
    };
    expectRefused(cases);
}

// ---------------------------------------------------------------------------
// No wrong result passes for a right one.

// A scene whose set-up instances `setUps` ({name, shader, params}) are the
// multipass ones.
json passnodesScene(const json& setUps) {
    // Starts from definingScene, swaps the libraries for utilnodes and passnodes, and drops the
    // test library's set-up and declarations, so only the given set-ups run under geometry.
    json scene = definingScene(json::object());
    scene["libraries"] = {"utilnodes", "passnodes"};
    // Index 2 is the "define" instance, the third one definingScene makes.
    scene["instances"].erase(2);
    scene["geometry"] = json::array();
    for (const json& s : setUps) {
        scene["instances"].push_back(s);
        scene["geometry"].push_back(s["name"]);
    }
    scene.erase("declarations");
    return scene;
}

// One file written twice is refused, naming who writes it as the user wrote
// them: the scene's field, or the instance and the parameter that holds the
// file's name (the instance alone where the name is built from its text).
TEST_F(HostileInput, OneFileIsNeverWrittenTwice) {
    // Adds a further tqtDefine_v1 set-up under the given name and lists it under geometry, so two
    // instances can claim one file.
    auto also = [](json scene, const std::string& name, const json& define) {
        scene["instances"].push_back({{"name", name}, {"shader", "tqtDefine_v1"}, {"params", define}});
        scene["geometry"].push_back(name);
        return scene;
    };
    const json statement = {{"format", "png"}, {"types", "rgba"}, {"file", "x.png"}};
    // A merge reads its inputs as it is defined: one is there already.
    tqhost::PassFile input;
    input.width = input.height = 2;
    // 1 << 10 is the mask bit that MergesOfMissingBuffersAreRefused calls z, so this 2 × 2 input
    // holds one float depth buffer with the values 1 to 4.
    input.buffers = tqhost::passBuffersOf(1ull << 10, 0);
    input.buffers[0].data = tqhost::RawImage{2, 2, 1, tqhost::rawFloat, {}, {1, 2, 3, 4}};
    tqhost::writePassFile((dir / "out" / "in.samples").string(), input);
    json merge = mergeScene("in.samples", "merged.exr");
    // The scene's own output names the merge's result file, which makes the collision.
    merge["output"] = {"merged.exr"};
    const json exrWrite = {{"name", "passes"},
                           {"shader", "tqMultipassGeometryExrWrite_v1"},
                           {"params", {{"outputEnable", true}, {"outputFileName", "all.007.exr"}}}};
    // A multipass set-up that writes user frame buffer 0 to the given name for the given frame;
    // with "all.###.exr" and frame 7 the name becomes all.007.exr.
    auto buffers = [](const std::string& file, int frame) {
        return json{{"name", "passes2"},
                    {"shader", "tqMultipassGeometry_v6"},
                    {"params",
                     {{"userFrameBuffersEnable", true}, {"fbEnable", {true}}, {"fbFileName", {file}},
                      {"fbType", {13}}, {"frame", frame}}}};
    };
    // A writer is named as output or output[i] for the scene's images, as instance 'x' (parameter)
    // for set-ups, and as written twice when "times" is 2; "./x.png" and "x.png" count as one
    // file.
    const std::vector<Refused> cases = {
        {"an image and a statement", definingScene({{"format", "exr"}, {"types", "rgba"}, {"file", "scene.png"}},
                                                   {"first.png", "scene.png"}),
         "tqrender: the file 'scene.png' is written by output[1] and by instance 'define' (file): "
         "one would overwrite the other"},
        {"statements of two instances", also(definingScene(statement), "again", statement),
         "tqrender: the file 'x.png' is written by instance 'define' (file) and by instance 'again' (file): "
         "one would overwrite the other"},
        {"one statement made twice", definingScene({{"format", "png"}, {"types", "rgba"}, {"file", "x.png"}, {"times", 2}}),
         "tqrender: the file 'x.png' is written twice by instance 'define' (file): one would overwrite the other"},
        {"a pass save and an image", definingScene({{"types", "rgba"}, {"passFile", "scene.png"}}),
         "tqrender: the file 'scene.png' is written by output and by instance 'define' (passFile): "
         "one would overwrite the other"},
        {"a pass save and a statement",
         also(definingScene(statement), "save", {{"types", "rgba"}, {"passFile", "./x.png"}}),
         "tqrender: the file './x.png' is written by instance 'define' (file) and by instance 'save' (passFile): "
         "one would overwrite the other"},
        {"one pass save made twice", definingScene({{"types", "rgba"}, {"passFile", "p.samples"}, {"times", 2}}),
         "tqrender: the file 'p.samples' is written twice by instance 'define' (passFile)"},
        {"a merge's result and an image", merge,
         "tqrender: the file 'merged.exr' is written by output[0] and by instance 'merge' (outputFileName): "
         "one would overwrite the other"},
        {"two multipass set-ups", passnodesScene({exrWrite, buffers("all.007.exr", 7)}),
         "tqrender: the file 'all.007.exr' is written by instance 'passes' (outputFileName) and by instance "
         "'passes2' (fbFileName[0]): one would overwrite the other"},
        {"a name built from a parameter", passnodesScene({exrWrite, buffers("all.###.exr", 7)}),
         "tqrender: the file 'all.007.exr' is written by instance 'passes' (outputFileName) and by instance "
         "'passes2': one would overwrite the other"},
        {"a file that is another's folder", definingScene(json::object(), {"scene.png", "scene.png/x.png"}),
         "refused.json: output[1]: the folder 'scene.png' of 'scene.png/x.png' is the file written by output[0]"},
        {"a folder that is another's file",
         definingScene({{"format", "zt"}, {"types", "z"}, {"file", "d"}}, {"d/x.png"}),
         "tqrender: instance 'define' (file): the file 'd' is a folder of the file written by output[0]"},
    };
    // Each collision must be found before anything is written.
    expectRefused(cases);
}

// The loading error must fail the run even though the grid renders, and the host's own message is
// shown.
TEST_F(HostileInput, HostErrorsWhileLoadingFailTheRun) {
    // A library whose loading makes a call the renderer refuses.
    json scene = gridScene();
    scene["libraries"] = {"utilnodes", tqtest::buildDir() + "/tests/libs/loaderror_lib.so"};
    Outcome r = run(writeJson("loaderror.json", scene));
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("host: mi_api_function_call: null string")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("the render reported 1 error")) << r.output;
    // A set-up that appends one lens twice: the second is refused, and said.
    r = run(writeJson("lenses.json", definingScene({{"lens", "tqLensGamma_v1"}, {"times", 2}})));
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("is already in the list")) << r.output;
}

TEST_F(HostileInput, MergesOfMissingBuffersAreRefused) {
    // Pass files of colour alone, and of colour and depth.
    for (bool depth : {false, true}) {
        tqhost::PassFile f;
        f.width = f.height = 2;
        // Bit 0 is the colour buffer and bit 10 the depth buffer.
        const miOutputMask colour = 1, z = miOutputMask(1) << 10;
        f.buffers = tqhost::passBuffersOf(depth ? colour | z : colour, 0);
        // Gives each buffer its pixel storage before the file is written.
        tqhost::allocateData(f);
        tqhost::writePassFile((dir / "out" / (depth ? "deep.samples" : "flat.samples")).string(), f);
    }
    auto merge = [](const std::string& input, const json& shown) {
        json m = {{"mode", "merge"},
                  {"libraries", {"passnodes"}},
                  {"instances",
                   {{{"name", "merge"},
                     {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                     {"params", {{"inputFileNames", {input}}, {"outputFileName", "m.samples"}}}}}},
                  {"geometry", {"merge"}},
                  {"output", "m.png"}};
        // outputBuffer is added only when a value is given, so null means no such field.
        if (!shown.is_null()) m["outputBuffer"] = shown;
        return m;
    };
    const std::vector<Refused> cases = {
        {"inputs without depth", merge("flat.samples", nullptr),
         (dir / "out" / "flat.samples").string() + "' holds no depth buffer (z): merges go by depth"},
        {"a buffer number that names no buffer", merge("deep.samples", 7), "outputBuffer: expected a buffer number"},
        {"a buffer the result lacks", merge("deep.samples", 13), "outputBuffer: the last merge's result has no buffer 13"},
    };
    // Only the result files are checked to be absent below, by name.
    expectRefused(cases, false);
    EXPECT_FALSE(fs::exists(dir / "out" / "m.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "m.samples"));
    // With depth the merge writes its result, shown by buffer 1.
    Outcome r = run(writeJson("merge.json", merge("deep.samples", 1)));
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(2, tqhost::readImage((dir / "out" / "m.png").string()).width);
}

TEST_F(HostileInput, ModesRefuseWhatTheyCannotWrite) {
    // A grid whose root names an instance whose init defines as a set-up
    // does; a set-up instance named so is refused, as it would run unlisted.
    auto grid = [](const std::string& shader, const json& params) {
        json g = gridScene();
        g["libraries"] = {"utilnodes", "passnodes", kHostileLib};
        g["declarations"] = {kHostileDecl};
        g["instances"].push_back({{"name", "define"}, {"shader", shader}, {"params", params}});
        g["instances"].push_back({{"name", "hold"}, {"shader", "tqtInitColor_v1"}, {"params", {{"held", {{"tag", "define"}}}}}});
        g["root"] = "hold";
        return g;
    };
    // A multipass set-up held by a grid's root, which the grid must refuse as an instance it would
    // run without a geometry list.
    json depth = grid("tqMultipassGeometry_v6", {{"depthEnable", true}, {"depthFileName", "d.zt"}});
    // A merge render whose second set-up makes an image statement, which a merge cannot write.
    json merge = {{"mode", "merge"},
                  {"libraries", {"passnodes", kHostileLib}},
                  {"declarations", {kHostileDecl}},
                  {"instances",
                   {{{"name", "merge"},
                     {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                     {"params", {{"inputFileNames", {"a.samples"}}, {"outputFileName", "m.samples"}}}},
                    {{"name", "define"},
                     {"shader", "tqtDefine_v1"},
                     {"params", {{"format", "png"}, {"types", "rgba"}, {"file", "x.png"}}}}}},
                  {"geometry", {"merge", "define"}}};
    const std::vector<Refused> cases = {
        {"a set-up held in grid mode", depth, "instances[2] ('hold').params.held: instance 'define' "
         "(tqMultipassGeometry_v6) gives geometry: it is a set-up shader, which runs only under \"geometry\", not as "
         "a shader that a parameter names"},
        {"a depth output in grid mode", grid("tqtDefineColor_v1", {{"format", "zt"}, {"types", "z"}, {"file", "d.zt"}}),
         "output statement (format 'zt', file 'd.zt') of instance 'define' (file): a grid render writes no output "
         "statements"},
        {"an image statement in grid mode",
         grid("tqtDefineColor_v1", {{"format", "png"}, {"types", "rgba"}, {"file", "x.png"}}),
         "a grid render writes no output statements"},
        {"a pass save in grid mode", grid("tqtDefineColor_v1", {{"types", "rgba"}, {"passFile", "p.samples"}}),
         "pass save 'p.samples' of instance 'define' (passFile): a grid render writes no pass files"},
        {"a statement in merge mode", merge,
         "output statement (format 'png', file 'x.png') of instance 'define' (file): "
         "a merge render writes no output statements"},
        {"a set-up shader appended as a lens", definingScene({{"lens", "tqtDefine_v1"}}),
         "a lens that a set-up shader appended: instance 'tqtDefine_v1#1' (tqtDefine_v1) gives geometry: it is a "
         "set-up shader, which runs only under \"geometry\", not as a lens"},
    };
    expectRefused(cases);
}

TEST_F(HostileInput, NumbersBeyondTheirTypeAreRefused) {
    // 4294967298 is 2^32 + 2; cut to 32 bits it becomes 2, which would pass as a valid version.
    const std::string wrapsToTwo = "4294967298";
    write("version.json", R"([{"name": "tqAddColor_v2", "version": )" + wrapsToTwo + R"(, "result": "color"}])");
    json version = gridScene();
    version["declarations"] = {"version.json"};
    json resolution = gridScene();
    // 4294967300 is 2^32 + 4, which would become a width of 4 if cut to 32 bits.
    resolution["resolution"] = {4294967300ull, 4};
    json label = definingScene(json::object());
    // 2^32, one above the largest label that fits in 32 bits.
    label["objects"][0]["label"] = 4294967296ull;
    json samples = definingScene(json::object());
    samples["lights"] = {{{"name", "l"}, {"position", {0, 1, 0}}, {"shader", "c"},
                          {"area", {{"shape", "sphere"}, {"radius", 1}, {"samples", {9223372036854775808ull, 1}}}}}};
    json shown = {{"mode", "merge"},
                  {"libraries", {"passnodes"}},
                  {"instances", {{{"name", "merge"}, {"shader", "tqMultipassGeometrySamplesMerge_v1"}}}},
                  {"geometry", {"merge"}},
                  {"outputBuffer", 18446744073709551615ull}};
    const std::vector<Refused> cases = {
        {"a version beyond 32 bits", version, "tqAddColor_v2: needs an integer \"version\" (a 32-bit integer)"},
        {"a resolution beyond 32 bits", resolution, "resolution: expected [width, height] in whole pixels"},
        {"a label beyond 32 bits", label, "objects[0].label: expected a whole number from 0 to 4294967295"},
        {"samples beyond 64-bit signed", samples, "lights[0].area.samples: expected [u, v], each from 1 to 32767"},
        {"a buffer number beyond 64-bit signed", shown, "outputBuffer: expected a buffer number"},
    };
    expectRefused(cases, false);
}

TEST_F(HostileInput, DuplicateKeysAreRefused) {
    // A declaration file that gives "version" twice in one object.
    write("twice.json", R"([{"name": "x", "version": 1, "version": 2, "result": "color"}])");
    struct Case {
        const char* what;
        std::string scene, message;
    };
    // Each message starts with scene.json, the file the case is written to, followed by the path
    // to the repeated key.
    const Case cases[] = {
        {"at the top", R"({"libraries": ["utilnodes"], "output": "a.png", "output": "b.png"})",
         "scene.json: output: the key 'output' is given twice in one object"},
        {"in a parameter list",
         R"({"libraries": ["utilnodes"], "instances": [{"name": "s", "shader": "tqAddScalar_v1",
            "params": {"input1": 1, "input1": 2}}]})",
         "scene.json: instances[0].params.input1: the key 'input1' is given twice in one object"},
        {"in a declaration file", R"({"libraries": ["utilnodes"], "declarations": ["twice.json"]})",
         "twice.json: [0].version: the key 'version' is given twice in one object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(write("scene.json", c.scene));
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
    }
}

// ---------------------------------------------------------------------------
// User text in messages is cut short with its length: a 10 MB name is not
// echoed whole.

TEST_F(HostileInput, LongUserTextIsNotEchoedWhole) {
    // 1 << 20 characters; a message may show only the start of the text and its length.
    const std::string huge(1 << 20, 'h');
    // Cut after 40 characters (39 after a quote), with the length.
    const std::string shown = std::string(39, 'h') + "... (";
    write("type.json", R"([{"name": "x", "version": 1, "result": ")" + huge + R"("}])");
    json type = gridScene();
    type["declarations"] = {"type.json"};
    json shader = gridScene();
    shader["instances"][0]["shader"] = huge;
    json param = gridScene();
    param["instances"][0]["params"] = {{huge, 1}};
    json connect = gridScene();
    connect["instances"].push_back({{"name", "sum"}, {"shader", "tqAddColor_v2"}, {"params", {{"input1", {{"connect", huge}}}}}});
    json texture = definingScene(json::object());
    texture["textures"] = {{{"name", "t"}, {"file", huge}}};
    json format = definingScene({{"format", huge}, {"types", "rgba"}, {"file", "x.png"}});
    json types = definingScene({{"format", "png"}, {"types", huge}, {"file", "x.png"}});
    json objectType = definingScene(json::object());
    objectType["objects"][0]["type"] = huge;
    struct Case {
        const char* what;
        std::string scene;
        std::string cut = "";  // the text shown, when not `shown`
    };
    const Case cases[] = {
        {"a type name", type.dump()},
        {"a shader name", shader.dump()},
        {"a parameter name", param.dump()},
        {"a connection", connect.dump()},
        {"a texture file", texture.dump()},
        {"a statement's format", format.dump()},
        {"a type list", types.dump()},
        {"an object type", objectType.dump()},
        {"an unterminated text", R"({"libraries": [")" + huge},
        {"a number of a million digits", R"({"resolution": [)" + std::string(1 << 20, '6') + "]}",
         std::string(40, '6') + "... ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(write("long.json", c.scene));
        // Any failing exit is accepted here, as long as the output stays short.
        EXPECT_NE(0, r.status);
        // Output under 4000 bytes shows that the million characters were not echoed.
        EXPECT_LT(r.output.size(), 4000u) << r.output.substr(0, 4000);
        EXPECT_NE(std::string::npos, r.output.find(c.cut.empty() ? shown : c.cut)) << r.output.substr(0, 4000);
        EXPECT_NE(std::string::npos, r.output.find(" characters)")) << r.output.substr(0, 4000);
    }
}

// ---------------------------------------------------------------------------
// Init runs on the render stack: a chain at the limit evaluated by init is
// called in full, under the sanitizers too.

TEST_F(HostileInput, InitEvaluatesAChainAtTheLimit) {
    json scene = gridScene();
    scene["libraries"] = {"utilnodes", kHostileLib};
    scene["declarations"] = {kHostileDecl};
    json instances = json::array();
    instances.push_back({{"name", "c0"}, {"shader", "tqAddColor_v2"}, {"params", {{"input1", {0.5, 0, 1}}}}});
    // c0 plus links − 1 more adders, plus init, make kMaxConnectionDepth instances in one chain.
    const int links = tqhost::kMaxConnectionDepth - 1;
    // Each link adds (0, 0, 1) to the one before, so blue grows by 1 per link from c0's 1 and
    // reaches links at the end.
    for (int i = 1; i < links; ++i)
        instances.push_back({{"name", "c" + std::to_string(i)},
                             {"shader", "tqAddColor_v2"},
                             {"params", {{"input1", {{"connect", "c" + std::to_string(i - 1)}}}, {"input2", {0, 0, 1}}}}});
    instances.push_back({{"name", "init"}, {"shader", "tqtInitColor_v1"},
                         {"params", {{"input", {{"connect", "c" + std::to_string(links - 1)}}}}}});
    scene["instances"] = instances;
    scene["root"] = "init";
    tqhost::Image image = tqtest::renderScene(scene.dump(), 2);
    ASSERT_EQ(4, image.width);
    // The pixel at (1, 2) must have the chain's full value: red 0.5 from c0 and blue equal to
    // links.
    EXPECT_TRUE(tqtest::sameColor({0.5f, 0, float(links), 0}, *reinterpret_cast<const miColor*>(image.at(1, 2))));
    // No Host message means no call in the chain was refused.
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host)) << "no call refused for want of stack";
}

// ---------------------------------------------------------------------------
// A network that calls its shaders along 2^40 paths loads in no time and
// would render for ever: loading says so, naming the root and the count.

TEST_F(HostileInput, EnormousNetworksAreWarnedOf) {
    // Each instance reads the one before twice.
    auto doubling = [](int count) {
        // d0 has no connections; each later di reads d(i−1) through both inputs, so the calls
        // double at each level and the root makes 2^count − 1 calls.
        json instances = json::array();
        instances.push_back({{"name", "d0"}, {"shader", "tqAddColor_v2"}});
        for (int i = 1; i < count; ++i) {
            json before = {{"connect", "d" + std::to_string(i - 1)}};
            instances.push_back({{"name", "d" + std::to_string(i)},
                                 {"shader", "tqAddColor_v2"},
                                 {"params", {{"input1", before}, {"input1UseAlpha", true},
                                             {"input2", before}, {"input2UseAlpha", true}}}});
        }
        json scene = gridScene();
        scene["instances"] = instances;
        scene["root"] = "d" + std::to_string(count - 1);
        return scene;
    };
    // With 19 levels there are 524287 calls, with no warning; with 41 levels there are 2^41 − 1,
    // which must be warned of.
    for (int count : {19, 41}) {
        SCOPED_TRACE(count);
        host().reset();
        // The scene is only loaded in this process, not rendered, so the warning has to come while
        // loading.
        tqhost::loadScene(host(), writeJson("network.json", doubling(count)));
        std::vector<std::string> warned = host().log().texts(tqhost::Level::Warning);
        // 2^count - 1 calls: each instance once per path from the root.
        const std::string text = "instance 'd" + std::to_string(count - 1) + "': about " +
                                 std::to_string((uint64_t(1) << count) - 1) + " shader calls per sample";
        if (count == 19) {
            EXPECT_TRUE(warned.empty());
            continue;
        }
        ASSERT_EQ(1u, warned.size());
        // The single warning must start with the root's name and the call count.
        EXPECT_EQ(0u, warned[0].find(text)) << warned[0];
    }
}

}  // namespace
