// tqrender in grid mode: renders a scene file, and refuses a bad one with a
// message naming the file and field.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixture.h"
#include "sceneFiles.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;

using tqtest::Outcome;
using tqtest::tqrender;

class Tqrender : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    tqtest::TempDir dir{"tqrender"};
};

const char* kGood = R"({
  "libraries": ["utilnodes"],
  "resolution": [16, 8],
  "instances": [
    {"name": "uv", "shader": "tqhostUV"},
    {"name": "sum", "shader": "tqAddColor_v2",
     "params": {"input1": {"connect": "uv"}, "input1UseAlpha": true,
                "input2": [0.5, 0, 0.25], "input2UseAlpha": false, "input2Alpha": -1}}
  ],
  "root": "sum",
  "output": ["sum.exr", "sum.png"]
})";

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example scene whose sky is a PNG texture, small.
std::string smallShapes() {
    const std::string examples = tqtest::sourceDir() + "/examples/";
    std::string scene = readText(examples + "scene-shapes.json");
    scene = std::regex_replace(scene, std::regex("\"resolution\": \\[320, 200\\]"), "\"resolution\": [32, 20]");
    return std::regex_replace(scene, std::regex("\"textures/"), "\"" + examples + "textures/");
}

// The same with its sky a TIFF file, `sky` (made if missing).
std::string smallShapesTiffSky(const fs::path& sky) {
    if (!fs::exists(sky)) {
        tqhost::Image image;
        image.width = 8;
        image.height = 4;
        for (int i = 0; i < 8 * 4 * 4; ++i) image.pixels.push_back(static_cast<float>(i % 5) / 4);
        tqhost::writeImage(image, sky.string());
    }
    return std::regex_replace(smallShapes(), std::regex("\"[^\"]*textures/sky.png\""), "\"" + sky.string() + "\"");
}

TEST_F(Tqrender, RendersTheGridIdenticallyOnOneAndManyThreads) {
    std::string scene = write("good.json", kGood);
    Outcome one = tqrender(scene + " -o " + (dir / "one").string() + " -t 1");
    ASSERT_EQ(0, one.status) << one.output;
    Outcome many = tqrender(scene + " -o " + (dir / "many").string() + " -t 7");
    ASSERT_EQ(0, many.status) << many.output;
    tqhost::Image a = tqhost::readImage((dir / "one" / "sum.exr").string());
    tqhost::Image b = tqhost::readImage((dir / "many" / "sum.exr").string());
    ASSERT_EQ(16, a.width);
    ASSERT_EQ(8, a.height);
    EXPECT_EQ(a.pixels, b.pixels);
    // Pixel (x, y) from the top: u = (x + 0.5) / 16, v from the bottom row up.
    const float* p = a.at(3, 0);
    EXPECT_FLOAT_EQ(3.5f / 16 + 0.5f, p[0]);
    EXPECT_FLOAT_EQ(7.5f / 8, p[1]);
    EXPECT_FLOAT_EQ(0.25f, p[2]);
    EXPECT_FLOAT_EQ(0.0f, p[3]);  // alpha 1 + overridden -1
    EXPECT_TRUE(fs::exists(dir / "one" / "sum.png"));
}

