// Careless and hostile scene files and command lines: unknown keys, bad
// names, outputs that cannot be written, all refused before the render with a
// message naming the file and field, and nothing written; the summary line
// after a render and its warning about pixels that are not numbers; the
// nearest known key and the names shown in messages.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <vector>

#include "fixture.h"
#include "sceneFiles.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "render/render.h"
#include "scenefile/keys.h"

namespace {

namespace fs = std::filesystem;

using tqtest::Outcome;
using tqtest::shellQuoted;
using tqtest::tqrender;

const char* kScene = tqtest::kEveryPartScene;
const char* kGrid = tqtest::kSmallGrid;
using tqtest::edited;

// Each test gets its own temporary directory, and write puts a named file in it and returns its
// path. The loops write every row to the same name, "bad.json", and all rows share dir / "out" as
// their output directory.
class SceneErrors : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text) { return dir.write(name, text); }
    tqtest::TempDir dir{"sceneerrors"};
};

// One refused scene. base is a scene text, and from and to are the substring edit that edited
// applies to it. field and message are the expected "FIELD: MESSAGE" part. A row with empty from
// and to is used only where its scene is edited by other means, as for the declaration row.
struct BadRow {
    const char* what;
    const char* base;
    std::string from, to;
    std::string field, message;
};

// A bad scene: exit 1, "FILE: FIELD: MESSAGE" on one line, and no output
// directory made.
void expectRefused(const BadRow& row, const fs::path& scene, const fs::path& out) {
    // Both paths go through shellQuoted because tqrender runs a shell command. Status 1 marks a
    // refused scene. Mistakes on the command line give 2 instead, as CommandLineMessages checks.
    Outcome r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(out));
    EXPECT_EQ(1, r.status) << r.output;
    // The expected text begins with this scene's own path, so a row passes only if the message
    // names the file. A substring match lets tqrender put its "tqrender: " prefix in front.
    EXPECT_NE(std::string::npos, r.output.find(scene.string() + ": " + row.field + ": " + row.message)) << r.output;
    // Every row reuses dir / "out", so an output left by one row would also fail every later row.
    EXPECT_FALSE(fs::exists(out)) << "nothing written";
}

