// Loading scene files: large networks, cycles and the limits on chains,
// written to a temporary folder, loaded and rendered through the host.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "testFiles.h"
#include "sceneRender.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the loading tests: each test gets a temporary folder named "loading", and every
// scene or declaration file it writes lands there.
class Loading : public tqtest::HostTest {
protected:
    // Returns the full path of the written file, because every expected load error below begins
    // with that path.
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    // The message of loading the scene, or "" when it loads.
    std::string loadError(const std::string& file) {
        // The host is reset before every load, since the cases below load scenes with the same
        // instance names one after another.
        host().reset();
        // Only SceneError is turned into a message; any other exception leaves this helper and
        // fails the test.
        try {
            tqhost::loadScene(host(), file);
        } catch (const tqhost::SceneError& e) {
            return e.what();
        }
        return "";
    }
    tqtest::TempDir dir{"loading"};
};

// For example, node(2, 5) gives "n2_5".
std::string node(long layer, long k) { return "n" + std::to_string(layer) + "_" + std::to_string(k); }

// `depth` layers of `width` tqAddColor_v2 instances; each reads input1 from
// the instance at its place in the layer before and input2 from that one's
// neighbour, so that every path through the network is shared. The first
// layer adds `leaf` to nothing; `extra` goes into the last instance's params.
std::string network(long width, long depth, const std::string& leaf = "[0.5, 0.25, 0]",
                    const std::string& extra = "") {
    // The 2x2 resolution keeps renders small; these tests care about the network, not the image.
    std::string s = R"({"libraries": ["utilnodes"], "resolution": [2, 2], "output": "x.exr", "instances": [)";
    for (long layer = 0; layer < depth; ++layer)
        for (long k = 0; k < width; ++k) {
            // Puts a separator before every instance except the very first, n0_0.
            if (layer || k) s += ",\n";
            s += R"({"name": ")" + node(layer, k) + R"(", "shader": "tqAddColor_v2", "params": {)";
            // For example, with width 3, n1_2 reads input1 from n0_2 and input2 from n0_0, because
            // the neighbour index wraps around through % width.
            if (layer)
                s += R"("input1": {"connect": ")" + node(layer - 1, k) + R"("}, "input2": {"connect": ")" +
                     node(layer - 1, (k + 1) % width) + R"("})";
            else
                s += R"("input1": )" + leaf;
            // The leading comma is needed because params already holds input1. Only the last
            // instance of the last layer gets `extra`, and only when it is non-empty.
            if (layer == depth - 1 && k == width - 1 && !extra.empty()) s += ", " + extra;
            s += "}}";
        }
    // The root is the first instance of the last layer; for network(3, 12) it is n11_0.
    return s + "],\n" R"("root": ")" + node(depth - 1, 0) + "\"}";
}

// Layer L carries 2^L times the leaf, so depth 12 gives a root of 2^11 = 2048 leaves. 0.5 * 2048
// and 0.25 * 2048 are exact in float, so exact equality holds.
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
    // 20 wide and 500 deep: 10000 instances.
    EXPECT_EQ("", loadError(write("lattice.json", network(20, 500))));
    struct Case {
        const char* name;
        std::string scene, field;
    };
    // Each case passes a connection as the leaf, so the first layer's input1 points back at a
    // later instance and closes a cycle. The first two cases check only the "instances[" prefix,
    // because which instance gets reported depends on where the walk closes.
    const Case cases[] = {
        {"last back to first", network(1, 2000, R"({"connect": "n1999_0"})"), "instances["},
        // The connection named is the one at which the walk closes the cycle.
        {"lattice corner to corner", network(20, 500, R"({"connect": "n499_19"})"), "instances["},
        {"onto itself", network(1, 1, R"({"connect": "n0_0"})"), "instances[0] ('n0_0').params.input1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = write("cycle.json", c.scene);
        std::string what = loadError(file);
        // A find result of 0 means the message starts with the file path followed by the field.
        EXPECT_EQ(0u, what.find(file + ": " + c.field)) << what;
        EXPECT_NE(std::string::npos, what.find("would make a cycle")) << what;
    }
}

