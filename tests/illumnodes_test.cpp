// illumnodes: the debug Lambert shader's report and sums, the debug point
// light's attenuation and shadow factor, and renders through the host.
#include <cmath>
#include <cstdio>

#include "fixture.h"
#include "illumnodes/illumnodes.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/lights.h"

namespace {

using tqhost::Level;

// The attribute lets the compiler check each call's arguments against its printf-style format
// string.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer, so vsnprintf cuts any result longer than 511 characters; the
// expected log lines built with it stay well below that.
std::string format(const char* f, ...) {
    char buf[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}

// Adds the illumnodes library on top of the host fixture, plus helpers that build scripted lights,
// Lambert instances and an upward-facing sample point.
class Illum : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The library has to be loaded here, before any test creates `tqDebugIllumLambert_v1` or
        // `tqDebugLightPoint_v1` instances by name.
        host().loadLibrary(tqhost::libraryPath("illumnodes"));
    }
    // A light shader that answers its calls from `script` (2 past the end)
    // with `colour`.
    miTag light(const std::string& name, std::vector<int> script, miColor colour, int lightType = 0, int areaType = 0,
                short su = 1, short sv = 1) {
        // The builtin is declared as "light:" plus the name and returns a colour; the light record
        // built below points at an instance of it.
        tqhost::Declaration d;
        d.name = "light:" + name;
        d.result = tqhost::Type::color();
        // The lambda captures `script` and `colour` by value, so the builtin keeps its own copy
        // after `light` returns.
        auto& fn = host().addBuiltin(d, [script, colour](void* r, miState* s, void*) {
            *static_cast<miColor*>(r) = colour;
            // The state's call counter picks the script entry. For example, {1} answers 1 on the
            // first call and 2 on every later one, and an empty script answers 2 every time.
            return s->callCount < script.size() ? script[s->callCount] : 2;
        });
        // The origin (0, 4, 0) sits straight above the point `facingUp` sets, so every sample's
        // direction is 0 1 0 and its dot_nl is 1.000, as the reports expect.
        tqhost::LightDesc desc;
        desc.name = name;
        desc.light.lightType = lightType;
        desc.light.areaType = areaType;
        desc.light.samplesU = su;
        desc.light.samplesV = sv;
        desc.light.origin = {0, 4, 0};
        desc.shader = &host().create(fn, name);
        // The returned tag is what goes into the Lambert instance's `lights` array.
        return tqtest::world().lights.add(desc);
    }
    // Base (0.5, 0.25, 2) and ambient (0.5, 2, 1) are fixed, so the expected sums below start from
    // base times ambient, which is (0.25, 0.5, 2).
    tqhost::Instance& lambert(bool debug, int mode, const std::vector<miTag>& lights, miColor diffuse = {1, 1, 1, 1}) {
        auto& i = host().create("tqDebugIllumLambert_v1", "lambert");
        i.setBoolean("debug", debug);
        i.setColor("baseColor", {0.5f, 0.25f, 2, 0.5f});
        i.setColor("ambientColor", {0.5f, 2, 1, 7});
        i.setColor("diffuseColor", diffuse);
        i.setInteger("lightMode", mode);
        // The array length is set first; each element is then set by its indexed name "lights[k]".
        i.setArray("lights", static_cast<int>(lights.size()));
        for (size_t k = 0; k < lights.size(); ++k) i.setTag("lights[" + std::to_string(k) + "]", lights[k]);
        return i;
    }
    void facingUp(tqhost::SampleState& s) {
        s->point = {0, 0, 0};
        s->normal = {0, 1, 0};
    }
    std::vector<std::string> info() { return host().log().texts(Level::Info); }
};

