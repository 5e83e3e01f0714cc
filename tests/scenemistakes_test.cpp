// A user's mistakes in a scene file: a value of the wrong kind where a light,
// texture, text or instance is wanted, unknown names with the nearest known
// one, several mistakes reported together, integer codes outside their
// table, which load with a warning and render as the shader decides, and
// colours whose alpha a left-out override replaces.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "sceneFiles.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/dbtypes.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;

// Every place of a scene-mode file that names a light, texture, object or
// instance, a parameter of each tag kind, and every instance used.
const std::string& scene() {
    static const std::string text = tqtest::edited(tqtest::kEveryPartScene, {
        {R"("input2": [0.5, 0.5, 0.5]}}],)", R"("input2": [0.5, 0.5, 0.5]}},
    {"name": "show", "shader": "tqDebugColor_v1", "params": {"input": {"connect": "lit"}, "label": "lit"}},
    {"name": "area", "shader": "tqGeomSetAreaLightType_v1",
     "params": {"areaLight": {"tag": "key"}, "areaLightType": 0, "objectSource": {"tag": "ball"}}}],)"},
        {R"("radius": 1}],)", R"("radius": 1},
              {"type": "plane", "name": "floor", "material": "show", "point": [0, -4, 0], "normal": [0, 1, 0]},
              {"type": "rectangle", "name": "card", "material": "half", "corner": [-0.5, -0.5, -6],
               "edgeU": [1, 0, 0], "edgeV": [0, 1, 0]}],)"},
        {R"("options")", R"("geometry": ["area"], "options")"}});
    return text;
}
const std::string kGrid = tqtest::kSmallGrid;
using tqtest::edited;

struct Row {
    const char* what;
    std::string base;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string field, message;
};

class SceneMistakes : public tqtest::HostTest {
protected:
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    // The lines of the message of loading `file`; none when it loads.
    std::vector<std::string> loadErrors(const std::string& file) {
        host().reset();
        std::vector<std::string> lines;
        try {
            tqhost::loadScene(host(), file);
        } catch (const tqhost::SceneError& e) {
            std::istringstream in(e.what());
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }
    // Each row's mistake alone: one line, "FILE: FIELD: MESSAGE".
    void expectMessages(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            std::string file = write("bad.json", edited(row.base, row.edits));
            std::vector<std::string> lines = loadErrors(file);
            ASSERT_FALSE(lines.empty()) << "loaded";
            EXPECT_EQ(file + ": " + row.field + ": " + row.message, lines[0]);
            EXPECT_EQ(1u, lines.size()) << lines.back();
        }
    }
    // A host shader "takesShader" whose parameter "s" names a shader instance.
    void addTakesShader() {
        tqhost::Declaration d;
        d.name = "takesShader";
        d.result = tqhost::Type::color();
        d.params = {{"s", tqhost::Type::tag(tqhost::TagKind::Shader), 0}};
        host().addBuiltin(d, [](void*, miState*, void*) { return miTRUE; });
    }
    tqtest::TempDir dir{"scenemistakes"};
};

TEST_F(SceneMistakes, TheSceneLoadsWithoutAWarning) {
    EXPECT_EQ(0u, loadErrors(write("good.json", scene())).size());
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Warning));
}