TEST_F(SceneErrors, UnknownKeysAreNamedWithTheNearestKnownOne) {
    // The rows reach each level where keys are checked: top, grid, instance, connection, tag,
    // texture, camera, transform, object, light, area, options and output. When a close known key
    // exists, the message offers it with "did you mean". Otherwise it lists every key known at
    // that place, as for 'camera' in grid mode or 'member' in a connection. Instances are named by
    // index and by name, e.g. instances[4] ('half').
    const BadRow rows[] = {
        {"top", kScene, R"("environment")", R"("enviroment")", "enviroment",
         "unknown key 'enviroment'; did you mean 'environment'?"},
        {"top, letter case", kScene, R"("output")", R"("Output")", "Output", "unknown key 'Output'; did you mean 'output'?"},
        {"grid mode", kGrid, R"("root")", R"("roots")", "roots", "unknown key 'roots'; did you mean 'root'?"},
        {"a scene-mode key in grid mode", kGrid, R"("root")", R"("mode": "grid", "camera": {}, "root")", "camera",
         "unknown key 'camera' (known here: declarations instances libraries mode objects output resolution root)"},
        {"instance", kScene, R"("name": "n", "shader")", R"("name": "n", "shadr")", "instances[0] ('n').shadr",
         "unknown key 'shadr'; did you mean 'shader'?"},
        {"connection", kScene, R"({"connect": "n"})", R"({"connect": "n", "member": "x"})",
         "instances[4] ('half').params.input1.member", "unknown key 'member' (known here: connect)"},
        {"tag", kScene, R"({"tag": "coords"})", R"({"tag": "coords", "tga": 1})", "instances[1] ('sky').params.texture.tga",
         "unknown key 'tga'; did you mean 'tag'?"},
        {"texture", kScene, R"("procedural")", R"("procedurl")", "textures[0].procedurl",
         "unknown key 'procedurl'; did you mean 'procedural'?"},
        {"camera", kScene, R"("fov")", R"("fow")", "camera.fow", "unknown key 'fow'; did you mean 'fov'?"},
        {"camera transform", kScene, R"("lookAt")", R"("lookat")", "camera.transform.lookat",
         "unknown key 'lookat'; did you mean 'lookAt'?"},
        {"a plane's key on a sphere", kScene, R"("radius": 1)", R"("radius": 1, "normal": [0, 1, 0])",
         "objects[0].normal", "unknown key 'normal' (known here: center label material motion name radius "
                              "shadowTransmittance type)"},
        {"light", kScene, R"("position")", R"("positon")", "lights[0].positon",
         "unknown key 'positon'; did you mean 'position'?"},
        {"light area", kScene, R"("samples")", R"("sample")", "lights[0].area.sample",
         "unknown key 'sample'; did you mean 'samples'?"},
        {"options", kScene, R"("shadowMode")", R"("shadowmode")", "options.shadowmode",
         "unknown key 'shadowmode'; did you mean 'shadowMode'?"},
        {"output", kGrid, R"("x.png")", R"(["x.png", {"file": "x.exr", "precison": "float"}])", "output[1].precison",
         "unknown key 'precison'; did you mean 'precision'?"},
        {"a control character in a key", kScene, R"("environment")", R"("env\u0000")", "env\\x00",
         "unknown key 'env\\x00'"},
    };
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.what);
        // edited replaces the row's from text with its to text in base before the file is written.
        expectRefused(row, write("bad.json", edited(row.base, row.from, row.to)), dir / "out");
    }
    // A declaration file of the scene: a misspelt "params" would declare a
    // shader without parameters.
    fs::path decl = write("decl.json", R"([{"name": "tqMine_v1", "version": 1, "result": "color", "param": []}])");
    // The mistake sits in decl.json, so the message carries that file's path and the shader's
    // name. expectRefused still prefixes the scene's path and the field declarations[0]. The full
    // line is therefore "SCENE: declarations[0]: DECL: tqMine_v1: unknown key ...".
    BadRow row{"declaration", kGrid, "", "", "declarations[0]",
               decl.string() + ": tqMine_v1: unknown key 'param'; did you mean 'params'?"};
    // "declarations" is inserted just before "libraries" in the grid scene; the row's own from and
    // to are not used here.
    expectRefused(row, write("bad.json", edited(kGrid, R"("libraries")", R"("declarations": ["decl.json"], "libraries")")),
                  dir / "out");
}