// Checks that the parameter structs' sizes and offsets agree with the declared shader parameters;
// the `lights` parameter is checked at the offset of `i_lights`.
TEST_F(Illum, RecordLayoutsMatchTheDeclarations) {
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugIllumLambert_v1", sizeof(_tqDebugIllumLambert_v1Params),
                                      {TQ_FIELD(_tqDebugIllumLambert_v1Params, debug),
                                       TQ_FIELD(_tqDebugIllumLambert_v1Params, baseColor),
                                       TQ_FIELD(_tqDebugIllumLambert_v1Params, ambientColor),
                                       TQ_FIELD(_tqDebugIllumLambert_v1Params, diffuseColor),
                                       TQ_FIELD(_tqDebugIllumLambert_v1Params, lightMode),
                                       {"lights", offsetof(_tqDebugIllumLambert_v1Params, i_lights)}}));
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugLightPoint_v1", sizeof(_tqDebugLightPoint_v1Params),
                                      {TQ_FIELD(_tqDebugLightPoint_v1Params, debug),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, color),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, shadowEnable),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, shadowFactor),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, attenuationEnable),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, attenuationStart),
                                       TQ_FIELD(_tqDebugLightPoint_v1Params, attenuationEnd)}));
}

// Even with debug on, shadow and displacement rays make the shader read only `debug`, return
// nothing and write no log line.
TEST_F(Illum, LambertOnShadowAndDisplaceRaysReadsOnlyDebug) {
    auto& l = lambert(true, 0, {light("a", {1}, {1, 1, 1, 1})});
    host().beginRender();
    for (const tqtest::RayRow& r : tqtest::kShadowAndDisplaceRays) {
        SCOPED_TRACE(r.what);
        expectNothingOn(l, r.rayType, [this](tqhost::SampleState& s) { facingUp(s); });
        EXPECT_EQ((std::vector<std::string>{"lambert.debug"}), evaluated());
        EXPECT_TRUE(host().log().lines().empty());
    }
}

// With no lights, each channel is base × ambient plus irradiance × diffuse: red is 0.5·0.5 +
// 0.25·0.5 = 0.375, green 0.25·2 + 0.5·1 = 1, blue 2·1 + 1·2 = 4, and alpha comes out 1 whatever
// the inputs' alphas are.
TEST_F(Illum, LambertWithoutLightsIsAmbientPlusIrradiance) {
    auto& l = lambert(false, 0, {}, {0.5f, 1, 2, 9});
    tqtest::world().lights.irradiance = {0.25f, 0.5f, 1, 3};
    host().beginRender();
    tqhost::SampleState s;
    facingUp(s);
    // The trace is cleared just before the call, so `evaluated()` lists the parameter reads of
    // this one call.
    tqhost::Host::trace().clear();
    miColor out;
    EXPECT_TRUE(host().call(l, out, s.get()));
    EXPECT_TRUE(tqtest::sameColor({0.5f * 0.5f + 0.25f * 0.5f, 0.25f * 2 + 0.5f * 1, 2 * 1 + 1 * 2, 1}, out));
    // The shader reads the light count, the array offset and one array slot even when the array is
    // empty.
    EXPECT_EQ((std::vector<std::string>{"lambert.debug", "lambert.ambientColor", "lambert.diffuseColor",
                                        "lambert.lightMode", "lambert.baseColor", "lambert.n_lights", "lambert.i_lights",
                                        "lambert.lights[slot]"}),
              evaluated());
    EXPECT_TRUE(info().empty());
}