// A value of the wrong kind where a light, texture, object or text is wanted
// says the form wanted and what was given.
TEST_F(SceneMistakes, TagParametersTakeWhatTheirKindNames) {
    const std::string lights = R"("lights": [{"tag": "key"}])", texture = R"("texture": {"tag": "coords"})",
                      label = R"("label": "lit")", areaLight = R"("areaLight": {"tag": "key"})";
    const std::string lit = "instances[3] ('lit').params.lights[0]", sky = "instances[1] ('sky').params.texture";
    expectMessages({
        {"a text for a light", scene(), {{lights, R"("lights": ["key"])"}}, lit,
         R"(expected {"tag": name} of a light, not the text 'key'; write {"tag": "key"})"},
        {"a text that names no light", scene(), {{lights, R"("lights": ["sun"])"}}, lit,
         R"(expected {"tag": name} of a light, not the text 'sun')"},
        {"a number for a light", scene(), {{lights, R"("lights": [3])"}}, lit,
         R"(expected {"tag": name} of a light, not the number 3)"},
        {"a texture for a light", scene(), {{lights, R"("lights": [{"tag": "coords"}])"}}, lit,
         "'coords' is a texture (textures[0].name), not a light"},
        {"an object for a light", scene(), {{areaLight, R"("areaLight": {"tag": "ball"})"}},
         "instances[6] ('area').params.areaLight", "'ball' is an object (objects[0].name), not a light"},
        {"a misspelt light", scene(), {{lights, R"("lights": [{"tag": "kye"}])"}}, lit,
         "no light named 'kye'; did you mean 'key'?"},
        {"an instance for a light", scene(), {{lights, R"("lights": [{"tag": "lamp"}])"}}, lit,
         "no light named 'lamp' ('lamp' is a shader instance)"},
        {"a name that is not a text", scene(), {{lights, R"("lights": [{"tag": 7}])"}}, lit + ".tag",
         "expected the name of a light"},
        {"a text for a texture", scene(), {{texture, R"("texture": "coords")"}}, sky,
         R"(expected {"tag": name} of a texture, not the text 'coords'; write {"tag": "coords"})"},
        {"a light for a texture", scene(), {{texture, R"("texture": {"tag": "key"})"}}, sky,
         "'key' is a light (lights[0].name), not a texture"},
        {"a list for a texture", scene(), {{texture, R"("texture": [{"tag": "coords"}])"}}, sky,
         R"(expected {"tag": name} of a texture, not a list)"},
        {"a named element for a text", scene(), {{label, R"("label": {"tag": "coords"})"}},
         "instances[5] ('show').params.label", R"(expected a text, not {"tag": name})"},
        {"a number for a text", scene(), {{label, R"("label": 3)"}}, "instances[5] ('show').params.label",
         "expected a text, not the number 3"},
        {"any tag: an unknown element", scene(), {{R"({"tag": "ball"})", R"({"tag": "bal"})"}},
         "instances[6] ('area').params.objectSource", "no scene element named 'bal'; did you mean 'ball'?"},
        {"any tag: a list", scene(), {{R"({"tag": "ball"})", "[]"}}, "instances[6] ('area').params.objectSource",
         R"(expected a text, a tag number or {"tag": name})"},
    });
}

// Every field that names a shader instance says so when given another form,
// and an unknown name comes with the nearest one or with what it names.
TEST_F(SceneMistakes, InstanceNamesAreTextsOfInstances) {
    expectMessages({
        {"a connection as a material", scene(), {{R"("material": "lit")", R"("material": {"connect": "lit"})"}},
         "objects[0].material", "expected the name of a shader instance, not an object"},
        {"a number as the environment", scene(), {{R"("environment": "sky")", R"("environment": 3)"}}, "environment",
         "expected the name of a shader instance, not the number 3"},
        {"a texture as the environment", scene(), {{R"("environment": "sky")", R"("environment": "coords")"}},
         "environment", "no instance named 'coords' ('coords' is a texture, textures[0].name)"},
        {"a list in a lens list", scene(), {{R"("lenses": [])", R"("lenses": [["sky"]])"}}, "camera.lenses[0]",
         "expected the name of a shader instance, not a list"},
        {"a misspelt light shader", scene(), {{R"("shader": "lamp")", R"("shader": "lmap")"}}, "lights[0].shader",
         "no instance named 'lmap'; did you mean 'lamp'?"},
        {"a light shader as a tag", scene(), {{R"("shader": "lamp")", R"("shader": {"tag": "lamp"})"}},
         "lights[0].shader", "expected the name of a shader instance, not an object"},
        {"a light without a shader", scene(), {{R"(, "shader": "lamp")", ""}}, "lights[0].shader",
         "missing: name the light's shader instance"},
        {"a tag in the set-up list", scene(), {{R"(["area"])", R"([{"tag": "area"}])"}}, "geometry[0]",
         "expected the name of a shader instance, not an object"},
        {"a number as the root", kGrid, {{R"("root": "uv")", R"("root": 1)"}}, "root",
         "expected the name of a shader instance, not the number 1"},
        {"a misspelt root", kGrid, {{R"("root": "uv")", R"("root": "vu")"}}, "root",
         "no instance named 'vu'; did you mean 'uv'?"},
        {"a misspelt connection", scene(), {{R"({"connect": "n"})", R"({"connect": "nn"})"}},
         "instances[4] ('half').params.input1", "no instance named 'nn'; did you mean 'n'?"},
        {"a connection to a number", scene(), {{R"({"connect": "n"})", R"({"connect": 3})"}},
         "instances[4] ('half').params.input1.connect", "expected the name of a shader instance"},
        {"a misspelt connect key", scene(), {{R"({"connect": "n"})", R"({"conect": "n"})"}},
         "instances[4] ('half').params.input1.conect", "unknown key 'conect'; did you mean 'connect'?"},
        {"a light shader that gives no colour", scene(), {{R"("shader": "lamp")", R"("shader": "half")"}},
         "lights[0].shader", "instance 'half' (tqMultVector_v1) gives a vector: a light's shader must give a colour"},
    });
}