TEST_F(SceneErrors, BadNamesAndListsAreRefused) {
    // Builds a JSON list of 33 "half" names: the first has no comma and each later one starts with
    // ", ". 33 is one more than the limit of 32 named in the expected message.
    std::string lenses = "[";
    for (int i = 0; i < 33; ++i) lenses += i ? ", \"half\"" : "\"half\"";
    lenses += "]";
    // Control characters in names are shown as \xNN escapes; the doubled backslash in C++ gives
    // one backslash in the message. A NUL in a text is reported with the part before it. Output
    // paths are compared after "./" is dropped, so "./x.exr" repeats "x.exr". A light may not take
    // a texture's name. An up vector is refused both when zero and when parallel to the view.
    const BadRow rows[] = {
        {"NUL in an instance name", kScene, R"("name": "n")", R"("name": "n\u0000x")", "instances[0].name",
         "the name 'n\\x00x' holds a control character"},
        {"bell in an object name", kScene, R"("name": "ball")", R"("name": "ba\u0007ll")", "objects[0].name",
         "the name 'ba\\x07ll' holds a control character"},
        {"escape in a texture name", kScene, R"("name": "coords")", R"("name": "co\u001bords")", "textures[0].name",
         "the name 'co\\x1bords' holds a control character"},
        {"new line in a light name", kScene, R"("name": "key")", R"("name": "k\ney")", "lights[0].name",
         "the name 'k\\x0aey' holds a control character"},
        {"empty instance name", kScene, R"("name": "n")", R"("name": "")", "instances[0].name", "the name '' is empty"},
        {"NUL in an output", kScene, R"("output": "x.exr")", R"("output": "x\u0000.exr")", "output",
         "the file 'x\\x00.exr' holds a control character"},
        {"tab in a library", kScene, R"(["utilnodes"])", R"(["util\tnodes"])", "libraries[0]",
         "the library name 'util\\x09nodes' holds a control character"},
        {"NUL in a grid scene name", kGrid, R"("root")", R"("objects": ["a\u0000"], "root")", "objects[0]",
         "the scene name 'a\\x00' holds a control character"},
        // A NUL would cut a text short where the system or a shader reads it.
        {"NUL in a string parameter", kGrid, R"({"name": "uv", "shader": "tqhostUV"})",
         R"({"name": "uv", "shader": "tqhostUV"}, {"name": "d", "shader": "tqDebugScalar_v1", "params": {"label": "a\u0000b"}})",
         "instances[1] ('d').params.label",
         "the text 'a\\x00b' holds a NUL character (\\u0000), which would cut it short at 'a'"},
        {"NUL in a texture file", kScene, R"({"name": "coords", "procedural": "coordinates"})",
         R"({"name": "coords", "file": "sky.png\u0000.exr"})", "textures[0].file",
         "the text 'sky.png\\x00.exr' holds a NUL character (\\u0000), which would cut it short at 'sky.png'"},
        {"NUL in a declarations file", kGrid, R"("root")", R"("declarations": ["d.json\u0000x"], "root")",
         "declarations[0]", "the text 'd.json\\x00x' holds a NUL character (\\u0000), which would cut it short at 'd.json'"},
        {"empty output list", kScene, R"("output": "x.exr")", R"("output": [])", "output",
         "the list is empty: name at least one image file to write"},
        {"an output named twice", kScene, R"("output": "x.exr")", R"("output": ["x.exr", "./x.exr"])", "output[1]",
         "'./x.exr' is named twice"},
        {"an output that is another's folder", kGrid, R"("x.png")", R"(["a.png", "a.png/b.png"])", "output[1]",
         "the folder 'a.png' of 'a.png/b.png' is the file written by output[0]"},
        {"output outside", kGrid, R"("x.png")", R"("a/../../x.png")", "output",
         "the file 'a/../../x.png' must be a relative path inside the output directory"},
        {"output not an image", kGrid, R"("x.png")", R"("x.png.txt")", "output",
         "'x.png.txt' is not a .png, .exr, .tif or .tiff file"},
        {"a JPEG output", kGrid, R"("x.png")", R"(["x.exr", {"file": "mine.jpg"}])", "output[1].file",
         "'mine.jpg' is not a .png, .exr, .tif or .tiff file"},
        {"an output neither a name nor an object", kGrid, R"("x.png")", "7", "output",
         R"(expected a file name, or {"file": name, "precision": "half" or "float"})"},
        {"an output object without a file", kGrid, R"("x.png")", R"([{"precision": "float"}])", "output[0].file",
         "missing: give a file name"},
        {"an output object outside", kGrid, R"("x.png")", R"({"file": "../x.exr", "precision": "float"})", "output.file",
         "the file '../x.exr' must be a relative path inside the output directory"},
        {"an output object named twice", kGrid, R"("x.png")", R"(["x.exr", {"file": "./x.exr", "precision": "float"}])",
         "output[1]", "'./x.exr' is named twice"},
        {"an unknown precision", kGrid, R"("x.png")", R"({"file": "x.exr", "precision": "flaot"})", "output.precision",
         R"(unknown precision 'flaot'; did you mean 'float'? (an .exr file holds "half" or "float"))"},
        {"a precision not a text", kGrid, R"("x.png")", R"({"file": "x.EXR", "precision": 32})", "output.precision",
         R"(expected a text (an .exr file holds "half" or "float"))"},
        {"a float PNG", kGrid, R"("x.png")", R"(["x.exr", {"file": "x.png", "precision": "float"}])",
         "output[1].precision", R"('x.png' holds 8 bits ("8bit"); "half" and "float" are precisions of .exr files)"},
        {"a half TIFF", kGrid, R"("x.png")", R"({"file": "x.tiff", "precision": "half"})", "output.precision",
         R"('x.tiff' holds 8 bits ("8bit"); "half" and "float" are precisions of .exr files)"},
        {"duplicate texture", kScene, R"({"name": "coords", "procedural": "coordinates"})",
         R"({"name": "coords", "procedural": "coordinates"}, {"name": "coords", "procedural": "coordinates"})",
         "textures[1].name", "the name 'coords' is already given at textures[0].name"},
        {"a light named as a texture", kScene, R"("name": "key")", R"("name": "coords")", "lights[0].name",
         "the name 'coords' is already given at textures[0].name"},
        {"too many lenses", kScene, R"("lenses": [])", R"("lenses": )" + lenses, "camera.lenses",
         "33 lenses: a camera takes at most 32"},
        {"up along the view", kScene, R"("up": [0, 1, 0])", R"("up": [0, 0, -2])", "camera.transform.up",
         "must not be zero or parallel to the view (lookAt - position)"},
        {"zero up", kScene, R"("up": [0, 1, 0])", R"("up": [0, 0, 0])", "camera.transform.up",
         "must not be zero or parallel to the view (lookAt - position)"},
    };
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.what);
        expectRefused(row, write("bad.json", edited(row.base, row.from, row.to)), dir / "out");
    }
}