// A declaration of tqAddColor_v2 with six parameters. Each case edits this text by string
// replacement to make it differ from the one the utilnodes library already declares.
const char* kAddColor =
    R"({"name": "tqAddColor_v2", "version": 2, "result": "color", "params": [["input1", "color"], )"
    R"(["input1UseAlpha", "boolean"], ["input1Alpha", "scalar"], ["input2", "color"], ["input2UseAlpha", "boolean"], )"
    R"(["input2Alpha", "scalar"]]})";

TEST_F(Loading, SceneDeclarationsOfKnownShadersMustMatch) {
    // The scene loads utilnodes, which brings its own tqAddColor_v2 declaration, plus decl.json
    // from the temporary folder. The error therefore reports a clash between the two.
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
        // Replaces the first occurrence of `from`. Each case's `from` text must appear in
        // kAddColor, or find returns npos and replace throws.
        decl.replace(decl.find(c.from), c.from.size(), c.to);
        write("decl.json", "[" + decl + "]");
        std::string file = write("scene.json", scene);
        std::string what = loadError(file);
        // The path to the error reads: scene file, then declarations[0], then the declaration
        // file's own path.
        EXPECT_EQ(0u, what.find(file + ": declarations[0]: " + (dir / "decl.json").string() +
                                ": shader 'tqAddColor_v2' is already declared in "))
            << what;
        EXPECT_NE(std::string::npos, what.find("arithmetic.json, differently: " + std::string(c.difference))) << what;
    }
    // The same declaration again is no change.
    write("decl.json", std::string("[") + kAddColor + "]");
    host().reset();
    tqhost::Image image = tqtest::renderScene(scene);
    // Checks the sum 0.25 + 0.5, 0.5 + 0.25, 0 + 1, which is 0.75, 0.75, 1 with alpha 0. The pixel
    // is read as an miColor.
    EXPECT_TRUE(tqtest::sameColor({0.75f, 0.75f, 1, 0}, *reinterpret_cast<const miColor*>(image.at(0, 0))));
}

// A chain of `length` tqAddColor_v2 links, each adding blue 1 to the one before.
std::string chain(int length) {
    // c0 starts from blue 1 and each later link adds blue 1 through input2. The root of chain(L)
    // is therefore expected to hold blue L, as the test below checks with L = kMaxConnectionDepth.
    std::string s = R"({"libraries": ["utilnodes"], "resolution": [2, 2], "output": "x.exr", "instances": [)"
                    R"({"name": "c0", "shader": "tqAddColor_v2", "params": {"input1": [0.5, 0, 1]}})";
    for (int i = 1; i < length; ++i)
        s += ",\n" R"({"name": "c)" + std::to_string(i) + R"(", "shader": "tqAddColor_v2", "params": {"input1": )"
             R"({"connect": "c)" + std::to_string(i - 1) + R"("}, "input2": [0, 0, 1]}})";
    // The root is the last link, c(length-1).
    return s + R"(], "root": "c)" + std::to_string(length - 1) + "\"}";
}

TEST_F(Loading, ChainAtTheLimitRendersAndOneMoreIsRefused) {
    // The longest allowed chain must render alike on 1 and 3 threads.
    for (int threads : {1, 3}) {
        host().reset();
        tqhost::Image image = tqtest::renderScene(chain(tqhost::kMaxConnectionDepth), threads);
        ASSERT_EQ(2, image.height);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_TRUE(tqtest::sameColor({0.5f, 0, float(tqhost::kMaxConnectionDepth), 0},
                                              *reinterpret_cast<const miColor*>(image.at(x, y))));
        // Any Host-level log entry here would mean a call was refused for lack of stack.
        EXPECT_EQ(0u, host().log().count(tqhost::Level::Host)) << "no call refused for want of stack";
    }
    // One link past the limit: the refusal names link c(max), whose input1 connects it to
    // c(max-1).
    std::string file = write("deep.json", chain(tqhost::kMaxConnectionDepth + 1));
    std::string what = loadError(file);
    EXPECT_EQ(file + ": instances[" + std::to_string(tqhost::kMaxConnectionDepth) + "] ('c" +
                  std::to_string(tqhost::kMaxConnectionDepth) + "').params.input1: connecting 'c" + std::to_string(tqhost::kMaxConnectionDepth) +
                  ".input1' to 'c" + std::to_string(tqhost::kMaxConnectionDepth - 1) +
                  "' makes a chain of more than 10000 connected instances (the limit)",
              what);
}