TEST_F(SceneMistakes, UnknownNamesComeWithTheNearestKnownOne) {
    expectMessages({
        {"shader", scene(), {{"tqMultVector_v1", "tqMulVector_v1"}}, "instances[4] ('half').shader",
         "no declaration for shader 'tqMulVector_v1'; did you mean 'tqMultVector_v1'?"},
        {"shader far from any", scene(), {{"tqMultVector_v1", "somethingElse"}}, "instances[4] ('half').shader",
         "no declaration for shader 'somethingElse'"},
        {"parameter", scene(), {{R"("input2": [0.5)", R"("inptu2": [0.5)"}}, "instances[4] ('half').params.inptu2",
         "shader 'tqMultVector_v1' has no parameter 'inptu2'; did you mean 'input2'?"},
        {"render mode", kGrid, {{R"("libraries")", R"("mode": "scen", "libraries")"}}, "mode",
         "unknown render mode 'scen'; did you mean 'scene'?"},
        {"render mode far from any", kGrid, {{R"("libraries")", R"("mode": "film", "libraries")"}}, "mode",
         "unknown render mode 'film' (grid, scene or merge)"},
        {"an instance named twice", scene(), {{R"({"name": "half")", R"({"name": "n", "shader": "tqhostUV"}, {"name": "half")"}},
         "instances[4] ('n').name",
         "the name 'n' is already given at instances[0].name"},
        // An area shape reads only its own keys: an edge given to a disc
        // would be ignored.
        {"a rectangle's edge on a disc", scene(), {{R"("radius": 0.5,)", R"("radius": 0.5, "edgeU": [1, 0, 0],)"}},
         "lights[0].area.edgeU", "unknown key 'edgeU' (known here: radius samples shape)"},
        {"a coded integer given a word", scene(), {{R"("mapping": 0)", R"("mapping": "cubic")"}},
         "instances[1] ('sky').params.mapping",
         "expected one of the codes 0 (spherical), 1 (angular), 2 (ball), 3 (cubic), 4 (fisheye), not the text 'cubic'"},
    });
    // A library not found lists those in the libraries folder.
    std::string file = write("bad.json", edited(kGrid, {{R"(["utilnodes"])", R"(["utilnode"])"}}));
    std::vector<std::string> lines = loadErrors(file);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find(file + ": libraries[0]: shader library 'utilnode' not found (")) << lines[0];
    const std::string listed = "); did you mean 'utilnodes'? (the libraries folder holds ";
    ASSERT_NE(std::string::npos, lines[0].find(listed)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("utilnodes", lines[0].find(listed) + listed.size())) << lines[0];
}

// Mistakes after which loading can go on come together, in the order found
// (instances before the camera), each on its own line; a mistake that follows from another (a connection to
// an instance that could not be made) says nothing more.
TEST_F(SceneMistakes, SeveralMistakesAreReportedTogether) {
    std::string file = write("bad.json", edited(scene(), {{R"("fov")", R"("fow")"},
                                                         {"tqStateNormal_v1", "tqStateNormal_v9"},
                                                         {R"("lights": [{"tag": "key"}])", R"("lights": ["key"])"},
                                                         {R"("input2": [0.5)", R"("input3": [0.5)"},
                                                         {R"("environment": "sky")", R"("environment": "skye")"}}));
    std::vector<std::string> lines = loadErrors(file);
    const std::vector<std::string> expected = {
        file + ": instances[0] ('n').shader: no declaration for shader 'tqStateNormal_v9'; did you mean "
               "'tqStateNormal_v1'?",
        file + R"(: instances[3] ('lit').params.lights[0]: expected {"tag": name} of a light, not the text 'key'; )"
               R"(write {"tag": "key"})",
        file + ": instances[4] ('half').params.input3: shader 'tqMultVector_v1' has no parameter 'input3'; did you "
               "mean 'input1'?",
        file + ": camera.fow: unknown key 'fow'; did you mean 'fov'?",
        file + ": environment: no instance named 'skye'; did you mean 'sky'?",
    };
    EXPECT_EQ(expected, lines);

    // An error that stops loading comes after those gathered before it.
    file = write("bad.json", edited(scene(), {{R"("fov")", R"("fow")"}, {R"("output": "x.exr")", R"("output": "x.txt")"}}));
    EXPECT_EQ((std::vector<std::string>{file + ": camera.fow: unknown key 'fow'; did you mean 'fov'?",
                                        file + ": output: 'x.txt' is not a .png, .exr, .tif or .tiff file"}),
              loadErrors(file));

    // At most 20 lines, then how many more.
    std::string instances;
    for (int i = 0; i < 25; ++i)
        instances += R"({"name": "c)" + std::to_string(i) + R"(", "shader": "tqhostUV", "params": {"x": 1}}, )";
    file = write("many.json", edited(kGrid, {{R"("instances": [)", R"("instances": [)" + instances}}));
    lines = loadErrors(file);
    ASSERT_EQ(21u, lines.size());
    EXPECT_EQ(file + ": instances[19] ('c19').params.x: shader 'tqhostUV' has no parameter 'x'", lines[19]);
    EXPECT_EQ(file + ": and 5 more errors", lines[20]);
}