// The limit on lenses is the most that still reach the scene: 32 lenses
// render the sphere, each passing the ray on.
TEST_F(SceneErrors, TheMostLensesAllowedRender) {
    std::string lenses = "[";
    // Exactly 32 copies of "pass", the most the camera takes.
    for (int i = 0; i < 32; ++i) lenses += i ? ", \"pass\"" : "\"pass\"";
    lenses += "]";
    std::string text = edited(kScene, R"("lenses": [])", R"("lenses": )" + lenses);
    // Adds the "pass" lens instance by inserting it before the instance "n", matching on the text
    // that opens n's entry.
    text = edited(text, R"({"name": "n", )", R"({"name": "pass", "shader": "tqLensBrightness_v1",
                                                "params": {"brightness": 1}}, {"name": "n", )");
    Outcome r = tqrender(shellQuoted(write("lenses.json", text)) + " -o " + shellQuoted(dir / "out") + " -t 2");
    ASSERT_EQ(0, r.status) << r.output;
    // x.exr is the output that kScene names.
    tqhost::Image image = tqhost::readImage((dir / "out" / "x.exr").string());
    // The centre pixel sees the sphere lit from above: samples counted in alpha.
    EXPECT_EQ(4.0f, image.at(4, 3)[3]);
}

TEST_F(SceneErrors, LongAndOddLibraryNamesGiveShortMessages) {
    // 100000 characters, far past the 4096 limit. The message shows only the first 40 followed by
    // "... (100000 characters)", the cut that ShownNames checks.
    std::string name(100000, 'a');
    fs::path scene = write("long.json", edited(kGrid, R"(["utilnodes"])", "[\"" + name + "\"]"));
    Outcome r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.output.find(scene.string() + ": libraries[0]: the library name '" + std::string(40, 'a') +
                            "... (100000 characters)' is too long: at most 4096 characters"))
        << r.output.substr(0, 400);
    // The whole output stays under 400 bytes, so the 100000-character name is never echoed in
    // full.
    EXPECT_LT(r.output.size(), 400u);

    // Long enough for a file name, too long for the system: not found, shortly.
    scene = write("long.json", edited(kGrid, R"(["utilnodes"])", "[\"" + std::string(300, 'b') + ".so\"]"));
    // 300 'b's plus ".so" make 303 characters. That is within 4096, so the length check passes and
    // the library lookup itself fails.
    r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("libraries[0]: shader library '" + std::string(40, 'b') +
                                               "... (303 characters)' not found"))
        << r.output;
    EXPECT_LT(r.output.size(), 400u);
}