TEST_F(Tqrender, BadScenesNameTheFileAndField) {
    struct Case {
        const char* name;
        std::string from, to;
        const char* field;
    };
    const Case cases[] = {
        {"unknown shader", "\"tqAddColor_v2\"", "\"tqAddColour_v2\"", "instances[1] ('sum').shader"},
        {"unknown parameter", "\"input2Alpha\"", "\"input3Alpha\"", "instances[1] ('sum').params.input3Alpha"},
        {"wrong value type", "[0.5, 0, 0.25]", "\"red\"", "instances[1] ('sum').params.input2"},
        {"boolean given a text", "\"input1UseAlpha\": true", "\"input1UseAlpha\": \"yes\"",
         "instances[1] ('sum').params.input1UseAlpha"},
        {"scalar beyond float", "\"input2Alpha\": -1", "\"input2Alpha\": 1e39", "instances[1] ('sum').params.input2Alpha"},
        {"boolean beyond 32 bits", "\"input2UseAlpha\": false", "\"input2UseAlpha\": 4294967297",
         "instances[1] ('sum').params.input2UseAlpha"},
        {"resolution beyond 32 bits", "[16, 8]", "[4294967312, 8]", "resolution"},
        {"unknown connection", "{\"connect\": \"uv\"}", "{\"connect\": \"vu\"}", "instances[1] ('sum').params.input1"},
        {"missing library", "[\"utilnodes\"]", "[\"nosuchnodes\"]", "libraries[0]"},
        {"bad resolution", "[16, 8]", "[0, 8]", "resolution"},
        {"missing root", "\"root\": \"sum\"", "\"root\": \"product\"", "root"},
        {"output outside", "[\"sum.exr\", \"sum.png\"]", "\"../sum.png\"", "output"},
        {"unknown mode", "\"resolution\"", "\"mode\": \"film\", \"resolution\"", "mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kGood;
        size_t at = text.find(c.from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, c.from.size(), c.to);
        std::string scene = write("bad.json", text);
        Outcome r = tqrender(scene + " -o " + (dir / "bad").string());
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(scene + ": " + c.field)) << r.output;
        EXPECT_FALSE(fs::exists(dir / "bad")) << "nothing written";
    }
}

TEST_F(Tqrender, CyclesAndBrokenFilesAreRefused) {
    std::string cycle = write("cycle.json", R"({
      "libraries": ["utilnodes"], "resolution": [4, 4], "root": "a", "output": "x.png",
      "instances": [
        {"name": "a", "shader": "tqAddScalar_v1", "params": {"input1": {"connect": "b"}}},
        {"name": "b", "shader": "tqAddScalar_v1", "params": {"input1": {"connect": "a"}}}]})");
    Outcome r = tqrender(cycle);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("cycle")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(cycle + ": instances[")) << r.output;

    Outcome broken = tqrender(write("broken.json", "{\"libraries\": ["));
    EXPECT_EQ(1, broken.status);
    EXPECT_NE(std::string::npos, broken.output.find("broken.json: not valid JSON")) << broken.output;
    Outcome missing = tqrender((dir / "none.json").string());
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ(2, tqrender("").status);
    EXPECT_EQ(2, tqrender(cycle + " -t 0").status);
}

}  // namespace

namespace {

// The multipass example writes its pass files beside the image; a statement
// that cannot be written is named before the render, and nothing is written.
TEST_F(Tqrender, MultipassOutputsAndAFailedOne) {
    std::string text = tqtest::readFile(tqtest::sourceDir() + "/examples/multipass.json");
    Outcome good = tqrender(write("multipass.json", text) + " -o " + (dir / "good").string() + " -t 3");
    EXPECT_EQ(0, good.status) << good.output;
    for (const char* f : {"multipass-beauty.png", "multipass-normals.001.exr", "multipass-uv.001.tif",
                          "multipass-depth.001.zt"}) {
        EXPECT_TRUE(fs::exists(dir / "good" / f)) << f;
        EXPECT_NE(std::string::npos, good.output.find("wrote " + (dir / "good" / f).string())) << f;
    }
    const std::string from = "\"multipass-depth.###.zt\"";
    size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at);
    text.replace(at, from.size(), "\"../depth.zt\"");
    fs::create_directories(dir / "bad");
    Outcome bad = tqrender(write("multipass-bad.json", text) + " -o " + (dir / "bad").string());
    EXPECT_EQ(1, bad.status) << bad.output;
    EXPECT_NE(std::string::npos, bad.output.find("output statement (format 'zt', file '../depth.zt') of instance 'setup' "
                                                 "(depthFileName): the file must be a relative path"))
        << bad.output;
    EXPECT_TRUE(fs::is_empty(dir / "bad"));
    EXPECT_FALSE(fs::exists(dir / "depth.zt"));
}

// The lines of an output, each whole.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool hasLine(const std::string& output, const std::string& start) {
    for (const std::string& line : lines(output))
        if (line.compare(0, start.size(), start) == 0) return true;
    return false;
}

TEST_F(Tqrender, VersionNamesTheProjectVersion) {
    Outcome r = tqrender("--version");
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_EQ(1u, lines(r.output).size()) << r.output;
    EXPECT_TRUE(std::regex_match(lines(r.output)[0], std::regex(R"(tqrender [0-9]+\.[0-9]+\.[0-9]+( \(git [^ )]+\))?)")))
        << r.output;
}