// tqrender shows each mistake on a line of its own, in the form of one.
TEST_F(SceneMistakes, TqrenderShowsEachMistakeOnALine) {
    std::string file = write("bad.json", edited(kGrid, {{R"("resolution")", R"("resolutoin")"},
                                                        {R"("root": "uv")", R"("root": "uvv")"}}));
    tqtest::Outcome r = tqtest::tqrender(tqtest::shellQuoted(file) + " -o " + tqtest::shellQuoted(dir / "out"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tqrender: " + file + ": resolutoin: unknown key 'resolutoin'; did you mean 'resolution'?\n" +
                  "tqrender: " + file + ": resolution: missing: give [width, height] in whole pixels\n",
              r.output);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A value outside a parameter's codes loads with a warning naming the
// instance, the parameter and the codes; the shader is given the value and
// answers as it does for any such value (the panoramic environment: the
// spherical mapping, as for 0).
TEST_F(SceneMistakes, CodesOutsideTheTableWarnAndRenderAsTheShaderDecides) {
    const std::string file = write("sky.json", "");
    auto render = [&](const std::string& mapping) {
        std::ofstream(file) << edited(scene(), {{R"("mapping": 0)", R"("mapping": )" + mapping}});
        host().reset();
        return tqhost::renderFile(host(), file, 2);
    };
    tqhost::Image spherical = render("0");
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Warning));
    tqhost::Image cubic = render("3");
    tqhost::Image seven = render("7");
    EXPECT_EQ((std::vector<std::string>{file + ": instances[1] ('sky').params.mapping: 7 is not one of the codes of "
                                               "tqEnvironmentPanoramic_v1's 'mapping': 0 (spherical), 1 (angular), "
                                               "2 (ball), 3 (cubic), 4 (fisheye); the shader is given it as it is"}),
              host().log().texts(tqhost::Level::Warning));
    EXPECT_EQ(spherical.pixels, seven.pixels);
    EXPECT_NE(spherical.pixels, cubic.pixels) << "the environment shows";
}

// Arrays of codes: each element is checked; many codes show as ranges, and
// many warnings end in a count. A set-up shader that nothing lists (a grid
// has no "geometry") is not used either.
TEST_F(SceneMistakes, CodeWarningsOfArraysAndTheirBound) {
    std::string text = R"({"libraries": ["utilnodes", "passnodes"], "resolution": [1, 1], "root": "uv", "output": "x.exr",
      "instances": [{"name": "uv", "shader": "tqhostUV"},
        {"name": "setup", "shader": "tqMultipassGeometry_v6",
         "params": {"fbEnable": [true, true, true], "fbType": [13, 50, 113]}}]})";
    std::string file = write("fb.json", text);
    EXPECT_EQ(0u, loadErrors(file).size());
    EXPECT_EQ((std::vector<std::string>{file + ": instances[1] ('setup').params.fbType[1]: 50 is not one of the codes "
                                               "of tqMultipassGeometry_v6's 'fbType': 0 to 22, 100 to 122; the shader "
                                               "is given it as it is",
                                        file + ": instances[1] ('setup'): not used: a set-up (geometry) shader runs "
                                               "only when listed under \"geometry\", and nothing lists this one, so "
                                               "it is neither initialised nor called"}),
              host().log().texts(tqhost::Level::Warning));

    std::string lenses;
    for (int i = 0; i < 25; ++i)
        lenses += R"(, {"name": "l)" + std::to_string(i) + R"(", "shader": "tqLensPanoramic_v1", "params": {"mapping": 9}})";
    file = write("lenses.json", edited(kGrid, {{R"("shader": "tqhostUV"})", R"("shader": "tqhostUV"})" + lenses}}));
    EXPECT_EQ(0u, loadErrors(file).size());
    std::vector<std::string> warnings = host().log().texts(tqhost::Level::Warning);
    ASSERT_EQ(21u, warnings.size());
    EXPECT_EQ(0u, warnings[19].find(file + ": instances[20] ('l19').params.mapping: 9 is not one of")) << warnings[19];
    // The lenses are not used either: one bound for all warnings.
    EXPECT_EQ(file + ": and 30 more warnings", warnings[20]);
}