TEST_F(Illum, LambertReportsLightBySampleBySample) {
    // A point light with one sample; a user area light whose samples 0 and 1
    // are unlit, so it delivers with the counter at 3 and 4; a light that
    // gives none; types outside the tables.
    miTag point = light("point", {1}, {1, 0.5f, 0.25f, 1});
    // This is a spot light (type 2) with a user area shape and sample counts -1 and 2. Its script
    // answers 0 for the first two calls and 1 for the next two.
    miTag user = light("user", {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, 2, tqhost::areaUser, -1, 2);
    // The empty script answers 2 to every call, so this light yields no samples even though it
    // asks for 3 × 4.
    miTag none = light("none", {}, {1, 1, 1, 1}, 1, tqhost::areaRectangle, 3, 4);
    // Types 7 and 9 fall outside both name tables and are logged as "unknown".
    miTag odd = light("odd", {}, {1, 1, 1, 1}, 7, 9, 1, 1);
    // A string tag in the lights array is still examined and counted, but it gets no type lines
    // and no samples.
    miTag notLight = host().db().addString("not a light");
    const miColor diffuse{0.5f, 0.75f, 3, 1};
    auto& l = lambert(true, 0, {point, user, none, odd, notLight}, diffuse);
    host().beginRender();
    tqhost::SampleState s;
    facingUp(s);
    miColor out;
    EXPECT_TRUE(host().call(l, out, s.get()));
    const std::string pre = "tqDebugIllumLambert_v1 - ", dbg = "tqDebugIllumLambertDebug_v1 - ";
    // Each delivered sample logs three lines: its colour, its direction and its cosine.
    auto sample = [&](int l, int k, const char* colour) {
        return std::vector<std::string>{pre + format("sampling light %d - sample %d - color  %s\n", l, k, colour),
                                        pre + format("sampling light %d - sample %d - dir    0.000 1.000 0.000\n", l, k),
                                        pre + format("sampling light %d - sample %d - dot_nl 1.000\n", l, k)};
    };
    // Lines from the main shader carry `pre`; the per-light count and end lines carry the `dbg`
    // prefix.
    std::vector<std::string> expected = {pre + "begin sampling. 5 lights\n", pre + "examining light 0\n",
                                         pre + "examining light 0 - light type : 0, point\n"};
    // A point light with no area shape gets no area or sampling lines, and its one sample is
    // numbered 1.
    for (auto& line : sample(0, 1, "1.000 0.500 0.250")) expected.push_back(line);
    for (auto& line : {dbg + "sampling light 0 - 1 samples taken\n", dbg + "sampling light 0 - end\n",
                       pre + "examining light 1\n", pre + "examining light 1 - light type : 2, spot\n",
                       pre + "examining light 1 - area light type : 6, user\n",
                       pre + "examining light 1 - sampling u, v: -1, 2\n"})
        expected.push_back(line);
    // Only the user light's third and fourth samples are logged, yet its count below is 4, so the
    // unlit samples count too.
    for (int k : {3, 4})
        for (auto& line : sample(1, k, "0.500 0.500 0.500")) expected.push_back(line);
    for (auto& line : {dbg + "sampling light 1 - 4 samples taken\n", dbg + "sampling light 1 - end\n",
                       pre + "examining light 2\n", pre + "examining light 2 - light type : 1, direction\n",
                       pre + "examining light 2 - area light type : 1, rectangle\n",
                       pre + "examining light 2 - sampling u, v: 3, 4\n", dbg + "sampling light 2 - 0 samples taken\n",
                       dbg + "sampling light 2 - end\n", pre + "examining light 3\n",
                       pre + "examining light 3 - light type : 7, unknown\n",
                       pre + "examining light 3 - area light type : 9, unknown\n",
                       pre + "examining light 3 - sampling u, v: 1, 1\n", dbg + "sampling light 3 - 0 samples taken\n",
                       dbg + "sampling light 3 - end\n", pre + "examining light 4\n",
                       dbg + "sampling light 4 - 0 samples taken\n", dbg + "sampling light 4 - end\n"})
        expected.push_back(line);
    EXPECT_EQ(expected, info());
    // Per light: the sum of dot x diffuse x colour over its samples, divided
    // by the samples counted.
    float r = 0.5f * 0.5f, g = 0.25f * 2, b = 2.0f * 1;
    r += 1.0f * diffuse.r * 1.0f / 1, g += 1.0f * diffuse.g * 0.5f / 1, b += 1.0f * diffuse.b * 0.25f / 1;
    const float ur = 1.0f * diffuse.r * 0.5f, ug = 1.0f * diffuse.g * 0.5f, ub = 1.0f * diffuse.b * 0.5f;
    r += (ur + ur) / 4, g += (ug + ug) / 4, b += (ub + ub) / 4;
    EXPECT_TRUE(tqtest::sameColor({r, g, b, 1}, out));
    // Every database tag the shader pinned while walking the lights must be released by the time
    // the call returns.
    EXPECT_EQ(0, host().db().totalPins());
}

TEST_F(Illum, LambertWithoutDebugLogsNothing) {
    // Light mode 2 with debug off still writes no line at all.
    auto& l = lambert(false, 2, {light("a", {1}, {1, 1, 1, 1})});
    host().beginRender();
    tqhost::SampleState s;
    facingUp(s);
    miColor out;
    EXPECT_TRUE(host().call(l, out, s.get()));
    EXPECT_TRUE(host().log().lines().empty());
}

TEST_F(Illum, PointLightAttenuationAndShadowFactor) {
    int shadowCalls = 0;
    miColor filterGiven{1, 1, 1, 1};
    // The stub occluder counts shadow queries and scales the filter colour by the row's `filter`,
    // which it reads through the reference capture.
    scriptedScene().occluder = [&](const miVector&, const miVector&, double, miColor& f) {
        ++shadowCalls;
        f.r *= filterGiven.r, f.g *= filterGiven.g, f.b *= filterGiven.b;
    };
    const float nan = std::nanf("");
    const miColor c{0.8f, 0.6f, 0.4f, 0.5f};
    // Each row's `scale` multiplies the light colour's red, green and blue while alpha stays
    // `c.a`. Attenuation is 1 − (length − start)/(end − start); for example, (5 − 2)/8 gives
    // 0.625. The shadow result is filter·(1 − factor) + factor; for example, 0.5·0.75 + 0.25 gives
    // 0.625.
    struct Row {
        const char* what;
        int rayType;
        double length;
        bool attenuation;
        float start, end;
        bool shadows;
        float factor, filter;
        miBoolean lit;
        float scale;  // of red, green and blue
        int calls;
    } rows[] = {
        {"eye ray", rayTypeEye, 5, true, 2, 10, true, 0.25f, 0, miTRUE, 1, 0},
        {"fall-off at 5", rayTypeLight, 5, true, 2, 10, false, 0, 0, miTRUE, 0.625f, 0},
        {"at the end", rayTypeLight, 10, true, 2, 10, true, 0, 0, miFALSE, 1, 0},
        {"beyond the end", rayTypeLight, 12, true, 2, 10, false, 0, 0, miFALSE, 1, 0},
        {"at the start", rayTypeLight, 2, true, 2, 10, false, 0, 0, miTRUE, 1, 0},
        {"start = end, below", rayTypeLight, 4.99, true, 5, 5, false, 0, 0, miTRUE, 1, 0},
        {"start = end", rayTypeLight, 5, true, 5, 5, false, 0, 0, miFALSE, 1, 0},
        {"no attenuation", rayTypeLight, 50, false, 2, 10, false, 0, 0, miTRUE, 1, 0},
        {"half filter", rayTypeLight, 1, false, 0, 0, true, 0.25f, 0.5f, miTRUE, 0.625f, 1},
        {"opaque, factor 0", rayTypeLight, 1, false, 0, 0, true, 0, 0, miFALSE, 0, 1},
        {"opaque, factor 0.3", rayTypeLight, 1, false, 0, 0, true, 0.3f, 0, miTRUE, 0.3f, 1},
        {"factor 1", rayTypeLight, 1, false, 0, 0, true, 1, 0, miTRUE, 1, 0},
        {"factor 2", rayTypeLight, 1, false, 0, 0, true, 2, 0, miTRUE, 1, 0},
        {"factor NaN", rayTypeLight, 1, false, 0, 0, true, nan, 0, miTRUE, 1, 0},
        {"shadows off", rayTypeLight, 1, false, 0, 0, false, 0, 0, miTRUE, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto& p = host().create("tqDebugLightPoint_v1", std::string("light ") + r.what);
        p.setBoolean("debug", true);
        p.setColor("color", c);
        p.setBoolean("shadowEnable", r.shadows);
        p.setScalar("shadowFactor", r.factor);
        p.setBoolean("attenuationEnable", r.attenuation);
        p.setScalar("attenuationStart", r.start);
        p.setScalar("attenuationEnd", r.end);
        host().beginRender();
        host().log().clear();
        tqhost::SampleState s;
        // Shadow mode is on for every row, so whether the occluder runs depends only on the row's
        // settings.
        s.options.shadowMode = 1;
        s->rayType = r.rayType;
        s->rayLength = r.length;
        // The point's z of 0.0625 appears as 0.062 in the three-decimal log line checked below.
        s->point = {1, -2.5f, 0.0625f};
        shadowCalls = 0;
        filterGiven = {r.filter, r.filter, r.filter, 1};
        miColor out;
        EXPECT_EQ(r.lit, host().call(p, out, s.get()));
        const float k = r.scale;
        miColor expected{c.r * k, c.g * k, c.b * k, c.a};
        // The float product `c.r * k` may differ in its last bit from 0.625·c.r computed in double
        // and then rounded, so this row is compared with the rounded value.
        if (r.factor == 0.25f && r.filter == 0.5f)  // (0.5 x 0.75 + 0.25) in double
            expected = {static_cast<float>(0.625 * c.r), static_cast<float>(0.625 * c.g),
                        static_cast<float>(0.625 * c.b), c.a};
        EXPECT_TRUE(tqtest::sameColor(expected, out));
        EXPECT_EQ(r.calls, shadowCalls);
        // Every call, lit or not and eye ray or not, logs exactly one sampling line.
        EXPECT_EQ((std::vector<std::string>{"tqDebugLightPoint_v1 - sampling light - point 1.000 -2.500 0.062\n"}),
                  info());
        // Each row begins its own render, so each must also end it.
        host().endRender();
    }
}

// A floor seen from above and a ball, lit by the debug point light through
// the debug Lambert shader.
std::string litScene(const std::string& light, const std::string& lambertParams, const std::string& lights,
                     const std::string& camera) {
    // The camera JSON and the three parameter objects are spliced verbatim between raw strings.
    // The floor is the plane y = 0, and the ball of radius 0.5 rests at x = 2.
    return R"({
  "mode": "scene",
  "libraries": ["utilnodes", "illumnodes"],
  "instances": [
    {"name": "bulb", "shader": "tqDebugLightPoint_v1", "params": )" + light + R"(},
    {"name": "lambert", "shader": "tqDebugIllumLambert_v1", "params": )" + lambertParams + R"(}
  ],
  "lights": )" + lights + R"(,
  "camera": )" + camera + R"(,
  "objects": [
    {"type": "plane", "name": "floor", "material": "lambert", "point": [0, 0, 0], "normal": [0, 1, 0]},
    {"type": "sphere", "name": "ball", "material": "lambert", "center": [2, 1, 0], "radius": 0.5}
  ],
  "output": "lit.exr"
})";
}