// The shader commands read the declarations: what each prints, and the
// nearest name for a slip.
TEST_F(Tqrender, ListAndDescribeTellWhatTheShadersAre) {
    struct Case {
        const char* args;
        int status;
        std::vector<std::string> present, absent;  // line starts
    };
    const Case cases[] = {
        {"--list 'tqAdd*'", 0,
         {"tqAddScalar_v1", "tqAddVector_v1", "tqAddColor_v2"}, {"tqMultAddScalar", "tqStateNormal_v1"}},
        {"--list NORMAL", 0, {"tqStateNormal_v1", "tqNormalizeVector_v1", "tqStateGeometricNormal_v1"}, {"tqAddScalar_v1"}},
        {"--list '*_v5'", 0, {"tqMultipassLens_v5", "tqMultipassSurface_v5"}, {"tqMultipassGeometry_v6"}},
        {"--list", 0, {"tqAddScalar_v1", "tqDebugLightPoint_v1", "tqhostUV", "tqMultipassLens_v5"}, {}},
        {"--list tqAddColour", 1, {"tqrender: no shader matches 'tqAddColour'; tqrender --list shows them all"}, {}},
        {"--describe tqLensPanoramic_v1", 0,
         {"tqLensPanoramic_v1: version 1, result color", "  library: utilnodes; Lenses (lens.json)",
          "    mapping (integer)", "        1   angular (full-sphere disc)", "        4   fisheye (disc)"},
         {}},
        {"--describe tqhostLights", 0, {"tqhostLights: version 1, result color", "    lights (array of light)"}, {}},
        {"--describe tqMultipassGeometryExrWrite_v1", 0,
         {"  library: passnodes", "    fb7Type (integer)", "        codes: table A below",
          "  codes table A, of fb0Type, fb1Type, fb2Type,", "  fb6Type and fb7Type:",
          "    122 -rgb_h: RGB, half float, not interpolated"},
         {"        0   +rgba"}},
        // An unknown name: the nearest for a slip; the names it begins, letter
        // case aside; the --list pattern that finds them when they are many.
        {"--describe tqAddColour_v2", 1, {"tqrender: no shader named 'tqAddColour_v2'; did you mean 'tqAddColor_v2'?"}, {}},
        {"--describe tqAdd", 1,
         {"tqrender: no shader named 'tqAdd'; shaders whose names begin so: tqAddScalar_v1, tqAddVector_v1, tqAddColor_v2"},
         {}},
        {"--describe TQHOSTLIGHT", 1,
         {"tqrender: no shader named 'TQHOSTLIGHT'; shaders whose names begin so: tqhostLight, tqhostLights"}, {}},
        {"--describe tqaddcolor", 1, {"tqrender: no shader named 'tqaddcolor'; did you mean 'tqAddColor_v2'?"}, {}},
        {"--describe tqMultipass", 1,
         {"tqrender: no shader named 'tqMultipass'; 11 shaders' names begin so: tqrender --list 'tqMultipass*' lists them"},
         {}},
        {"--describe 'tqAdd*'", 1,
         {"tqrender: no shader named 'tqAdd*'; --describe takes one name; tqrender --list 'tqAdd*' lists the 3 that match"},
         {}},
        {"--describe zebra", 1, {"tqrender: no shader named 'zebra'; tqrender --list shows them all"}, {}},
        {"--describe", 2, {"tqrender: --describe needs a shader name"}, {}},
        {"--list tqAdd extra.json", 2, {"tqrender: --list takes no scene file"}, {}},
        // An empty argument, as an unset shell variable gives, names no file and no pattern.
        {"''", 2, {"tqrender: the scene file is an empty name"}, {}},
        {"convert '' x.exr", 2, {"tqrender: convert takes IN and OUT.exr, not an empty name"}, {}},
        {"convert in.zt ''", 2, {"tqrender: convert takes IN and OUT.exr, not an empty name"}, {}},
        {"--reference ''", 2, {"tqrender: --reference takes a file, not an empty name"}, {"# Shader reference"}},
        {"--describe ''", 2, {"tqrender: --describe takes a shader name, not an empty name"}, {}},
        {"--list ''", 2, {"tqrender: --list takes a pattern, not an empty name"}, {"tqAddScalar_v1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = tqrender(c.args);
        EXPECT_EQ(c.status, r.status) << r.output;
        for (const std::string& line : c.present) EXPECT_TRUE(hasLine(r.output, line)) << line << "\n" << r.output;
        for (const std::string& line : c.absent) EXPECT_FALSE(hasLine(r.output, line)) << line << "\n" << r.output;
    }
    // The pattern suggested finds as many as it says.
    EXPECT_EQ(11u, lines(tqrender("--list 'tqMultipass*'").output).size());
    // A code table that several parameters share is printed once, after them.
    Outcome buffers = tqrender("--describe tqMultipassGeometryExrWrite_v1");
    size_t tables = 0, codes = 0, references = 0;
    for (const std::string& line : lines(buffers.output)) {
        tables += line.rfind("  codes table ", 0) == 0;
        codes += line.rfind("    13  +rgba_fp: RGBA, floating point, interpolated", 0) == 0;
        references += line == "        codes: table A below";
    }
    EXPECT_EQ(1u, tables) << buffers.output;
    EXPECT_EQ(1u, codes) << buffers.output;
    EXPECT_EQ(8u, references) << buffers.output;
    EXPECT_LT(lines(buffers.output).size(), 150u) << buffers.output;
    // What a parameter left out is, and what it does to a colour's alpha.
    std::string words;
    for (const std::string& line : lines(tqrender("--describe tqMaxColor_v2").output))
        words += " " + line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                                  : line.find_first_not_of(' '));
    for (const char* text : {" Left out of a scene file's params, a parameter is 0, false, a vector (0, 0, 0), a colour "
                             "of transparent black (0, 0, 0, 0), an empty array or a null tag",
                             " Left out, a UseAlpha is false and an Alpha 0: input1 or input2 given without its "
                             "UseAlpha and Alpha has its alpha replaced by 0"})
        EXPECT_NE(std::string::npos, words.find(text)) << text << "\n" << words;

    // A listing line: the name, then the first sentence of the description.
    Outcome add = tqrender("--list tqAddScalar_v1");
    ASSERT_EQ(1u, lines(add.output).size()) << add.output;
    EXPECT_TRUE(std::regex_match(lines(add.output)[0], std::regex("tqAddScalar_v1 +The sum input1 \\+ input2\\.")))
        << add.output;
}

// The reference is written as a render's files are: a file that cannot be
// written is said with why, and nothing is left of it (a device, itself or
// through a link, is written in place; the link stays).
TEST_F(Tqrender, AReferenceThatCannotBeWrittenSaysWhy) {
    fs::create_symlink("/dev/full", dir / "full.md");
    struct Case {
        fs::path file;
        const char* why;
    };
    const Case cases[] = {
        {dir / "none" / "shaders.md", "No such file or directory"},
        {fs::path(dir), "Is a directory"},
        {dir / "full.md", "No space left on device"},
        {"/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome r = tqrender("--reference '" + c.file.string() + "'");
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_TRUE(hasLine(r.output, "tqrender: cannot write '" + c.file.string() + "': " + c.why)) << r.output;
    }
    EXPECT_EQ("/dev/full", fs::read_symlink(dir / "full.md"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"full.md"}, left);
}

TEST_F(Tqrender, ShaderCommandsLoadNoShaderLibrary) {
    const std::string reference = (dir / "shaders.md").string();
    for (const std::string& args : {std::string("--list"), std::string("--describe tqAddColor_v2"), "--reference " + reference}) {
        tqtest::LoadedOutcome r = tqtest::tqrenderLoading(args);
        EXPECT_EQ(0, r.status) << args << "\n" << r.output;
        EXPECT_NE(std::string::npos, r.loaderReport.find("libtqhost.so")) << "the loader's report is missing";
        for (const char* library : {"utilnodes.so", "passnodes.so", "illumnodes.so"})
            EXPECT_EQ(std::string::npos, r.loaderReport.find(library)) << args << " loaded " << library;
    }
}

// -q leaves warnings and errors alone; -v adds what was loaded from where.
TEST_F(Tqrender, QuietAndVerbose) {
    // An infinite sum printed once by a debug node: an information line from
    // a shader and a warning about the pixels.
    std::string scene = write("debug.json", R"({
      "libraries": ["utilnodes"], "resolution": [4, 2],
      "instances": [
        {"name": "huge", "shader": "tqAddScalar_v1", "params": {"input1": 3e38, "input2": 3e38}},
        {"name": "show", "shader": "tqDebugScalar_v1",
         "params": {"input": {"connect": "huge"}, "debug": true, "label": "sum", "limit": true, "maxCount": 1}}],
      "root": "show", "output": "debug.png"})");
    struct Case {
        const char* flags;
        std::vector<std::string> present, absent;  // line starts
    };
    const Case cases[] = {
        {"", {"tqDebugScalar : sum - inf", "rendered 4x2 (8 pixels)", "wrote "}, {"library: ", "tqrender: warning"}},
        {"-q",
         {"tqrender: warning: 8 pixels are not finite (0 NaN, 24 infinite values)"},
         {"tqDebugScalar", "rendered", "wrote ", "library: "}},
        {"-v",
         {"tqrender 1.", "declarations: ", "library: " + tqtest::buildDir() + "/shaders/utilnodes.so", "scene ",
          "tqDebugScalar : sum - inf", "rendered 4x2", "wrote "},
         {}},
        {"-v -q", {"tqrender: warning"}, {"library: ", "rendered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Outcome r = tqrender(scene + " -o " + (dir / "out").string() + " " + c.flags);
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_TRUE(fs::exists(dir / "out" / "debug.png"));
        for (const std::string& line : c.present) EXPECT_TRUE(hasLine(r.output, line)) << line << "\n" << r.output;
        for (const std::string& line : c.absent) EXPECT_FALSE(hasLine(r.output, line)) << line << "\n" << r.output;
        fs::remove_all(dir / "out");
    }
    // Quiet with nothing to warn about says nothing at all (the EXR alone:
    // the PNG would clamp u above 1).
    std::string good = kGood;
    good.replace(good.find("[\"sum.exr\", \"sum.png\"]"), 22, "\"sum.exr\"");
    Outcome quiet = tqrender(write("good.json", good) + " -o " + (dir / "out").string() + " -q");
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.output);
}

// Each image file holds what its type can and warns, with counts, of what it
// cannot: half EXR values that become infinite, 8-bit values clamped to 0 to
// 1. A float EXR keeps every value.
TEST_F(Tqrender, EachImageFileWarnsOfValuesItCannotHold) {
    struct Row {
        const char* input;
        float value, inHalf;  // the float EXR's value; the half EXR's
        size_t beyondHalf, clamped;  // of 24 values (RGB of 4x2 pixels; alpha 1)
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"70000", 70000, inf, 24, 24},
        {"-70000", -70000, -inf, 24, 24},
        {"65519", 65519, 65504, 0, 24},  // rounds to half's largest
        {"65520", 65520, inf, 24, 24},
        {"1", 1, 1, 0, 0},
        {"0.5", 0.5f, 0.5f, 0, 0},
        {"-0.25", -0.25f, -0.25f, 0, 24},
        {"1e-30", 1e-30f, 0, 0, 0},  // below half's smallest: zero, not warned of
    };
    const fs::path out = dir / "out";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        std::string scene = write("value.json", std::string(R"({"libraries": ["utilnodes"], "resolution": [4, 2],
          "instances": [{"name": "v", "shader": "tqConstScalar_v1", "params": {"input": )") + r.input + R"(}}],
          "root": "v", "output": [{"file": "f.exr", "precision": "float"}, "h.exr",
                                  {"file": "h2.exr", "precision": "half"}, "p.png", {"file": "t.tif", "precision": "8bit"}]})");
        Outcome run = tqrender(scene + " -q -o " + out.string());
        EXPECT_EQ(0, run.status) << run.output;
        std::string expected;
        const std::string values = " values ";
        for (const char* half : {"h.exr", "h2.exr"})
            if (r.beyondHalf)
                expected += "warning: " + (out / half).string() + ": " + std::to_string(r.beyondHalf) + values +
                            "beyond half's range (65504) written as infinite; a float EXR keeps them: {\"file\": \"" +
                            half + "\", \"precision\": \"float\"}\n";
        for (const char* clamped : {"p.png", "t.tif"})
            if (r.clamped)
                expected += "warning: " + (out / clamped).string() + ": " + std::to_string(r.clamped) + values +
                            "outside 0 to 1 clamped to 8 bits; an EXR keeps them (a float one beyond 65504)\n";
        EXPECT_EQ(expected, run.output);
        const tqhost::Image exact = tqhost::readImage((out / "f.exr").string());
        const float* f = exact.at(3, 1);
        EXPECT_EQ((std::vector<float>{r.value, r.value, r.value, 1}), std::vector<float>(f, f + 4));
        for (const char* half : {"h.exr", "h2.exr"})
            EXPECT_EQ(r.inHalf, tqhost::readImage((out / half).string()).at(3, 1)[0]) << half;
        for (const char* clamped : {"p.png", "t.tif"})
            EXPECT_EQ(std::round(std::clamp(r.value, 0.0f, 1.0f) * 255) / 255,
                      tqhost::readImage((out / clamped).string()).at(3, 1)[0])
                << clamped;
        fs::remove_all(out);
    }
}