// The declarations keep what each tag parameter names, and arrays of codes
// carry their codes.
TEST_F(SceneMistakes, DeclarationsKeepTagKindsAndCodes) {
    const tqhost::Declaration* env = host().declaration("tqEnvironmentPanoramic_v1");
    ASSERT_TRUE(env);
    EXPECT_EQ("texture", env->param("texture")->type.describe());
    EXPECT_EQ(5u, env->param("mapping")->codes.size());
    const tqhost::Declaration* shadow = host().declaration("tqShadowPass_v1");
    ASSERT_TRUE(shadow);
    EXPECT_EQ("array of light", shadow->param("lights")->type.describe());
    // The array form of the set-up has the codes of the fixed form's buffers.
    tqhost::host().loadDeclarations(tqtest::buildDir() + "/host/declarations");
    const tqhost::Declaration* fixed = host().declaration("tqMultipassGeometry8_v5");
    ASSERT_TRUE(fixed);
    for (const char* name : {"tqMultipassGeometry_v5", "tqMultipassGeometry_v6"}) {
        const tqhost::Declaration* array = host().declaration(name);
        ASSERT_TRUE(array) << name;
        EXPECT_EQ(46u, array->param("fbType")->codes.size()) << name;
        EXPECT_EQ(fixed->param("fb0Type")->codes, array->param("fbType")->codes) << name;
    }
}

// What a tag parameter names is part of its declaration: a scene that
// declares it again as any tag is refused, as for any other difference.
TEST_F(SceneMistakes, ADeclarationMustNameTheSameKindOfTag) {
    write("decl.json", R"([{"name": "tqEnvironmentPanoramic_v1", "version": 1, "result": "color",
                            "params": [["mapping", "integer"], ["texture", "tag"]]}])");
    std::string file = write("bad.json", edited(kGrid, {{R"("libraries")", R"("declarations": ["decl.json"], "libraries")"}}));
    std::vector<std::string> lines = loadErrors(file);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("differently: parameter 2 is 'texture' (tag) here, 'texture' (texture) there"))
        << lines[0];
}

// A shader parameter takes {"tag": instance}: the tag of that instance's
// shader call, which holds the instance.
TEST_F(SceneMistakes, AShaderParameterNamesAShaderInstance) {
    auto load = [&](const std::string& value) {
        host().reset();
        addTakesShader();
        std::string file = write("shader.json", edited(kGrid, {{R"("shader": "tqhostUV"})",
                                                                R"("shader": "tqhostUV"}, {"name": "take",
                                                                   "shader": "takesShader", "params": {"s": )" +
                                                                    value + "}}"}}));
        try {
            tqhost::loadScene(host(), file);
        } catch (const tqhost::SceneError& e) {
            return std::string(e.what()).substr(file.size() + 2);
        }
        return std::string();
    };
    ASSERT_EQ("", load(R"({"tag": "uv"})"));
    miTag tag = host().find("take")->at<miTag>("s");
    ASSERT_EQ(tqhost::dbTypeFunction, host().db().type(tag));
    EXPECT_EQ(host().find("uv"), *static_cast<tqhost::Instance**>(host().db().peek(tag)));
    EXPECT_EQ(R"(instances[1] ('take').params.s: expected {"tag": name} of a shader instance, not the text 'uv')",
              load(R"("uv")"));
    EXPECT_EQ("instances[1] ('take').params.s: no instance named 'vu'; did you mean 'uv'?", load(R"({"tag": "vu"})"));
}