// At a height of 10 with a 90° field of view, the 21 columns span the floor from x = −10 to 10,
// and pixel (10, 10) looks straight down at the origin.
const char* kAbove = R"({"resolution": [21, 21], "fov": 90,
             "transform": {"position": [0, 10, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]}})";
// One pixel with a narrow view sees only the floor around the origin.
const char* kOnePixel = R"({"resolution": [1, 1], "fov": 10,
             "transform": {"position": [0, 10, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]}})";

TEST_F(Illum, FloorAndBallRenderLambertTimesFallOffTimesShadow) {
    // There is no ambient or base term, so a pixel equals cosine × fall-off × shadow: at the
    // centre that is 1 × (1 − (4 − 2)/8) = 0.75.
    tqhost::Image image = tqtest::renderScene(litScene(
        R"({"color": [1, 1, 1], "shadowEnable": true, "shadowFactor": 0.25, "attenuationEnable": true,
            "attenuationStart": 2, "attenuationEnd": 10})",
        R"({"baseColor": [0, 0, 0], "ambientColor": [0, 0, 0], "diffuseColor": [1, 1, 1], "lights": [{"tag": "bulb"}]})",
        R"([{"name": "bulb", "position": [0, 4, 0], "shader": "bulb"}])", kAbove));
    // Under the light: distance 4, fall-off 1 - 2/8, cosine 1.
    EXPECT_TRUE(tqtest::sameColor({0.75f, 0.75f, 0.75f, 1}, {image.at(10, 10)[0], image.at(10, 10)[1],
                                                            image.at(10, 10)[2], image.at(10, 10)[3]}));
    // At x = +-2.86 the ball hides the light on the +x side only: a quarter.
    for (int x : {7, 13}) {
        // Column 13's centre lies at 10·(27/21 − 1) ≈ 2.857 and column 7's at −2.857, both at
        // distance d = √(fx² + 16) from the light, with cosine 4/d.
        const double fx = 10 * (2 * (x + 0.5) / 21 - 1), d = std::sqrt(fx * fx + 16);
        const double lit = (4 / d) * (1 - (d - 2) / 8) * (x == 13 ? 0.25 : 1);
        EXPECT_NEAR(lit, image.at(x, 10)[0], 1e-6) << x;
    }
    // The two columns are mirror images, so the ratio leaves only the shadow factor of 0.25.
    EXPECT_NEAR(0.25, image.at(13, 10)[0] / image.at(7, 10)[0], 1e-6);
}