// The scene the README's walk-through arrives at renders without a warning
// and writes its one multipass EXR with the image and both passes.
TEST_F(Tqrender, TheFirstSceneOfTheReadme) {
    Outcome r = tqrender("'" + tqtest::sourceDir() + "/examples/first-scene.json' -q -o " + (dir / "out").string());
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("", r.output);
    auto in = OIIO::ImageInput::open((dir / "out" / "first-scene.exr").string());
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    const std::vector<std::string> names = {"R", "G", "B", "A", "fb0.R", "fb0.G", "fb0.B", "fb0.A",
                                            "fb1.R", "fb1.G", "fb1.B", "fb1.A"};
    ASSERT_EQ(names, spec.channelnames);
    for (int c = 0; c < spec.nchannels; ++c)
        EXPECT_EQ(c < 8 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF, spec.channelformat(c)) << names[c];
    tqhost::Image png = tqhost::readImage((dir / "out" / "first-scene.png").string());
    EXPECT_EQ(320, png.width);
    EXPECT_EQ(200, png.height);
}

// The first scene with its light's shader the Lambert material that samples
// that light: the load warns of the loop, the render cuts the inner samples
// and ends, saying so once, with exit 1.
TEST_F(Tqrender, TheFirstSceneWithALightThatSamplesItselfEndsInError) {
    const std::string file = write("first.json", tqtest::edited(tqtest::readFile(tqtest::sourceDir() +
                                                                                 "/examples/first-scene.json"),
                                                                R"("shader": "sun"})", R"("shader": "red"})"));
    Outcome r = tqrender(file + " -q -t 8 -o " + (dir / "out").string());
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_EQ("warning: " + file + ": lights[0].shader: the light may sample itself: light 'sun' -> shader 'red' -> "
              "lights[0] 'sun'; should the render take this path, that inner sample gives no light and is an error\n"
              "warning: " + file + ": instances[0] ('sun'): not used: no connection and no field of the scene "
              "reaches it, so it does not change the image\n"
              "host: light 'sun' sampled again from inside its own shader's call (light 'sun' -> shader 'red' -> "
              "light 'sun'): that sample gives no light\n"
              "tqrender: the render reported 1 error (above); the image may be wrong\n",
              r.output);
}