// An instance that nothing reaches loads with a warning, and the image is
// that of the root.
TEST_F(SceneMistakes, AnInstanceThatNothingReachesWarns) {
    const std::string file = write("unused.json", edited(kGrid, {{R"("shader": "tqhostUV"})",
                                                                  R"("shader": "tqhostUV"}, {"name": "dark",
        "shader": "tqMultColor_v2", "params": {"input1": {"connect": "uv"}, "input1UseAlpha": true, "input2": [0, 0, 0],
        "input2UseAlpha": true}})"}}));
    host().reset();
    tqhost::Image image = tqhost::renderFile(host(), file, 2);
    EXPECT_EQ((std::vector<std::string>{file + ": instances[1] ('dark'): not used: no connection and no field of "
                                               "the scene reaches it, so it does not change the image"}),
              host().log().texts(tqhost::Level::Warning));
    ASSERT_EQ(4, image.width);
    EXPECT_EQ(0.125f, image.at(0, 0)[0]) << "the root's texture coordinates";
}

// A colour given while its UseAlpha and Alpha are left out has its alpha
// replaced by 0: loading warns, naming the instance and the parameter, and the
// image is as the warning says.
TEST_F(SceneMistakes, AColourWithoutItsAlphaOverrideWarns) {
    // The instance `it` as the root, with an opaque white `c` to connect to.
    auto grid = [](const std::string& shader, const std::string& params) {
        const bool connects = params.find("connect") != std::string::npos;
        return R"({"libraries": ["utilnodes"], "resolution": [1, 1], "root": "it", "output": "x.png",
          "instances": [{"name": "it", "shader": ")" + shader + R"(", "params": {)" + params + "}}" +
               (connects ? R"(, {"name": "c", "shader": "tqConstColor_v2",
                             "params": {"input": [1, 1, 1, 1], "inputUseAlpha": 1}})" : "") + "]}";
    };
    const std::string file = write("alpha.json", "");
    auto render = [&](const std::string& text) {
        std::ofstream(file) << text;
        host().reset();
        return tqhost::renderFile(host(), file, 1);
    };
    // The user's scene: both operands given, their alpha 0.
    tqhost::Image image = render(grid("tqMaxColor_v2", R"("input1": [0.5, 0.4, 0.3], "input2": [0, 0, 0])"));
    const std::string it = file + ": instances[0] ('it').params.";
    EXPECT_EQ((std::vector<std::string>{
                  it + "input1: given without input1UseAlpha or input1Alpha, so its alpha is replaced by input1Alpha, "
                       "which is 0 when left out; give \"input1UseAlpha\": true to keep input1's own alpha",
                  it + "input2: given without input2UseAlpha or input2Alpha, so its alpha is replaced by input2Alpha, "
                       "which is 0 when left out; give \"input2UseAlpha\": true to keep input2's own alpha"}),
              host().log().texts(tqhost::Level::Warning));
    EXPECT_TRUE(tqtest::sameColor({0.5f, 0.4f, 0.3f, 0}, *reinterpret_cast<const miColor*>(image.at(0, 0))));

    struct Case {
        const char* what;
        std::string shader, params;
        std::vector<std::string> warned;  // the parameters warned of
        float alpha;                      // of the image
    };
    const std::string connected = R"({"connect": "c"})";
    const Case cases[] = {
        {"a connected colour counts as given", "tqNullColor_v2", R"("input": )" + connected, {"input"}, 0},
        {"UseAlpha given", "tqNullColor_v2", R"("input": )" + connected + R"(, "inputUseAlpha": true)", {}, 1},
        {"UseAlpha given false", "tqNullColor_v2", R"("input": [1, 1, 1], "inputUseAlpha": false)", {}, 0},
        {"Alpha given", "tqNullColor_v2", R"("input": [1, 1, 1], "inputAlpha": 0.5)", {}, 0.5f},
        {"the colour left out", "tqAddColor_v2", R"("input2": )" + connected + R"(, "input2UseAlpha": true)", {}, 1},
        {"one operand of two", "tqAddColor_v2", R"("input1": [0, 0, 0, 1], "input2": )" + connected + R"(,
          "input2UseAlpha": true)", {"input1"}, 1},
        {"min and max of the compress", "tqCompressColor_v2", R"("input": [0.5, 0.5, 0.5], "min": [0, 0, 0],
          "max": [1, 1, 1])", {"min", "max"}, 0},
        {"the clamp's alpha not clamped", "tqClampColor_v3", R"("input": )" + connected + R"(, "min": [0, 0, 0],
          "max": [1, 1, 1], "rEnable": true)", {}, 1},
        {"the clamp's alpha clamped", "tqClampColor_v3", R"("input": )" + connected + R"(, "min": [0, 0, 0],
          "max": [1, 1, 1], "aEnable": true)", {"min", "max"}, 0},
        {"the invert's reference", "tqInvertColor_v2", R"("input": [0, 0, 0, 0.25], "reference": [1, 1, 1])",
         {"reference"}, -0.25f},
        {"the threshold", "tqThresholdColor_v2", R"("input": [1, 1, 1, 0.5], "threshold": [0.5, 0.5, 0.5, 1])",
         {"threshold"}, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = render(grid(c.shader, c.params));
        std::vector<std::string> warned;
        for (const std::string& line : host().log().texts(tqhost::Level::Warning))
            if (line.rfind(it, 0) == 0) warned.push_back(line.substr(it.size(), line.find(':', it.size()) - it.size()));
        EXPECT_EQ(c.warned, warned);
        EXPECT_EQ(c.alpha, image.at(0, 0)[3]);
    }
}