// With a 2 × 2 area on 2-unit edges, the cells sit ±0.5 from the centre, giving d = √(0.25 + 16 +
// 0.25) = √16.5. Each direction is (±0.5, 4, ±0.5)/d ≈ ±0.123, 0.985, and the pixel averages four
// equal cosines, 4/d.
TEST_F(Illum, RectangleAreaLightLogsFourSamplesAndAveragesThem) {
    tqhost::Image image = tqtest::renderScene(litScene(
        R"({"debug": true, "color": [1, 1, 1]})",
        R"({"debug": true, "baseColor": [0, 0, 0], "ambientColor": [0, 0, 0], "diffuseColor": [1, 1, 1],
            "lights": [{"tag": "panel"}]})",
        R"([{"name": "panel", "position": [0, 4, 0], "shader": "bulb",
             "area": {"shape": "rectangle", "edgeU": [2, 0, 0], "edgeV": [0, 0, 2], "samples": [2, 2]}}])",
        kOnePixel));
    const std::string pre = "tqDebugIllumLambert_v1 - ", dbg = "tqDebugIllumLambertDebug_v1 - ";
    std::vector<std::string> expected = {pre + "begin sampling. 1 lights\n", pre + "examining light 0\n",
                                         pre + "examining light 0 - light type : 0, point\n",
                                         pre + "examining light 0 - area light type : 1, rectangle\n",
                                         pre + "examining light 0 - sampling u, v: 2, 2\n"};
    // Cells at (-0.5, -0.5), (0.5, -0.5), (-0.5, 0.5), (0.5, 0.5) around the
    // centre, 4 above the floor point at the origin.
    const double d = std::sqrt(16.5);
    const char* dirs[] = {"-0.123 0.985 -0.123", "0.123 0.985 -0.123", "-0.123 0.985 0.123", "0.123 0.985 0.123"};
    for (int k = 0; k < 4; ++k) {
        // The point light logs its own line, with the floor point at the origin, before the
        // Lambert shader logs each of the samples numbered 1 to 4.
        expected.push_back("tqDebugLightPoint_v1 - sampling light - point 0.000 0.000 0.000\n");
        expected.push_back(pre + format("sampling light 0 - sample %d - color  1.000 1.000 1.000\n", k + 1));
        expected.push_back(pre + format("sampling light 0 - sample %d - dir    %s\n", k + 1, dirs[k]));
        expected.push_back(pre + format("sampling light 0 - sample %d - dot_nl %.3f\n", k + 1, 4 / d));
    }
    expected.push_back(dbg + "sampling light 0 - 4 samples taken\n");
    expected.push_back(dbg + "sampling light 0 - end\n");
    EXPECT_EQ(expected, info());
    EXPECT_NEAR(4 / d, image.at(0, 0)[0], 1e-6);
}