// Mistakes in the first scene that the scene shows are refused while it
// loads, before any file or folder is written: a set-up shader as a
// material, a lens listed as a set-up shader, a file name that a NUL would
// cut short.
TEST_F(Tqrender, TheFirstScenesRoleAndNameMistakesWriteNothing) {
    const std::string scene = tqtest::readFile(tqtest::sourceDir() + "/examples/first-scene.json");
    struct Case {
        const char* what;
        std::string from, to, message;
    };
    const Case cases[] = {
        {"a set-up shader as a material", R"("material": "redPasses")", R"("material": "passes")",
         "objects[0].material: instance 'passes' (tqMultipassGeometryExrWrite_v1) gives geometry: it is a set-up "
         "shader, which runs only under \"geometry\", not as a material"},
        {"a lens as a set-up shader", R"("geometry": ["passes"])", R"("geometry": ["passes", "gamma"])",
         "geometry[1]: instance 'gamma' (tqLensGamma_v1) gives a color, not geometry: only set-up shaders, whose "
         "result is geometry, run under \"geometry\""},
        {"a NUL in the name of the set-up's file", R"("outputFileName": "first-scene.exr")",
         R"("outputFileName": "first\u0000.exr")",
         "instances[10] ('passes').params.outputFileName: the text 'first\\x00.exr' holds a NUL character (\\u0000), "
         "which would cut it short at 'first'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write("first.json", tqtest::edited(scene, c.from, c.to));
        Outcome r = tqrender(file + " -t 8 -o " + (dir / "out").string());
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_EQ("tqrender: " + file + ": " + c.message + "\n", r.output);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// A pixel of alpha 0.5 in each main image format, read back as the file
// holds it: PNG's alpha is unassociated, so its 8-bit colour is divided by
// the alpha (rounded down); TIFF (marked associated) and EXR keep the colour
// as rendered.
TEST_F(Tqrender, PngStoresColourDividedByAlphaTiffAndExrAsRendered) {
    std::string scene = write("alpha.json", R"({"libraries": ["utilnodes"], "resolution": [1, 1], "root": "c",
      "instances": [{"name": "c", "shader": "tqConstColor_v2",
                     "params": {"input": [0.4, 0.2, 0.1, 0.5], "inputUseAlpha": true}}],
      "output": ["a.png", "a.tif", "a.exr"]})");
    Outcome r = tqrender(scene + " -q -o " + (dir / "out").string());
    ASSERT_EQ(0, r.status) << r.output;
    struct Case {
        const char* file;
        float rgba[4];
        float tolerance;
    };
    const Case cases[] = {
        {"a.png", {203 / 255.0f, 101 / 255.0f, 51 / 255.0f, 128 / 255.0f}, 0.4f / 255},  // 102 * 255 / 128 = 203.2
        {"a.tif", {102 / 255.0f, 51 / 255.0f, 26 / 255.0f, 128 / 255.0f}, 0.4f / 255},
        {"a.exr", {0.4f, 0.2f, 0.1f, 0.5f}, 1e-3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open((dir / "out" / c.file).string(), &config);
        ASSERT_TRUE(in);
        ASSERT_EQ(4, in->spec().nchannels);
        float p[4];
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, p));
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.rgba[k], p[k], c.tolerance) << k;
    }
}