TEST_F(SceneErrors, CommandLineMessages) {
    fs::path scene = write("good.json", kGrid);
    // All -t rows share this text, with the rejected value quoted after it. The row of twenty
    // nines exceeds every integer type, so it must be refused and must not wrap into 1 to 1024.
    const std::string range = "-t takes a number of threads from 1 to 1024, not ";
    struct Row {
        std::string args;
        int status;
        std::string message;
    };
    // Each row's args come after the scene and "-o DIR". A bare "-t" or "-o" is therefore last and
    // has no value. The final row makes three scene arguments in all.
    const Row rows[] = {
        {"-t 0", 2, range + "'0'"},
        {"-t -1", 2, range + "'-1'"},
        {"-t 100000", 2, range + "'100000'"},
        {"-t abc", 2, range + "'abc'"},
        {"-t 99999999999999999999", 2, range + "'99999999999999999999'"},
        {"-t", 2, "-t needs a value"},
        {"-o", 2, "-o needs a value"},
        {"-o ''", 2, "-o takes a directory, not an empty name"},
        {"--threads 2", 2, "unknown option '--threads'"},
        {shellQuoted(scene) + " " + shellQuoted(scene), 2, "one scene file at a time"},
    };
    // Run from a folder of their own: nothing may land in the current one.
    const fs::path here = dir / "here";
    fs::create_directories(here);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // The second argument of tqrender is placed before the command, so the program runs with
        // here as its working directory.
        Outcome r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(dir / "out") + " " + row.args,
                             "cd " + shellQuoted(here) + " &&");
        EXPECT_EQ(row.status, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("tqrender: " + row.message + "\n")) << r.output;
        // This text is a prefix of the full usage line, so it matches whether or not "[-q | -v]"
        // follows.
        EXPECT_NE(std::string::npos, r.output.find("usage: tqrender SCENE.json [-o DIR] [-t THREADS]")) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_TRUE(fs::is_empty(here));
    }
    for (const char* help : {"--help", "-h"}) {
        // tqrender is run directly and its stderr is discarded, so out holds only standard output.
        // Help must therefore go to stdout, exit 0, and start with the usage line, which find
        // returning 0 confirms.
        std::string cmd = "'" + tqtest::buildDir() + "/host/tqrender' " + help + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string out = tqtest::readAll(p);
        // pclose returns a wait status; WEXITSTATUS takes the exit code from it.
        EXPECT_EQ(0, WEXITSTATUS(pclose(p)));
        EXPECT_EQ(0u, out.find("usage: tqrender SCENE.json [-o DIR] [-t THREADS] [-q | -v]\n")) << out;
        EXPECT_NE(std::string::npos, out.find("from 1 to 1024")) << out;
    }
    Outcome folder = tqrender(shellQuoted(dir));
    EXPECT_EQ(1, folder.status);
    // A directory given as the scene exits 1 with exactly this one line and no usage line.
    EXPECT_EQ("tqrender: " + dir.string() + ": is a directory, not a scene file\n", folder.output);
}

// Outputs are checked before the render: nothing is written, not even the
// first of several, when one of them cannot be.
TEST_F(SceneErrors, OutputsThatCannotBeWrittenAreFoundBeforeTheRender) {
    // Two outputs, the second in a subfolder, so each row can block one of them while a.exr stays
    // writable.
    fs::path scene = write("two.json", edited(kGrid, R"("x.png")", R"(["a.exr", "sub/b.png"])"));
    // A plain file to use as -o, or as a parent of -o. Its text "keep" is checked at the end to
    // show it was not replaced.
    fs::path file = write("file", "keep");
    // A directory sits where the second output, sub/b.png, would be written.
    fs::create_directories(dir / "taken" / "sub" / "b.png");
    fs::create_directories(dir / "blocked");
    // A plain file sits at blocked/sub, where a folder must be made for sub/b.png.
    write("blocked/sub", "a file where a folder must go");
    struct Row {
        const char* what;
        fs::path out;
        std::string message;
    };
    std::vector<Row> rows = {
        {"-o names a file", file, "output directory '" + file.string() + "': '" + file.string() + "' is a file, not a directory"},
        {"-o below a file", file / "deeper", "output directory '" + (file / "deeper").string() + "': '" + file.string() +
                                                 "' is a file, not a directory"},
        {"a directory in an output's place", dir / "taken",
         "cannot write '" + (dir / "taken" / "sub" / "b.png").string() + "': it is a directory"},
        {"a file in an output folder's place", dir / "blocked",
         "cannot write '" + (dir / "blocked" / "sub" / "b.png").string() + "': '" + (dir / "blocked" / "sub").string() +
             "' is a file, not a directory"},
    };
    // Permissions do not stop the superuser; /proc refuses everyone new files.
    fs::path locked = ::geteuid() == 0 ? fs::path("/proc/self") : dir / "locked";
    // When not the superuser, the directory keeps only owner read and execute, so nothing can be
    // created inside it.
    if (::geteuid() != 0) {
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Only the text up to ": " is matched; the system's reason that follows is left free.
    rows.push_back({"an unwritable directory", locked / "out", "output directory '" + (locked / "out").string() +
                                                                    "': cannot write in '" + locked.string() + "': "});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(row.out));
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("tqrender: " + row.message)) << r.output;
        // Every summary line starts with "rendered ", so its absence shows that no render ran.
        EXPECT_EQ(std::string::npos, r.output.find("rendered ")) << "no render: " << r.output;
        // a.exr could be written in every row, so its absence shows that all outputs are checked
        // before any is written.
        EXPECT_FALSE(fs::exists(row.out / "a.exr"));
    }
    EXPECT_EQ("keep", tqtest::readFile(file));
    // The directory standing in the output's place is left empty.
    EXPECT_TRUE(fs::is_empty(dir / "taken" / "sub" / "b.png"));
}