// Light "a" is a point light and "b" is a spot light. Mode 0 and mode 1 examine the given list in
// its order, while mode 2 examines the scene's lights left out of the list, so an empty list gives
// both and a full list gives none.
TEST_F(Illum, LightModesKeepTheLightsTheLogShows) {
    const std::string lights = R"([{"name": "a", "position": [0, 4, 0], "shader": "bulb"},
       {"name": "b", "type": "spot", "position": [0, 4, 0], "direction": [0, -1, 0], "shader": "bulb"}])";
    struct Row {
        int mode;
        std::string given;
        std::vector<std::string> types;  // of the lights examined, in order
    } rows[] = {
        {0, R"([{"tag": "a"}])", {"0, point"}},
        {1, R"([{"tag": "b"}])", {"2, spot"}},
        {1, R"([{"tag": "b"}, {"tag": "a"}])", {"2, spot", "0, point"}},
        {2, R"([{"tag": "a"}])", {"2, spot"}},
        {2, "[]", {"0, point", "2, spot"}},
        {2, R"([{"tag": "a"}, {"tag": "b"}])", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + r.given);
        // Resetting between rows keeps one row's log lines and instances out of the next.
        host().reset();
        tqtest::renderScene(litScene(R"({"color": [1, 1, 1]})",
                                     R"({"debug": true, "lightMode": )" + std::to_string(r.mode) +
                                         R"(, "lights": )" + r.given + "}",
                                     lights, kOnePixel));
        std::vector<std::string> seen;
        const std::string head = "tqDebugIllumLambert_v1 - examining light ";
        for (const std::string& line : info())
            if (line.rfind(head, 0) == 0 && line.find("light type : ") != std::string::npos)
                seen.push_back(line.substr(line.find(" : ") + 3, line.size() - line.find(" : ") - 4));
        EXPECT_EQ(r.types, seen);
        // The count in the first line must equal the number of lights whose type lines were
        // logged.
        EXPECT_EQ(format("tqDebugIllumLambert_v1 - begin sampling. %d lights\n", static_cast<int>(r.types.size())),
                  info().at(0));
    }
}

}  // namespace