// The stack each shader call of a chain takes, for every shader whose first
// parameter has its result's type: the render stack is sized from it.
TEST_F(Loading, EveryShaderCallFitsTheRenderStack) {
    // Chain ends that keep the address of their frame.
    std::map<tqhost::Kind, tqhost::Instance*> probes;
    // Set by every probe call to its own frame address, so after a render it holds the frame of
    // the deepest call in the chain.
    uintptr_t frame = 0;
    auto makeProbes = [&] {
        host().reset();
        for (tqhost::Type t : {tqhost::Type::scalar(), tqhost::Type::vector(), tqhost::Type::color()}) {
            tqhost::Declaration d;
            d.name = "probe:" + t.describe();
            d.result = t;
            // One probe per result kind. Each probe writes 16 zero bytes as its result, which
            // covers scalar, vector and color.
            probes[t.kind] = &host().create(host().addBuiltin(d, [&frame](void* r, miState*, void*) {
                frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
                std::memset(r, 0, 16);
                return miTRUE;
            }), d.name);
        }
    };
    // The probes are built once here so the filter below can see which result kinds have a probe.
    // They are rebuilt for every chain because makeProbes resets the host.
    makeProbes();
    size_t worst = 0, measured = 0;
    std::string worstShader;
    // Each shipped declaration file is read either as a bare array of shaders or as an object
    // holding a "shaders" array.
    for (const auto& entry : fs::directory_iterator(tqtest::sourceDir() + "/host/declarations")) {
        nlohmann::json file = nlohmann::json::parse(std::ifstream(entry.path()));
        for (const auto& d : file.is_object() ? file["shaders"] : file) {
            const tqhost::Declaration* decl = host().declaration(d["name"].get<std::string>());
            // Skips shaders that cannot form a chain through their first parameter or cannot be
            // called: unknown to the host, no parameters, no probe for the result kind, a first
            // parameter of another kind, or no symbol.
            if (!decl || decl->params.empty() || !probes.count(decl->result.kind) ||
                decl->params[0].type.kind != decl->result.kind || !host().symbol(decl->name))
                continue;
            // Chains of n and 2n calls: the difference is n calls.
            constexpr int n = 64;
            // deepest[k] holds the probe's frame address at the end of the chain of n * (k + 1)
            // links.
            uintptr_t deepest[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                makeProbes();
                tqhost::Instance* up = probes[decl->result.kind];
                // Each new link reads its first parameter from the one before, so calling the last
                // link descends through every link down to the probe.
                for (int i = 0; i < n * (k + 1); ++i) {
                    tqhost::Instance& link = host().create(decl->name, decl->name + std::to_string(k) + "_" + std::to_string(i));
                    link.connect(decl->params[0].name, *up);
                    up = &link;
                }
                tqhost::SampleState s;
                host().beginRender(s.get());
                // A 64-byte, 16-aligned buffer, large enough for any result the probes and chained
                // shaders produce.
                alignas(16) unsigned char result[64] = {};
                // Cleared so that a probe never reached leaves 0, which the skip below detects.
                frame = 0;
                host().call(*up, static_cast<void*>(result), s.get());
                host().endRender(s.get());
                deepest[k] = frame;
            }
            if (!deepest[0] || !deepest[1]) continue;  // the first parameter is not always read
            // The code takes the stack to grow downward, so the longer chain's probe frame sits
            // lower. For example, frames at 0x7000 and 0x5000 differ by 8192 bytes over 64 calls,
            // which is 128 bytes per call.
            size_t perCall = (deepest[0] - deepest[1]) / n;
            ++measured;
            if (perCall > worst) worst = perCall, worstShader = decl->name;
        }
    }
    std::printf("%zu shaders measured; the largest takes %zu bytes of stack per call (%s)\n", measured, worst,
                worstShader.c_str());
    // Requiring more than 50 measurements keeps the filter above from silently skipping nearly
    // every shader.
    EXPECT_GT(measured, 50u);
    EXPECT_LE(worst, tqhost::kStackPerCall) << worstShader;
}