// What a user evidently means is done: a missing output directory is made,
// a ".." inside a name is only a name, and extensions ignore letter case.
TEST_F(SceneErrors, EvidentOutputsAreWritten) {
    // "a..b.png" has ".." inside one name and not as a path part, so it stays inside the
    // directory. "X.PNG" tests an upper-case extension. "deep/er/Y.Exr" needs two folders made.
    fs::path scene = write("ok.json", edited(kGrid, R"("x.png")", R"(["a..b.png", "X.PNG", "deep/er/Y.Exr"])"));
    // Neither "new" nor "out" exists yet, so both levels must be created.
    fs::path out = dir / "new" / "out";
    Outcome r = tqrender(shellQuoted(scene) + " -o " + shellQuoted(out) + " -t 1");
    ASSERT_EQ(0, r.status) << r.output;
    for (const char* f : {"a..b.png", "X.PNG", "deep/er/Y.Exr"}) {
        SCOPED_TRACE(f);
        tqhost::Image image = tqhost::readImage((out / f).string());
        EXPECT_EQ(4, image.width);
        // 0.125 is 0.5 / 4, the centre of the first of the 4 columns. The tolerance of 1/255
        // allows one 8-bit step for the PNG files.
        EXPECT_NEAR(0.125f, image.at(0, 0)[0], 1.0f / 255);  // u of the first pixel
    }
    // An EXR in any letter case holds floats, not 8-bit steps.
    EXPECT_EQ(0.125f, tqhost::readImage((out / "deep/er/Y.Exr").string()).at(0, 0)[0]);
    // 4 x 2 = 8 pixels in the grid.
    EXPECT_NE(std::string::npos, r.output.find("rendered 4x2 (8 pixels) in ")) << r.output;
}

// The summary line counts pixels that are not numbers; here the gamma lens
// raises negative normal components to a fractional power.
TEST_F(SceneErrors, TheSummaryCountsPixelsThatAreNotNumbers) {
    // The sphere's material becomes the instance "n" in place of "lit". The gamma instance is then
    // inserted before "n" and listed as the only lens.
    std::string text = edited(kScene, R"("material": "lit")", R"("material": "n")");
    text = edited(text, R"("lenses": [])", R"("lenses": ["gamma"])");
    text = edited(text, R"({"name": "n", )", R"({"name": "gamma", "shader": "tqLensGamma_v1", "params": {"gamma": 2.2}},
                                              {"name": "n", )");
    Outcome r = tqrender(shellQuoted(write("nan.json", text)) + " -o " + shellQuoted(dir / "out") + " -t 1");
    ASSERT_EQ(0, r.status) << r.output;
    tqhost::Image image = tqhost::readImage((dir / "out" / "x.exr").string());
    size_t pixels = 0, nans = 0;
    // Each pixel is 4 floats (RGBA). n counts the NaN channels of one pixel; nans adds up
    // channels, and pixels counts pixels with at least one NaN.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        int n = 0;
        for (int c = 0; c < 4; ++c) n += std::isnan(image.pixels[i + c]);
        nans += n;
        pixels += n > 0;
    }
    // The scene must really produce a NaN; otherwise the warning check below would test nothing.
    ASSERT_GT(pixels, 0u);
    // One line: the pixels' time, the set-up's apart, and the warning.
    EXPECT_TRUE(std::regex_search(r.output, std::regex("(^|\n)rendered 8x6 \\(48 pixels\\) in [0-9]+\\.[0-9]{2} s "
                                                       "\\(set-up [0-9]+\\.[0-9]{2} s\\) on 1 thread; warning: " +
                                                       std::to_string(pixels) + " pixels are not finite \\(" +
                                                       std::to_string(nans) + " NaN, 0 infinite values\\)\n")))
        << r.output;
}

