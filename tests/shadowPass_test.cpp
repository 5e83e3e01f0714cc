// Shadow pass: the two passes over the working light list, the options swap,
// the light-list modes, and renders of a floor with a sphere's shadows.
#include <cmath>

#include "fixture.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/lights.h"
#include "utilnodes/shadowPass.h"

namespace {

class ShadowPass : public tqtest::HostTest {
protected:
    // A light whose colour is `colour`, a quarter of it while the options
    // trace shadows (as if a shadow took three quarters); it records the
    // shadow mode of every call.
    miTag light(const std::string& name, miColor colour) {
        tqhost::Declaration d;
        d.name = "light:" + name;
        d.result = tqhost::Type::color();
        auto& fn = host().addBuiltin(d, [this, name, colour](void* r, miState* s, void*) {
            const bool shadows = s->options->shadowMode != 0;
            calls.push_back(name + (shadows ? "+" : "-"));
            const float k = shadows ? 0.25f : 1.0f;
            *static_cast<miColor*>(r) = miColor{colour.r * k, colour.g * k, colour.b * k, 1};
            return miTRUE;
        });
        tqhost::LightDesc desc;
        desc.name = name;
        desc.light.origin = {0, 1, 0};
        desc.shader = &host().create(fn, name);
        return tqtest::world().lights.add(desc);
    }
    tqhost::Instance& pass(int mode, const std::vector<miTag>& lights) {
        auto& i = host().create("tqShadowPass_v1", "pass");
        i.setInteger("lightMode", mode);
        i.setArray("lights", static_cast<int>(lights.size()));
        for (size_t k = 0; k < lights.size(); ++k) i.setTag("lights[" + std::to_string(k) + "]", lights[k]);
        return i;
    }
    void facingUp(tqhost::SampleState& s) {
        s.options.shadowMode = 1;
        s->point = {0, 0, 0};
        s->normal = {0, 1, 0};
    }
    std::vector<std::string> calls;
};

TEST_F(ShadowPass, RecordLayoutMatchesTheDeclaration) {
    EXPECT_TRUE(tqtest::layoutMatches("tqShadowPass_v1", sizeof(_tqShadowPassParams),
                                      {TQ_FIELD(_tqShadowPassParams, lightMode),
                                       {"lights", offsetof(_tqShadowPassParams, i_lights)}}));
}

TEST_F(ShadowPass, ModesPassesAndOptionsSwap) {
    miTag red = light("red", {1, 0, 0, 1}), green = light("green", {0, 1, 0, 1});
    struct Row {
        int mode;
        std::vector<miTag> given;
        miColor result;
        std::vector<std::string> calls;
    } rows[] = {
        {0, {red, green}, {0.25f, 0.25f, 0, 1}, {"red+", "green+", "red-", "green-"}},
        {3, {green}, {0, 0.25f, 0, 1}, {"green+", "green-"}},
        {-1, {}, {0, 0, 0, 1}, {}},
        {1, {green, 999}, {0, 0.25f, 0, 1}, {"green+", "green-"}},
        {2, {green}, {0.25f, 0, 0, 1}, {"red+", "red-"}},
        {2, {}, {0.25f, 0.25f, 0, 1}, {"red+", "green+", "red-", "green-"}},
        {1, {}, {0, 0, 0, 1}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        if (host().rendering()) host().endRender();
        if (host().find("pass")) {  // one pass instance per row
            host().reset();
            red = light("red", {1, 0, 0, 1});
            green = light("green", {0, 1, 0, 1});
        }
        auto& p = pass(r.mode, r.given);
        host().beginRender();
        calls.clear();
        tqhost::SampleState s;
        facingUp(s);
        miOptions* own = s->options;
        miColor out;
        tqhost::Host::trace().clear();
        ASSERT_TRUE(host().call(p, out, s.get()));
        EXPECT_TRUE(tqtest::sameColor(r.result, out));
        EXPECT_EQ(r.calls, calls);
        // The mode first, then the count, the start and the array; the tags
        // themselves are not evaluated one by one.
        std::vector<std::string> read;
        for (const std::string& e : evaluated())
            if (e.rfind("pass.", 0) == 0) read.push_back(e);
        EXPECT_EQ((std::vector<std::string>{"pass.lightMode", "pass.n_lights", "pass.i_lights", "pass.lights[slot]"}),
                  read);
        EXPECT_EQ(own, s->options);
        EXPECT_EQ(1, s->options->shadowMode);
    }
}

TEST_F(ShadowPass, ShadowAndDisplaceRaysGetNothing) {
    miTag red = light("red", {1, 0, 0, 1});
    auto& p = pass(0, {red});
    host().beginRender();
    for (const tqtest::RayRow& r : tqtest::kShadowAndDisplaceRays) {
        SCOPED_TRACE(r.what);
        expectNothingOn(p, r.rayType, [this](tqhost::SampleState& s) { facingUp(s); });
        EXPECT_TRUE(evaluated().empty());
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(ShadowPass, WithoutTheOptionsCopyItGivesFalseAndKeepsTheOptions) {
    miTag red = light("red", {1, 0, 0, 1});
    auto& p = pass(0, {red});
    host().memory().failAllocation(1);  // the instance block, then the copy
    host().beginRender();
    tqhost::SampleState s;
    facingUp(s);
    miOptions* own = s->options;
    miColor out{7, 7, 7, 7};
    EXPECT_FALSE(host().call(p, out, s.get()));
    EXPECT_TRUE(tqtest::sameColor({7, 7, 7, 7}, out));
    EXPECT_EQ(own, s->options);
    EXPECT_TRUE(calls.empty());
}

// A floor seen from above, lit by two directional lights at 45 degrees from
// either side; two small balls hide the west light from x = 2, the east
// light from x = -2, and both from x = 0. As point lights at (-5, 5, 0) and
// (5, 5, 0) they are hidden from x = 2.5, -2.5 and 0.
std::string floorScene(int mode, const std::string& lights, bool shadows, bool points = false) {
    const std::string sources =
        points ? R"({"name": "west", "position": [-5, 5, 0], "shader": "white"},
    {"name": "east", "position": [5, 5, 0], "shader": "white"})"
               : R"({"name": "west", "type": "direction", "direction": [1, -1, 0], "shader": "white"},
    {"name": "east", "type": "direction", "direction": [-1, -1, 0], "shader": "white"})";
    return R"({
  "mode": "scene",
  "libraries": ["utilnodes"],
  "options": {"shadowMode": )" + std::string(shadows ? "true" : "false") + R"(},
  "instances": [
    {"name": "white", "shader": "tqhostLight", "params": {"color": [1, 1, 1], "shadows": true}},
    {"name": "pass", "shader": "tqShadowPass_v1", "params": {"lightMode": )" + std::to_string(mode) + R"(, "lights": )" + lights + R"(}}
  ],
  "lights": [
    )" + sources + R"(
  ],
  "camera": {"resolution": [21, 21], "fov": 90,
             "transform": {"position": [0, 10, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]}},
  "objects": [
    {"type": "plane", "name": "floor", "material": "pass", "point": [0, 0, 0], "normal": [0, 1, 0]},
    {"type": "sphere", "name": "a", "material": "pass", "center": [1, 1, 0], "radius": 0.3},
    {"type": "sphere", "name": "b", "material": "pass", "center": [-1, 1, 0], "radius": 0.3}
  ],
  "output": "pass.exr"
})";
}