// Without "geometry" the first scene's set-up shader is not run: no EXR, no
// multipass lens (the surfaces give their primary colour), and a warning
// naming it. The image is that of the scene without the instance at all.
TEST_F(Tqrender, AnUnlistedSetUpShaderDoesNotRun) {
    const std::string scene = tqtest::readFile(tqtest::sourceDir() + "/examples/first-scene.json");
    const std::string unlisted = std::regex_replace(scene, std::regex("\"geometry\": \\[\"passes\"\\],"), "");
    const std::string without = std::regex_replace(unlisted, std::regex(",\\s*\\{\"name\": \"passes\"[^}]*\\}\\}"), "");
    ASSERT_NE(scene, unlisted);
    ASSERT_NE(unlisted, without);
    const std::string file = write("unlisted.json", unlisted);
    Outcome r = tqrender(file + " -o " + (dir / "unlisted").string());
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_TRUE(hasLine(r.output, "warning: " + file + ": instances[10] ('passes'): not used: a set-up (geometry) "
                                  "shader runs only when listed under \"geometry\", and nothing lists this one, so it "
                                  "is neither initialised nor called"))
        << r.output;
    for (const char* shader : {"tqMultipassGeometryExrWrite - init", "tqMultipassLens8_v5 - init"})
        EXPECT_EQ(std::string::npos, r.output.find(shader)) << r.output;
    EXPECT_FALSE(fs::exists(dir / "unlisted" / "first-scene.exr"));
    Outcome plain = tqrender(write("without.json", without) + " -q -o " + (dir / "without").string());
    EXPECT_EQ(0, plain.status) << plain.output;
    EXPECT_EQ(std::string::npos, plain.output.find("not used")) << plain.output;
    EXPECT_EQ(tqhost::readImage((dir / "without" / "first-scene.png").string()).pixels,
              tqhost::readImage((dir / "unlisted" / "first-scene.png").string()).pixels);
}