// The README's scene example (the first step of its walk-through) renders
// without a value that is not a number.
TEST_F(SceneErrors, TheReadmeSceneExampleRendersClean) {
    const std::vector<std::string> scenes = tqtest::readmeScenes();
    auto first = std::find_if(scenes.begin(), scenes.end(),
                              [](const std::string& s) { return s.find("\"mode\": \"scene\"") != std::string::npos; });
    ASSERT_NE(scenes.end(), first);
    std::string text = *first;
    // The output becomes an EXR so that float values, NaN included, reach the check; an 8-bit PNG
    // could not hold them.
    text = edited(text, R"("output": "first.png")", R"("output": "first.exr")");
    // The examples' textures folder is linked beside the scene file, so a relative "textures/"
    // path in the scene resolves.
    fs::create_directory_symlink(tqtest::sourceDir() + "/examples/textures", dir / "textures");
    Outcome r = tqrender(shellQuoted(write("readme.json", text)) + " -o " + shellQuoted(dir / "out") + " -t 2");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("not finite")) << r.output;
    tqhost::Image image = tqhost::readImage((dir / "out" / "first.exr").string());
    size_t bad = 0;
    // The image is checked directly as well as through the summary line, since any non-finite
    // channel counts.
    for (float v : image.pixels) bad += !std::isfinite(v);
    EXPECT_EQ(0u, bad);
}

TEST(SceneKeys, NearestKnownKey) {
    // nearestName gives the closest known name, or "" when none is close enough. The rows cover a
    // missing letter, swapped letters, a different case ("OUTPUT"), a dropped plural and an extra
    // letter. "x" and "" still give "up", while "shaders", "background" and 100 'e's give nothing;
    // together these pin down the cutoff.
    const std::vector<std::string> known = {"environment", "lenses", "output", "resolution", "up"};
    struct Row {
        const char* key;
        const char* nearest;
    };
    const Row rows[] = {
        {"enviroment", "environment"}, {"envrionment", "environment"}, {"OUTPUT", "output"}, {"lense", "lenses"},
        {"resolutoin", "resolution"},  {"upp", "up"},                   {"x", "up"},          {"shaders", ""},
        {"background", ""},            {"", "up"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.nearest, tqhost::nearestName(row.key, known)) << row.key;
    EXPECT_EQ("", tqhost::nearestName(std::string(100, 'e'), known));
}

TEST(SceneKeys, ShownNames) {
    EXPECT_EQ("plain", tqhost::shownName("plain"));
    // The length 4 is given because the NUL inside the literal would otherwise end the string
    // after "a". The NUL and DEL (\x7f) become \xNN escapes with lower-case hex.
    EXPECT_EQ("a\\x00b\\x7f", tqhost::shownName(std::string("a\0b\x7f", 4)));
    // 65 characters are cut to the first 40 plus "... (65 characters)", while 64 are shown whole.
    // 64 is therefore the longest name shown in full.
    EXPECT_EQ(std::string(40, 'z') + "... (65 characters)", tqhost::shownName(std::string(65, 'z')));
    EXPECT_EQ(std::string(64, 'z'), tqhost::shownName(std::string(64, 'z')));
}

}  // namespace