TEST_F(ShadowPass, RendersTheShareOfLightThatShadowsLetThrough) {
    // Pixels of the middle row and the floor they see: x = -1.9 (east light
    // hidden), 0 (both hidden), 1.9 (west hidden), 9.5 (clear).
    const std::string both = R"([{"tag": "west"}, {"tag": "east"}])", west = R"([{"tag": "west"}])";
    struct Row {
        int mode;
        std::string lights;
        bool shadows;
        float eastHidden, bothHidden, westHidden, clear;
    } rows[] = {
        {0, both, true, 0.5f, 0, 0.5f, 1},
        {1, west, true, 1, 0, 0, 1},
        {2, west, true, 0, 0, 1, 1},
        {2, "[]", true, 0.5f, 0, 0.5f, 1},
        {0, both, false, 1, 1, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + r.lights + (r.shadows ? "" : " without shadows"));
        host().reset();
        tqhost::Image image = tqtest::renderScene(floorScene(r.mode, r.lights, r.shadows));
        const int xs[] = {8, 10, 12, 20};
        const float expected[] = {r.eastHidden, r.bothHidden, r.westHidden, r.clear};
        for (int i = 0; i < 4; ++i) {
            const float* p = image.at(xs[i], 10);
            EXPECT_TRUE(tqtest::sameColor({expected[i], expected[i], expected[i], 1}, {p[0], p[1], p[2], p[3]}))
                << "pixel " << xs[i];
        }
    }
}