// The image library (OpenImageIO and the libraries it brings) is loaded only
// by a scene with a texture file other than a PNG: images are written
// through their formats' own libraries, PNG textures read with libpng.
TEST_F(Tqrender, OnlyRunsThatReadImagesLoadTheImageLibrary) {
    const std::string examples = tqtest::sourceDir() + "/examples/";
    const std::string out = (dir / "out").string();
    // The pass files a merge reads, from renders that write images too.
    for (const char* scene : {"samples-1-near.json", "samples-2-far.json"})
        ASSERT_EQ(0, tqrender(examples + scene + " -o " + out + " -q").status) << scene;
    std::string merge = std::regex_replace(readText(examples + "samples-3-merge.json"), std::regex("\"output\": \"[^\"]*\","), "");
    ASSERT_NE(readText(examples + "samples-3-merge.json"), merge);
    struct Case {
        std::string args;
        int status;
        bool loads;
    };
    const Case cases[] = {
        {"--help", 0, false},
        {write("refused.json", R"({"libraries": ["nosuchlibrary"], "resolution": [4, 4]})"), 1, false},
        {write("merge.json", merge) + " -o " + out, 0, false},  // pass files only
        {write("good.json", kGood) + " -o " + out, 0, false},  // EXR and PNG
        {examples + "samples-3-merge.json -o " + out, 0, false},
        {write("tiff.json", std::regex_replace(kGood, std::regex("\"sum.exr\", \"sum.png\""), "\"sum.tif\"")) + " -o " + out,
         0, false},
        {write("texture.json", smallShapes()) + " -o " + out, 0, false},  // a PNG texture, read with libpng
        {write("tiff-texture.json", smallShapesTiffSky(dir / "sky.tif")) + " -o " + out, 0, true},
    };
    for (const Case& c : cases) {
        tqtest::LoadedOutcome r = tqtest::tqrenderLoading(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.output;
        EXPECT_NE(std::string::npos, r.loaderReport.find("libtqhost.so")) << "the loader's report is missing";
        for (const char* library : {"tqimage.so", "libOpenImageIO.so"})
            EXPECT_EQ(c.loads, r.loaderReport.find(library) != std::string::npos) << c.args << ": " << library;
    }
    EXPECT_TRUE(fs::exists(dir / "out" / "samples-merged.samples"));
    EXPECT_TRUE(fs::exists(dir / "out" / "sum.tif"));
    EXPECT_TRUE(fs::exists(dir / "out" / "scene-shapes.png"));
}

// -v gives the time of each phase of the run, and of each file written.
TEST_F(Tqrender, VerboseTimesEachPhase) {
    Outcome r = tqrender(write("good.json", kGood) + " -o " + (dir / "out").string() + " -v -t 3");
    ASSERT_EQ(0, r.status) << r.output;
    for (const char* phase : {"start-up", "arguments", "load", "checks", "set-up", "render", "exits", "summary",
                              "write sum.exr", "write sum.png", "main"})
        EXPECT_TRUE(std::regex_search(r.output, std::regex(std::string("(^|\n)time: ") + phase + " [0-9]+\\.[0-9]{3} s\n")))
            << phase << "\n" << r.output;
    // Only a run that opened it names the image library.
    EXPECT_EQ(std::string::npos, r.output.find("image library: ")) << r.output;
    Outcome png = tqrender(write("texture.json", smallShapes()) + " -o " + (dir / "out").string() + " -v");
    ASSERT_EQ(0, png.status) << png.output;
    EXPECT_EQ(std::string::npos, png.output.find("image library: ")) << png.output;
    Outcome textured =
        tqrender(write("tiff-texture.json", smallShapesTiffSky(dir / "sky.tif")) + " -o " + (dir / "out").string() + " -v");
    ASSERT_EQ(0, textured.status) << textured.output;
    EXPECT_TRUE(hasLine(textured.output, "image library: " + tqtest::buildDir() + "/host/tqimage.so")) << textured.output;
    Outcome usual = tqrender(write("good.json", kGood) + " -o " + (dir / "out").string());
    EXPECT_EQ(std::string::npos, usual.output.find("time: ")) << usual.output;
}

}  // namespace