namespace {

// The example: the red ball's shadow from the key light falls on the floor
// right of and below it, at pixel (172, 136); the floor next to the camera
// has no shadow. (Shadows do not only darken: a light behind a surface gives
// a negative cosine, which only a shadow removes.)
TEST_F(Illum, LightsExampleShowsTheBallsShadow) {
    // The example is rendered twice, with shadows and then with shadow mode switched off; only the
    // shadowed run is checked for an empty log.
    std::string text = tqtest::readFile(tqtest::sourceDir() + "/examples/lights.json");
    host().setTracing(false);
    tqhost::Image shadowed = tqtest::renderScene(text, 4);
    EXPECT_TRUE(host().log().lines().empty());
    host().reset();
    // After the reset, `SetUp` runs again to load the library before the second render.
    SetUp();
    // The option is inserted right after the first '{', so it lands in the top-level object.
    text.insert(text.find('{') + 1, R"("options": {"shadowMode": false},)");
    host().setTracing(false);
    tqhost::Image open = tqtest::renderScene(text, 4);
    ASSERT_EQ(320, shadowed.width);
    // In each colour channel the shadowed pixel must be at least 10% darker than the unshadowed
    // one.
    for (int k = 0; k < 3; ++k) EXPECT_LT(shadowed.at(172, 136)[k], 0.9f * open.at(172, 136)[k]) << k;
    // Row 195 must match exactly in all four channels across the whole width.
    for (int x = 0; x < 320; ++x)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(open.at(x, 195)[k], shadowed.at(x, 195)[k]) << x;
}

}  // namespace