// The same floor under two point lights: a light hidden by a ball drops out
// of the shadowed sum only, so a point that one light cannot see keeps the
// other light's share of the cosines, one that both cannot see keeps none.
TEST_F(ShadowPass, PointLightsLeaveTheShareOfTheVisibleOne) {
    // Pixels of the middle row: x = -2.86 (east hidden), 0 (both), 2.86
    // (west hidden), 9.52 (clear).
    const int xs[] = {7, 10, 13, 20};
    auto cosine = [](double x, double lightX) { return 5 / std::sqrt((lightX - x) * (lightX - x) + 25); };
    struct Row {
        int mode;
        std::string lights;
        bool westCounts, eastCounts;
    } rows[] = {
        {0, R"([{"tag": "west"}, {"tag": "east"}])", true, true},
        {1, R"([{"tag": "west"}])", true, false},
        {2, R"([{"tag": "west"}])", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + r.lights);
        host().reset();
        tqhost::Image image = tqtest::renderScene(floorScene(r.mode, r.lights, true, true));
        for (int i = 0; i < 4; ++i) {
            const double x = 10 * (2 * (xs[i] + 0.5) / 21 - 1);
            const bool westSeen = xs[i] != 10 && xs[i] != 13, eastSeen = xs[i] != 10 && xs[i] != 7;
            const double w = r.westCounts ? cosine(x, -5) : 0, e = r.eastCounts ? cosine(x, 5) : 0;
            const double expected = ((westSeen ? w : 0) + (eastSeen ? e : 0)) / (w + e);
            const float* p = image.at(xs[i], 10);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(expected, p[k], 1e-6) << "pixel " << xs[i];
            EXPECT_EQ(1.0f, p[3]);
        }
    }
}

}  // namespace

namespace {

// The example: a particle light made a user area light, its shadows as
// ratios from 0 to 1; parts of the floor keep all the light, the ball's
// underside none.
TEST_F(ShadowPass, ExampleRatiosLieBetweenNoneAndAll) {
    std::string text = tqtest::readFile(tqtest::sourceDir() + "/examples/shadow-pass.json");
    host().setTracing(false);
    tqhost::Image image = tqtest::renderScene(text, 4);
    EXPECT_EQ((std::vector<std::string>{"tqParticleLight - init data begin\n", "tqParticleLight - lights :   3\n",
                                        "tqParticleLight - light   0 : ",
                                        "pos -3.000 4.000 -3.000 : color 1.000 0.600 0.600\n",
                                        "tqParticleLight - light   1 : ",
                                        "pos 0.000 5.000 -7.000 : color 0.600 1.000 0.600\n",
                                        "tqParticleLight - light   2 : ",
                                        "pos 3.000 4.000 -4.000 : color 0.600 0.600 1.000\n",
                                        "tqParticleLight - init data end\n",
                                        "tqGeomSetAreaLightType_v1::init - setting area light type to User\n",
                                        "tqGeomSetAreaLightType_v1::init - setting area light Sampling to 1 1\n"}),
              host().log().texts(tqhost::Level::Info));
    size_t none = 0, all = 0, part = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.at(x, y);
            if (p[3] == 0) continue;  // sky
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(p[k] >= 0 && p[k] <= 1) << x << " " << y;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++none;
            else if (p[0] == 1 && p[1] == 1 && p[2] == 1) ++all;
            else ++part;
        }
    EXPECT_GT(none, 100u);
    EXPECT_GT(all, 10000u);
    EXPECT_GT(part, 1000u);
}

}  // namespace