// What reaches: the root, what it connects to, and the shader instances that
// the tag parameters of reached instances name. A set-up shader that nothing
// lists is warned of as such.
TEST_F(SceneMistakes, WhatTheRootReachesAndWhatNothingDoes) {
    const std::string unused = "not used: no connection and no field of the scene reaches it, so it does not "
                               "change the image";
    const std::string setUp = "not used: a set-up (geometry) shader runs only when listed under \"geometry\", and "
                              "nothing lists this one, so it is neither initialised nor called";
    struct Case {
        const char* what;
        std::string root;
        std::vector<std::string> warnings;  // "FIELD: MESSAGE"
    };
    const Case cases[] = {
        {"the holder of the shader tag reached", "take", {"instances[0] ('uv'): " + unused}},
        {"the holder of the shader tag not reached", "uv",
         {"instances[1] ('take'): " + unused, "instances[2] ('named'): " + unused}},
    };
    const std::string instances = R"("shader": "tqhostUV"}, {"name": "take", "shader": "takesShader",
        "params": {"s": {"tag": "named"}}}, {"name": "named", "shader": "tqhostUV"},
        {"name": "area", "shader": "tqGeomSetAreaLightType_v1"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().reset();
        addTakesShader();
        const std::string file = write("reach.json", edited(kGrid, {{R"("shader": "tqhostUV"})", instances},
                                                                    {R"("root": "uv")", R"("root": ")" + c.root + "\""}}));
        tqhost::renderFile(host(), file, 1);
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) expected.push_back(file + ": " + w);
        expected.push_back(file + ": instances[3] ('area'): " + setUp);
        EXPECT_EQ(expected, host().log().texts(tqhost::Level::Warning));
    }
}

// A required key left out is said to be missing, not of the wrong kind.
TEST_F(SceneMistakes, ARequiredKeyLeftOutIsMissing) {
    const std::string xyz = "missing: give [x, y, z] of finite numbers";
    expectMessages({
        {"a sphere's radius", scene(), {{R"(, "radius": 1})", "}"}}, "objects[0].radius", "missing: give a positive number"},
        {"a sphere's centre", scene(), {{R"("center": [0, 0, -3], )", ""}}, "objects[0].center", xyz},
        {"an object's type", scene(), {{R"("type": "sphere", )", ""}}, "objects[0].type",
         "missing: give the object's type: sphere, plane or rectangle"},
        {"a spot light's direction", scene(), {{R"("name": "key", "type": "point",)", R"("name": "key", "type": "spot",)"}},
         "lights[0].direction", xyz},
        {"a directional light's direction", scene(),
         {{R"("name": "key", "type": "point", "position": [0, 5, 0],)", R"("name": "key", "type": "direction",)"}},
         "lights[0].direction", xyz},
        {"a light's name", scene(), {{R"("name": "key", "type": "point",)", R"("type": "point",)"}}, "lights[0].name",
         "missing: give a name"},
        {"an area's radius", scene(), {{R"(, "radius": 0.5)", ""}}, "lights[0].area.radius", "missing: give a positive number"},
        {"an area's shape", scene(), {{R"("shape": "disc", "radius": 0.5, )", ""}}, "lights[0].area.shape",
         "missing: give the area's shape: rectangle, disc, sphere, cylinder, object or user"},
        {"the camera's resolution", scene(), {{R"("resolution": [8, 6], )", ""}}, "camera.resolution",
         "missing: give [width, height] in whole pixels"},
        {"the camera's lookAt", scene(), {{R"("lookAt": [0, 0, -1], )", ""}}, "camera.transform.lookAt", xyz},
        {"a grid's resolution", kGrid, {{R"("resolution": [4, 2],)", ""}}, "resolution",
         "missing: give [width, height] in whole pixels"},
        {"a merge's set-up shaders", R"({"mode": "merge", "libraries": ["passnodes"], "instances": []})", {}, "geometry",
         "missing: give the list of set-up instances that define the merges"},
        // Given but wrong still says what was expected.
        {"a radius of zero", scene(), {{R"("radius": 1})", R"("radius": 0})"}}, "objects[0].radius",
         "expected a positive number"},
    });
}