// Struct results connect member by member: "c2s.g" reads the g of the
// colour tqColor2Scalars_v1 splits.
std::string members(const std::string& input1, const std::string& input2, const std::string& shader = "tqAddScalar_v1") {
    // uv feeds c2s, and sum adds the two connections given. The 4x2 image gives eight distinct u,
    // v pairs.
    return R"({"libraries": ["utilnodes"], "resolution": [4, 2], "output": "x.exr", "instances": [
        {"name": "uv", "shader": "tqhostUV"},
        {"name": "c2s", "shader": "tqColor2Scalars_v1", "params": {"input": {"connect": "uv"}}},
        {"name": "sum", "shader": ")" + shader + R"(", "params": {"input1": {"connect": ")" + input1 +
           R"("}, "input2": {"connect": ")" + input2 + R"("}}}],
      "root": "sum"})";
}

TEST_F(Loading, MembersOfStructResultsConnect) {
    tqhost::Image image = tqtest::renderScene(members("c2s.g", "c2s.r"));
    ASSERT_EQ(4, image.width);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Pixel centres, with v flipped so that row 0 is the top: pixel (0, 0) has u = 0.125
            // and v = 0.75, so it expects 0.875.
            float u = (x + 0.5f) / 4, v = (1 - y + 0.5f) / 2;
            EXPECT_EQ(v + u, image.at(x, y)[0]) << x << ", " << y;
        }
    struct Case {
        const char* name;
        std::string scene, field, what;
    };
    const Case cases[] = {
        {"no such member", members("c2s.q", "c2s.r"), "input1",
         "'c2s' (shader 'tqColor2Scalars_v1') has no result member 'q'"},
        {"member of a colour", members("uv.r", "c2s.r"), "input1",
         "'uv' (shader 'tqhostUV') has no result member 'r'"},
        {"whole struct into a scalar", members("c2s.g", "c2s"), "input2",
         "cannot connect 'sum.input2' (scalar) to 'c2s' whose result is struct"},
        {"scalar member into a colour", members("c2s.g", "uv", "tqAddColor_v2"), "input1",
         "cannot connect 'sum.input1' (color) to 'c2s.g' which is scalar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = write("members.json", c.scene);
        // Every failure is reported at instances[2], the sum instance, under the parameter that
        // was connected wrongly.
        EXPECT_EQ(file + ": instances[2] ('sum').params." + c.field + ": " + c.what, loadError(file));
    }
}

// A whole struct result into a struct parameter of the same layout.
TEST_F(Loading, StructResultsConnectToStructParameters) {
    tqhost::Declaration pair;
    pair.name = "pair";
    // A struct of two scalars, a and b; the builtin below fills them with 3 and 4.
    pair.result = tqhost::Type::structOf({{"a", tqhost::Type::scalar(), 0}, {"b", tqhost::Type::scalar(), 0}});
    tqhost::Instance& source = host().create(host().addBuiltin(pair, [](void* r, miState*, void*) {
        float* f = static_cast<float*>(r);
        f[0] = 3, f[1] = 4;
        return miTRUE;
    }), "source");
    tqhost::Declaration take;
    take.name = "take";
    take.result = tqhost::Type::scalar();
    // q's struct has an integer b, so its layout differs from pair's result, while p matches it
    // exactly.
    take.params = {{"p", pair.result, 0}, {"q", tqhost::Type::structOf({{"a", tqhost::Type::scalar(), 0},
                                                                       {"b", tqhost::Type::integer(), 0}}), 0}};
    tqhost::Instance& sink = host().create(host().addBuiltin(take, [this](void* r, miState* s, void* p) {
        // The evaluated p points at source's a and b, so the result is 3 * 10 + 4 = 34.
        const float* v = static_cast<const float*>(host().evaluate(s, p));
        *static_cast<float*>(r) = v[0] * 10 + v[1];
        return miTRUE;
    }), "sink");
    sink.connect("p", source);
    // The connection to p must succeed, and the one to q must throw because the layouts differ.
    EXPECT_THROW(sink.connect("q", source), tqhost::SceneError) << "a struct of another layout";
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r = 0;
    host().call(sink, r, s.get());
    host().endRender(s.get());
    EXPECT_EQ(34.0f, r);
}

}  // namespace