// A shader in a role that its declared result cannot serve is refused at
// load, naming the instance, its shader, its result and where it is used:
// a set-up shader (result geometry) anywhere but "geometry" (a connection's
// source too), anything else under "geometry", a light's shader that gives no
// colour.
TEST_F(SceneMistakes, AShaderInARoleItsResultCannotServeIsRefused) {
    const std::string area = "instance 'area' (tqGeomSetAreaLightType_v1) gives geometry: it is a set-up shader, "
                             "which runs only under \"geometry\", not as ";
    const std::string notGeometry = ", not geometry: only set-up shaders, whose result is geometry, run under \"geometry\"";
    expectMessages({
        {"as a material", scene(), {{R"("material": "lit")", R"("material": "area")"}}, "objects[0].material",
         area + "a material"},
        {"as a lens", scene(), {{R"("lenses": [])", R"("lenses": ["area"])"}}, "camera.lenses[0]", area + "a lens"},
        {"as the environment", scene(), {{R"("environment": "sky")", R"("environment": "area")"}}, "environment",
         area + "the environment"},
        {"as a light's shader", scene(), {{R"("shader": "lamp")", R"("shader": "area")"}}, "lights[0].shader",
         area + "a light's shader"},
        {"as the root of a grid", edited(kGrid, R"("shader": "tqhostUV"})", R"("shader": "tqhostUV"},
            {"name": "area", "shader": "tqGeomSetAreaLightType_v1"})"), {{R"("root": "uv")", R"("root": "area")"}},
         "root", area + "the root"},
        {"as the source of a connection", scene(), {{R"("shadows": true)", R"("shadows": {"connect": "area"})"}},
         "instances[2] ('lamp').params.shadows", area + "the source of a connection"},
        {"a colour under geometry", scene(), {{R"("geometry": ["area"])", R"("geometry": ["area", "lit"])"}},
         "geometry[1]", "instance 'lit' (tqhostLights) gives a color" + notGeometry},
        {"a vector under geometry", scene(), {{R"("geometry": ["area"])", R"("geometry": ["half"])"}}, "geometry[0]",
         "instance 'half' (tqMultVector_v1) gives a vector" + notGeometry},
    });
}

// A texture that no parameter names is warned of, as an instance that
// nothing reaches is; one named by any parameter is not.
TEST_F(SceneMistakes, ATextureThatNothingNamesWarns) {
    const std::string file = write("textures.json", edited(scene(), R"("textures": [)",
                                                           R"("textures": [{"name": "spare", "procedural": "coordinates"},
                                                              {"name": "held", "procedural": "coordinates"}, )"));
    EXPECT_EQ(0u, loadErrors(file).size());
    EXPECT_EQ((std::vector<std::string>{file + ": textures[0] ('spare'): not used: no parameter names it "
                                               "({\"tag\": \"spare\"}), so it is never looked up",
                                        file + ": textures[1] ('held'): not used: no parameter names it "
                                               "({\"tag\": \"held\"}), so it is never looked up"}),
              host().log().texts(tqhost::Level::Warning));
    const std::string named = write("named.json", edited(edited(scene(), R"("textures": [)",
                                                                R"("textures": [{"name": "held", "procedural": "coordinates"}, )"),
                                                         R"("texture": {"tag": "coords"})", R"("texture": {"tag": "held"})"));
    EXPECT_EQ(0u, loadErrors(named).size());
    EXPECT_EQ((std::vector<std::string>{named + ": textures[1] ('coords'): not used: no parameter names it "
                                                "({\"tag\": \"coords\"}), so it is never looked up"}),
              host().log().texts(tqhost::Level::Warning));
}

// A file without "mode" is read in grid mode: the keys of another mode are
// named once, with the mode that reads them, not one unknown key each.
TEST_F(SceneMistakes, KeysOfAnotherModeWithoutAModeSaySo) {
    const std::string grid = "missing, so the file is read in grid mode (the default), which does not read ";
    const std::string merge = R"({"libraries": ["passnodes"], "instances": [], "geometry": ["m"], "outputBuffer": 0})";
    expectMessages({
        {"a scene-mode file", scene(), {{R"("mode": "scene", )", ""}}, "mode",
         grid + R"('camera', 'environment', 'geometry', 'lights', 'options' and 'textures'; "mode": "scene" reads them)"},
        {"with another mistake", scene(), {{R"("mode": "scene", )", ""}, {R"("fov")", R"("fow")"}}, "mode",
         grid + R"('camera', 'environment', 'geometry', 'lights', 'options' and 'textures'; "mode": "scene" reads them)"},
        {"one key", kGrid, {{R"("libraries")", R"("camera": {}, "libraries")"}}, "mode",
         grid + R"('camera'; "mode": "scene" reads it)"},
        {"a merge file", merge, {}, "mode", grid + R"('geometry' and 'outputBuffer'; "mode": "merge" reads them)"},
        {"keys of two modes", kGrid, {{R"("libraries")", R"("lights": [], "outputBuffer": 0, "libraries")"}}, "mode",
         grid + R"('lights' and 'outputBuffer'; "mode": "scene" reads 'lights'; "mode": "merge" reads 'outputBuffer')"},
        // A key that no mode reads is an unknown key as before.
        {"a key of no mode", kGrid, {{R"("libraries")", R"("camera2": {}, "libraries")"}}, "camera2",
         "unknown key 'camera2' (known here: declarations instances libraries mode objects output resolution root)"},
    });
}

}  // namespace
