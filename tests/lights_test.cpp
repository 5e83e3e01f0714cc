// Host lights: the sampling protocol, area positions, shadows, light lists,
// irradiance, the scene-edit ledger, and lights whose shaders sample them.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "sceneFiles.h"
#include "testFiles.h"
#include "core/lights.h"
#include "core/sceneedit.h"
#include "render/render.h"
#include "render/scene.h"

namespace {

using tqhost::LightDesc;

// Fixture for host lights: `scripted` makes a builtin colour shader that copies the state of every
// call into `seen`, and `light` adds a light that uses it to the world's lights, with one sample
// in u and one in v.
class Lights : public tqtest::HostTest {
protected:
    // A light shader that answers call k with script[k] (2 past the end) and
    // keeps the light state of every call.
    tqhost::Instance& scripted(const std::string& name, std::vector<int> script, miColor colour = {1, 0.5f, 0.25f, 1}) {
        tqhost::Declaration d;
        // The 'light:' prefix is part of the declaration's name, which is why the warnings below
        // show the shader as '(light:dark)'.
        d.name = "light:" + name;
        d.result = tqhost::Type::color();
        auto& fn = host().addBuiltin(d, [this, script, colour](void* r, miState* s, void*) {
            seen.push_back(*s);
            *static_cast<miColor*>(r) = colour;
            // The entry is chosen by the state's callCount, which the host sets, not by a count
            // kept here; with script {1, 0, 0, 1, 2}, call 0 gives 1, call 4 gives 2, and any call
            // past the end gives 2.
            size_t k = s->callCount;
            return k < script.size() ? script[k] : 2;
        });
        return host().create(fn, name);
    }
    // areaType 0 is the plain point light that PointLightStateAndSample checks; the default origin
    // lies 4 above the point that `point` sets.
    miTag light(const std::string& name, tqhost::Instance& shader, int areaType = 0, miVector origin = {0, 4, 0}) {
        LightDesc d;
        d.name = name;
        d.light.origin = origin;
        d.light.areaType = areaType;
        d.light.samplesU = d.light.samplesV = 1;
        d.shader = &shader;
        return tqtest::world().lights.add(d);
    }
    // A state of a point at the origin facing +y.
    void point(tqhost::SampleState& s) {
        s->point = {0, 0, 0};
        s->normal = {0, 1, 0};
        // An eye ray type, so a test can check that the light shader's own state becomes a light
        // ray while the caller's stays an eye ray.
        s->rayType = rayTypeEye;
    }
    // Whole states copied by value, one per shader call, in call order; a test clears it where it
    // wants to look only at later calls.
    std::vector<miState> seen;
};

TEST_F(Lights, ReturnsTwoOneAndZeroDecideWhatIsCountedAndDelivered) {
    miTag l = light("user", scripted("user", {1, 0, 0, 1, 2}), tqhost::areaUser);
    host().beginRender();
    tqhost::SampleState s;
    point(s);
    miColor c{};
    miVector dir{};
    miScalar dot = -9;
    miInteger count = 0;
    // Traced for script {1, 0, 0, 1, 2}: 1 is counted and delivered (count 1), the two 0s are
    // counted but not delivered (counts 2 and 3), the next 1 is delivered at count 4, and 2 ends
    // the samples without being counted, which stops the loop.
    std::vector<int> countsAfterDelivery;
    while (mi_sample_light(&c, &dir, &dot, s.get(), l, &count)) countsAfterDelivery.push_back(count);
    EXPECT_EQ((std::vector<int>{1, 4}), countsAfterDelivery);
    EXPECT_EQ(4, count);  // the 2 is not counted
    ASSERT_EQ(5u, seen.size());
    // callCount runs from 0 to 4 in the order of the calls.
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(k, seen[k].callCount);
    // A light that has no more samples stays so.
    seen.clear();
    // After a 2, sampling again gives false and leaves the count at 4.
    EXPECT_FALSE(mi_sample_light(&c, &dir, &dot, s.get(), l, &count));
    EXPECT_EQ(4, count);
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Warning)) << "a light that ends its samples";
}

TEST_F(Lights, UserLightsStopAfter65535Calls) {
    miTag l = light("dark", scripted("dark", std::vector<int>(70000, 0)), tqhost::areaUser);
    host().beginRender();
    tqhost::SampleState s;
    point(s);
    miColor c{};
    miInteger count = 0;
    // Every call returns 0, which is counted but neither delivered nor final, so only the host's
    // limit stops it: 65535 calls, the last with callCount 65534 because counting starts at 0; dir
    // and dot may be null.
    EXPECT_FALSE(mi_sample_light(&c, nullptr, nullptr, s.get(), l, &count));
    EXPECT_EQ(65535, count);
    EXPECT_EQ(65535u, seen.size());
    EXPECT_EQ(65534, seen.back().callCount);
    // Said at the first point that reaches the limit, not at the next.
    const std::vector<std::string> said{
        "light 'dark' (a user area light): its shader 'dark' (light:dark) was called 65535 times for one point "
        "without returning 2, the most a light's samples take: a user area light's shader ends its own samples by "
        "returning 2, as the particle light (tqParticleLight_v1) does"};
    EXPECT_EQ(said, host().log().texts(tqhost::Level::Warning));
    // Sampling again from zero stops at 65535 once more, yet the warning list keeps its single
    // line.
    count = 0;
    EXPECT_FALSE(mi_sample_light(&c, nullptr, nullptr, s.get(), l, &count));
    EXPECT_EQ(65535, count);
    EXPECT_EQ(said, host().log().texts(tqhost::Level::Warning));
}

// A user area light whose shader (a point light) never returns 2: the render
// ends, each point cut at the limit, and says so once, from two tiles on
// their own threads (a ball in the first pixel, one in the last).
TEST_F(Lights, AUserAreaLightWhoseShaderNeverEndsItsSamplesIsWarnedOfOnceConcurrency) {
    tqtest::TempDir dir("userlight");
    // At 17 pixels across a 90-degree view, depth 5 spans x from -5 to 5, so pixel 0's centre lies
    // near -5 + 10 × 0.5/17 ≈ -4.706: each 0.1-radius ball covers only the first or the last
    // pixel.
    const std::string file = dir.write("user.json", R"({"mode": "scene", "libraries": ["illumnodes"],
  "instances": [
    {"name": "lit", "shader": "tqDebugIllumLambert_v1",
     "params": {"diffuseColor": [1, 1, 1], "lights": [{"tag": "L"}]}},
    {"name": "lamp", "shader": "tqDebugLightPoint_v1", "params": {"color": [0.5, 0.5, 0.5, 1]}}],
  "lights": [{"name": "L", "position": [0, 0, -3], "shader": "lamp", "area": {"shape": "user"}}],
  "camera": {"resolution": [17, 1], "fov": 90},
  "objects": [{"type": "sphere", "name": "left", "material": "lit", "center": [-4.70588, 0, -5], "radius": 0.1},
              {"type": "sphere", "name": "right", "material": "lit", "center": [4.70588, 0, -5], "radius": 0.1}],
  "output": "x.exr"})").string();
    host().setTracing(false);  // a million calls
    // Four threads, so the limit may be reached on two threads at once and the warning must still
    // appear once.
    tqhost::Image image = tqhost::renderFile(host(), file, 4);
    EXPECT_EQ((std::vector<std::string>{"light 'L' (a user area light): its shader 'lamp' (tqDebugLightPoint_v1) was "
                                        "called 65535 times for one point without returning 2, the most a light's "
                                        "samples take: a user area light's shader ends its own samples by returning "
                                        "2, as the particle light (tqParticleLight_v1) does"}),
              host().log().texts(tqhost::Level::Warning));
    // The cut at the limit is a warning only, with no host error; afterwards only the two pixels
    // holding a ball must come out above 0.1.
    EXPECT_TRUE(host().log().texts(tqhost::Level::Host).empty());
    // The balls face the light: lit by the average of its samples.
    for (int x = 0; x < 17; ++x) EXPECT_EQ(x == 0 || x == 16, image.at(x, 0)[0] > 0.1f) << x;
}

TEST_F(Lights, PointLightStateAndSample) {
    tqhost::Instance& shader = scripted("lamp", {1});
    miTag l = light("lamp", shader, 0, {3, 4, 0});
    host().beginRender();
    tqhost::SampleState s;
    point(s);
    s->instanceTag = 77;
    miColor c{};
    miVector dir{};
    miScalar dot = 0;
    miInteger count = 0;
    // Light at (3, 4, 0) and point at the origin: the offset has length 5, so the direction to the
    // light is (0.6, 0.8, 0) and its dot with the +y normal is 0.8.
    ASSERT_TRUE(mi_sample_light(&c, &dir, &dot, s.get(), l, &count));
    EXPECT_TRUE(tqtest::sameColor({1, 0.5f, 0.25f, 1}, c));
    EXPECT_TRUE(tqtest::sameVector({0.6f, 0.8f, 0}, dir));  // the reverse of the ray, zero as +0
    EXPECT_EQ(0.8f, dot);
    ASSERT_EQ(1u, seen.size());
    // The light shader's state: its ray starts at the light and points back at the point over
    // length 5, with the same dotND; it names the shader instance, takes the caller's state as
    // parent and copies its instanceTag.
    const miState& ls = seen[0];
    EXPECT_EQ(rayTypeLight, ls.rayType);
    EXPECT_TRUE(tqtest::sameVector({3, 4, 0}, ls.rayOrigin));
    EXPECT_TRUE(tqtest::sameVector({-0.6f, -0.8f, 0}, ls.rayDirection));
    EXPECT_EQ(5.0, ls.rayLength);
    EXPECT_EQ(0.8f, ls.dotND);
    EXPECT_EQ(&shader, ls.shader);
    EXPECT_EQ(s.get(), ls.parent);
    EXPECT_EQ(77u, ls.instanceTag);
    EXPECT_EQ(rayTypeEye, s->rayType);  // the caller's state is untouched
    EXPECT_EQ(1, count);
    // The script is past its end, so the shader returns 2 and nothing more is delivered.
    EXPECT_FALSE(mi_sample_light(&c, &dir, &dot, s.get(), l, &count));
    tqhost::LightRecords records;
    // A light's records can be looked up by its tag and hold the shader instance given in its
    // description.
    ASSERT_TRUE(tqtest::world().lights.find(l, records));
    EXPECT_EQ(records.shader, &shader);
    // Tags that are not light instances give nothing.
    miInteger zero = 0;
    // Tag 0 and a string record are both refused without changing the count.
    EXPECT_FALSE(mi_sample_light(&c, &dir, &dot, s.get(), 0, &zero));
    EXPECT_FALSE(mi_sample_light(&c, &dir, &dot, s.get(), host().db().addString("x"), &zero));
    EXPECT_EQ(0, zero);
}

TEST_F(Lights, AreaPositionsAreTheCentresOfTheirCells) {
    LightDesc d;
    d.name = "panel";
    d.light.areaType = tqhost::areaRectangle;
    d.light.origin = {0, 4, 0};
    d.light.areaEdgeU = {2, 0, 0};
    d.light.areaEdgeV = {0, 0, 4};
    d.light.samplesU = 2;
    d.light.samplesV = 2;
    // Ten answers of 1, more than the four cells: samplesU × samplesV sets how many samples are
    // delivered, not the script.
    d.shader = &scripted("panel", std::vector<int>(10, 1));
    d.localToGlobal[12] = 10;  // the instance moves it along x
    miTag l = tqtest::world().lights.add(d);
    host().beginRender();
    tqhost::SampleState s;
    point(s);
    s->point = {10, 0, 0};
    miColor c{};
    miInteger count = 0;
    int delivered = 0;
    while (mi_sample_light(&c, nullptr, nullptr, s.get(), l, &count)) ++delivered;
    EXPECT_EQ(4, delivered);
    // The rectangle is centred on its origin: edge U (2, 0, 0) split in two gives x offsets -0.5
    // and 0.5, and edge V (0, 0, 4) split in two gives z offsets -1 and 1; u changes fastest, and
    // entry 12 of the matrix adds 10 to x.
    const miVector expected[] = {{9.5f, 4, -1}, {10.5f, 4, -1}, {9.5f, 4, 1}, {10.5f, 4, 1}};
    ASSERT_EQ(4u, seen.size());
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(tqtest::sameVector(expected[k], seen[k].rayOrigin)) << k;
}

TEST_F(Lights, ShadowFiltersMultiplyTransmittances) {
    tqhost::Scene scene;
    auto& mat = constantColor("mat", {1, 1, 1, 1});
    auto add = [&](const char* name, miVector c, miColor t) {
        tqhost::SceneObject o;
        o.name = name;
        o.centre = c;
        o.radius = 0.5f;
        o.material = &mat;
        o.shadowTransmittance = t;
        scene.objects.push_back(o);
    };
    // Spheres of radius 0.5 on the y axis below a light at y 5: glassA spans y 0.5 to 1.5, glassB
    // spans 2 to 3, and 'behind' lies past the light.
    add("glassA", {0, 1, 0}, {0.5f, 0.25f, 1, 1});
    add("glassB", {0, 2.5f, 0}, {0.5f, 0.5f, 0.5f, 1});
    add("behind", {0, 6, 0}, {0, 0, 0, 1});  // beyond the light
    scene.install(host());
    struct Row {
        miUchar shadowMode;
        miVector point;
        miColor filter;
        miBoolean lit;
    } rows[] = {
        {0, {0, 0, 0}, {1, 1, 1, 1}, miTRUE},                // shadows off: untouched
        {1, {0, 0, 0}, {0.25f, 0.125f, 0.5f, 1}, miTRUE},    // through both glasses
        {1, {0, 2, 0}, {0.5f, 0.5f, 0.5f, 1}, miTRUE},       // from the bottom of glassB: glassB only
        {1, {3, 0, 0}, {1, 1, 1, 1}, miTRUE},                // clear
    };
    for (const Row& r : rows) {
        tqhost::SampleState s;
        s.options.shadowMode = r.shadowMode;
        s->point = r.point;
        // The shadow ray runs from the light at (0, 5, 0) towards the point: its direction is the
        // negated unit offset from point to light, and its length is the distance, 5 from the
        // origin.
        double dx = 0 - r.point.x, dy = 5 - r.point.y;
        double len = std::sqrt(dx * dx + dy * dy);
        s->rayDirection = {static_cast<float>(-dx / len), static_cast<float>(-dy / len), 0};
        s->rayLength = len;
        // The filter starts white and each object crossed multiplies it by its transmittance: with
        // both glasses, 0.5 × 0.5 = 0.25, 0.25 × 0.5 = 0.125 and 1 × 0.5 = 0.5.
        miColor f{1, 1, 1, 1};
        EXPECT_EQ(r.lit, mi_trace_shadow(&f, s.get()));
        EXPECT_TRUE(tqtest::sameColor(r.filter, f)) << r.point.x << " " << r.point.y;
    }
    // An opaque object blackens the filter and the answer is false.
    scene.objects[0].shadowTransmittance = {0, 0, 0, 1};
    tqhost::SampleState s;
    s.options.shadowMode = 1;
    s->rayDirection = {0, -1, 0};
    s->rayLength = 5;
    miColor f{1, 1, 1, 1};
    EXPECT_FALSE(mi_trace_shadow(&f, s.get()));
    // Alpha stays 1; only the colour channels are multiplied to zero.
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 1}, f));
}

TEST_F(Lights, ListsIntersectAndSubtractInOrder) {
    auto& shader = scripted("s", {1});
    miTag a = light("a", shader), b = light("b", shader), c = light("c", shader);
    miTag stranger = host().db().addString("not a scene light");
    struct Row {
        bool inclusive;
        std::vector<miTag> given, expected;
    } rows[] = {
        {true, {c, stranger, a}, {c, a}},
        {true, {}, {}},
        {false, {c, stranger}, {a, b}},
        {false, {}, {a, b, c}},
        {false, {a, b, c}, {}},
    };
    for (const Row& r : rows) {
        std::vector<miTag> given = r.given;
        miInteger n = static_cast<miInteger>(given.size());
        // The host hands back its result by repointing `list`, which is why a result of a
        // different length can be read while `given` stays as it was.
        miTag* list = given.data();
        // Inclusive keeps the given tags that are scene lights, in the given order; exclusive
        // gives the scene lights that were not given, in the order they were added; both ignore a
        // tag that is not a scene light.
        EXPECT_TRUE(r.inclusive ? mi_inclusive_lightlist(&n, &list, nullptr) : mi_exclusive_lightlist(&n, &list, nullptr));
        EXPECT_EQ(r.expected, std::vector<miTag>(list, list + n));
        EXPECT_EQ(r.given, given);  // the caller's array is left alone
    }
    // The handed-back list may be handed in again.
    std::vector<miTag> given{b};
    miInteger n = 1;
    miTag* list = given.data();
    // Exclusive of {b} gives {a, c}; passing that straight to the inclusive call keeps both, since
    // both are scene lights.
    mi_exclusive_lightlist(&n, &list, nullptr);
    mi_inclusive_lightlist(&n, &list, nullptr);
    EXPECT_EQ((std::vector<miTag>{a, c}), std::vector<miTag>(list, list + n));
    miColor irr{9, 9, 9, 9};
    // Irradiance is zero until the world's lights hold a value, and that value afterwards; both
    // calls return true.
    EXPECT_TRUE(mi_compute_irradiance(&irr, nullptr));
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, irr));
    tqtest::world().lights.irradiance = {0.25f, 0.5f, 1, 1};
    EXPECT_TRUE(mi_compute_irradiance(&irr, nullptr));
    EXPECT_TRUE(tqtest::sameColor({0.25f, 0.5f, 1, 1}, irr));
}

TEST_F(Lights, SceneEditLedgerReportsOpenTwiceAndOutOfOrder) {
    miTag a = host().db().addString("a"), b = host().db().addString("b");
    tqhost::SceneEdits& edits = tqtest::world().edits;
    // mi_scene_edit returns the record the database holds for the tag; edits closed innermost
    // first raise no error.
    EXPECT_EQ(host().db().peek(a), mi_scene_edit(a));
    mi_scene_edit(b);
    mi_scene_edit_end(b);
    mi_scene_edit_end(a);
    EXPECT_TRUE(edits.errors().empty());

    // a is opened before b, so closing a while b is open breaks the nesting, and closing a again
    // finds nothing open for it.
    mi_scene_edit(a);
    mi_scene_edit(b);
    mi_scene_edit_end(a);  // out of order
    mi_scene_edit_end(a);  // twice
    edits.checkClosed();  // b left open
    // An unknown tag and an edit during shading both give null and add an error line.
    EXPECT_EQ(nullptr, mi_scene_edit(999));
    edits.setShading(true);
    EXPECT_EQ(nullptr, mi_scene_edit(a));
    edits.setShading(false);
    const std::string ta = std::to_string(a), tb = std::to_string(b);
    // The errors keep the order they were raised in and are also logged as host errors; the log is
    // cleared afterwards because these are the errors expected.
    EXPECT_EQ((std::vector<std::string>{"scene edit of tag " + ta + " closed out of order: tag " + tb + " was opened after it",
                                        "scene edit of tag " + ta + " closed twice or never opened",
                                        "scene edit of tag " + tb + " left open",
                                        "scene edit of tag 999: no such record",
                                        "scene edit of tag " + ta + " while tiles are shaded"}),
              edits.errors());
    EXPECT_EQ(edits.errors(), host().log().texts(tqhost::Level::Host));
    host().log().clear();
}

}  // namespace

namespace {

TEST_F(Lights, BadLightFieldsAreNamed) {
    struct Row {
        std::string lights, geometry, field;
    } rows[] = {
        {R"([{"name": "l", "position": [0, 1, 0]}])", "[]", "lights[0].shader: missing: name the light's shader instance"},
        {R"([{"name": "l", "type": "laser", "position": [0, 1, 0], "shader": "c"}])", "[]",
         "lights[0].type: unknown light type 'laser'"},
        {R"([{"name": "l", "position": [0, 1], "shader": "c"}])", "[]", "lights[0].position: expected [x, y, z]"},
        {R"([{"name": "l", "position": [0, 1, 0], "shader": "nothing"}])", "[]", "lights[0].shader: no instance named"},
        {R"([{"name": "l", "position": [0, 1, 0], "shader": "v"}])", "[]", "lights[0].shader: instance 'v' (tqStatePoint_v1) gives a vector: a light's shader must give a colour"},
        {R"([{"name": "l", "position": [0, 1, 0], "shader": "c", "area": {"shape": "rectangle", "edgeU": [1, 0, 0], "edgeV": [0, 0, 1], "samples": [0, 2]}}])",
         "[]", "lights[0].area.samples: expected [u, v], each from 1 to 32767"},
        {R"([{"name": "l", "position": [0, 1, 0], "shader": "c", "area": {"shape": "object", "object": "moon"}}])", "[]",
         "lights[0].area.object: no object named 'moon'"},
        {R"([{"name": "l", "position": [0, 1, 0], "shader": "c", "area": {"shape": "blob"}}])", "[]",
         "lights[0].area.shape: unknown area shape 'blob'"},
        {"[]", R"(["ghost"])", "geometry[0]: no instance named 'ghost'"},
    };
    // The process id in the name keeps parallel test processes apart; the file is rewritten for
    // every row and removed at the end.
    const std::string file = std::filesystem::temp_directory_path() / ("tq_badlights_" + std::to_string(::getpid()) + ".json");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        host().reset();
        // The fixture's set-up is run again after the reset, so each row starts from the host as
        // the fixture prepares it.
        HostTest::SetUp();
        // Instance 'c' is a colour light shader and 'v' gives a vector, so a row can name a good
        // shader, a missing one or one with the wrong result type.
        std::ofstream(file) << R"({"mode": "scene", "libraries": ["utilnodes"],
  "instances": [{"name": "c", "shader": "tqhostLight"}, {"name": "v", "shader": "tqStatePoint_v1"}],
  "lights": )" + r.lights + R"(, "geometry": )" + r.geometry + R"(,
  "camera": {"resolution": [4, 4]},
  "objects": [{"type": "sphere", "name": "ball", "material": "c", "center": [0, 0, -5], "radius": 1}],
  "output": "x.png"})";
        try {
            tqhost::loadScene(host(), file);
            ADD_FAILURE() << "no error";
        } catch (const tqhost::SceneError& e) {
            // The message must contain the file's path, ': ' and the field's description; text
            // around them is allowed.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(file + ": " + r.field)) << e.what();
        }
    }
    std::filesystem::remove(file);
}

// Two lights, Lambert and host materials that name them, and a ball and a
// floor under them. Edits make the light shaders sample lights.
const char kTwoLights[] = R"({"mode": "scene", "libraries": ["utilnodes", "illumnodes"],
  "instances": [
    {"name": "lamp", "shader": "tqhostLight", "params": {"color": [1, 0.9, 0.8], "shadows": true}},
    {"name": "litKey", "shader": "tqhostLights", "params": {"lights": [{"tag": "key"}]}},
    {"name": "litFill", "shader": "tqhostLights", "params": {"lights": [{"tag": "fill"}]}},
    {"name": "tint", "shader": "tqMultColor_v2", "params": {"input1": {"connect": "litKey"}, "input1UseAlpha": true,
                                                             "input2": [1, 1, 1, 1], "input2UseAlpha": true}},
    {"name": "mode", "shader": "tqStateLabel_v1"},
    {"name": "lambert", "shader": "tqDebugIllumLambert_v1",
     "params": {"baseColor": [0.8, 0.5, 0.3], "ambientColor": [0.2, 0.2, 0.2], "diffuseColor": [0.7, 0.7, 0.7],
                "lightMode": 0, "lights": [{"tag": "key"}]}},
    {"name": "matte", "shader": "tqDebugIllumLambert_v1",
     "params": {"baseColor": [0.5, 0.5, 0.5], "ambientColor": [0.1, 0.1, 0.1], "diffuseColor": [0.6, 0.6, 0.6],
                "lights": [{"tag": "key"}, {"tag": "fill"}]}}],
  "lights": [{"name": "key", "type": "point", "position": [-2, 4, 0], "shader": "lamp"},
             {"name": "fill", "type": "point", "position": [3, 2, 1], "shader": "lamp"}],
  "camera": {"resolution": [24, 16], "transform": {"position": [0, 1, 4], "lookAt": [0, 0, -2]}},
  "objects": [{"type": "sphere", "name": "ball", "material": "matte", "center": [0, 0, -2], "radius": 1},
              {"type": "plane", "name": "floor", "material": "matte", "point": [0, -1, 0], "normal": [0, 1, 0]}],
  "output": "x.exr"})";

// Writes scenes into one temporary directory and then either loads them, keeping the light
// warnings, or renders them at several thread counts, keeping the first render's image in `image`
// and its host errors.
class LightLoops : public tqtest::HostTest {
protected:
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }
    // The scene's warnings of its lights, each without the file's name; it
    // must load (the instances that its edits leave unused are warned of too).
    std::vector<std::string> loadWarnings(const std::vector<std::pair<std::string, std::string>>& edits) {
        host().reset();
        file = write("loop.json", tqtest::edited(kTwoLights, edits));
        tqhost::loadScene(host(), file);
        std::vector<std::string> lines;
        // Only lines that start with the file's path and ': lights[' are kept, with the path and
        // its ': ' (file.size() + 2 characters) cut off.
        for (const std::string& line : host().log().texts(tqhost::Level::Warning))
            if (line.rfind(file + ": lights[", 0) == 0) lines.push_back(line.substr(file.size() + 2));
        return lines;
    }
    // The render's host errors, one render of `text` at each thread count,
    // each the same image.
    std::vector<std::string> renderErrors(const std::string& text, std::vector<int> threads = {1}) {
        file = write("render.json", text);
        std::vector<std::string> errors;
        for (int t : threads) {
            // Every render starts from a reset host, so each log holds only that render's lines;
            // every later thread count must match the first one's pixels and host errors exactly.
            host().reset();
            tqhost::Image image = tqhost::renderFile(host(), file, t);
            if (t == threads.front()) this->image = image;
            else EXPECT_EQ(this->image.pixels, image.pixels) << t << " threads";
            if (t == threads.front()) errors = host().log().texts(tqhost::Level::Host);
            else EXPECT_EQ(errors, host().log().texts(tqhost::Level::Host)) << t << " threads";
        }
        return errors;
    }
    tqtest::TempDir dir{"lightloops"};
    std::string file;
    tqhost::Image image;
};

// A light whose shader reaches, through connections and other lights, a
// light list that samples it loads with a warning naming the loop (the load
// cannot tell whether the render takes it); the light-list mode beside an
// array decides what it samples. Lights on loops among the same shaders are
// said once.
TEST_F(LightLoops, ALightThatMaySampleItselfIsWarnedOfNamingTheLoop) {
    // `key` matches the end of the key light's entry in kTwoLights and the start of fill's, and
    // `fill` matches fill's position and shader, so each edit changes the shader of one light;
    // keyShader builds the replacement text for key.
    const std::string key = R"("shader": "lamp"},
             {"name": "fill")", fill = R"("position": [3, 2, 1], "shader": "lamp")";
    auto keyShader = [&](const std::string& shader) {
        return std::make_pair(key, R"("shader": ")" + shader + R"("},
             {"name": "fill")");
    };
    const std::string said = "; should the render take this path, that inner sample gives no light and is an error";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> warnings;
    };
    // With key's shader set to 'lambert': lightMode 0 or 1 with key listed makes a loop; mode 2
    // with an empty list samples every light, key included; mode 2 listing key leaves key out; a
    // connected mode cannot be judged at load. In the last row fill samples key, but key's lamp
    // samples nothing.
    const Row rows[] = {
        {"its shader lists it", {keyShader("litKey")},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'litKey' -> lights[0] 'key'" + said}},
        {"through a connection", {keyShader("tint")},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'tint' -> input1 'litKey' -> "
          "lights[0] 'key'" + said}},
        {"through another light, said once", {keyShader("litFill"), {fill, R"("position": [3, 2, 1], "shader": "litKey")"}},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'litFill' -> lights[0] 'fill' -> "
          "shader 'litKey' -> lights[0] 'key'" + said}},
        {"two lights on loops of one shader, said once", {keyShader("matte"), {fill, R"("position": [3, 2, 1], "shader": "matte")"}},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'matte' -> lights[0] 'key' (so may "
          "light 'fill', on loops among the same shaders)" + said}},
        {"an inclusive list", {keyShader("lambert"), {R"("lightMode": 0)", R"("lightMode": 1)"}},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'lambert' -> lights[0] 'key'" + said}},
        {"an exclusive list of no lights", {keyShader("lambert"), {R"("lightMode": 0, "lights": [{"tag": "key"}])",
                                                                   R"("lightMode": 2, "lights": [])"}},
         {"lights[0].shader: the light may sample itself: light 'key' -> shader 'lambert' -> lights (lightMode 2: the "
          "lights it does not list) 'key'" + said}},
        {"an exclusive list of itself", {keyShader("lambert"), {R"("lightMode": 0)", R"("lightMode": 2)"}}, {}},
        {"a mode known only while rendering", {keyShader("lambert"), {R"("lightMode": 0)", R"("lightMode": {"connect": "mode"})"}}, {}},
        {"another light's list", {{fill, R"("position": [3, 2, 1], "shader": "litKey")"}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.warnings, loadWarnings(row.edits));
    }
}

// A glowing object: one network is a ball's material and light A's shader.
// On light rays it gives a constant emission; on others a Lambert lit by A
// and K, never evaluated on a light ray. The load warns of the loop it
// cannot rule out; the render never takes it, and the image is that of A
// as a plain light of the emission's colour, at any thread count.
TEST_F(LightLoops, ALoopTheRenderNeverTakesRendersWithTheWarningOnly) {
    const std::string glowing = R"({"mode": "scene", "libraries": ["utilnodes", "illumnodes"],
  "instances": [
    {"name": "rayType", "shader": "tqStateRayTypeScalar_v1"},
    {"name": "onLightRay", "shader": "tqEqualScalar_v1", "params": {"input1": {"connect": "rayType"}, "input2": 4}},
    {"name": "lit", "shader": "tqDebugIllumLambert_v1",
     "params": {"baseColor": [0.8, 0.5, 0.3], "ambientColor": [0.2, 0.2, 0.2], "diffuseColor": [0.7, 0.7, 0.7],
                "lights": [{"tag": "A"}, {"tag": "K"}]}},
    {"name": "glow", "shader": "tqIfThenElseColor_v1",
     "params": {"condition": {"connect": "onLightRay"}, "ifTrue": [1, 0.8, 0.5, 1], "ifFalse": {"connect": "lit"}}},
    {"name": "keyLamp", "shader": "tqDebugLightPoint_v1", "params": {"color": [1, 1, 1, 1]}}],
  "lights": [{"name": "A", "position": [0, 0, -3], "shader": "glow"},
             {"name": "K", "position": [-2, 4, 0], "shader": "keyLamp"}],
  "camera": {"resolution": [24, 16], "transform": {"position": [0, 1, 4], "lookAt": [0, 0, -2]}},
  "objects": [{"type": "sphere", "name": "ball", "material": "glow", "center": [0, 0, -3], "radius": 0.5},
              {"type": "plane", "name": "floor", "material": "lit", "point": [0, -1, 0], "normal": [0, 1, 0]}],
  "output": "glow.exr"})";
    // renderErrors also requires the 8-thread render to give the 1-thread pixels and errors.
    EXPECT_TRUE(renderErrors(glowing, {1, 8}).empty());
    EXPECT_EQ((std::vector<std::string>{file + ": lights[0].shader: the light may sample itself: light 'A' -> shader "
                                               "'glow' -> ifFalse 'lit' -> lights[0] 'A'; should the render take this "
                                               "path, that inner sample gives no light and is an error"}),
              host().log().texts(tqhost::Level::Warning));
    // Copied because the next renderErrors call overwrites `image`.
    const tqhost::Image glowingImage = image;
    host().reset();
    // The plain scene points A at a tqhostLight of the emission's colour, while the ball keeps
    // 'glow' as its material.
    const std::string plain = tqtest::edited(
        glowing, {{R"("position": [0, 0, -3], "shader": "glow")", R"("position": [0, 0, -3], "shader": "emission")"},
                  {R"({"name": "keyLamp")", R"({"name": "emission", "shader": "tqhostLight", "params": {"color": [1, 0.8, 0.5, 1]}},
    {"name": "keyLamp")"}});
    EXPECT_TRUE(renderErrors(plain).empty());
    EXPECT_EQ(image.pixels, glowingImage.pixels);
}

// The render's message says how the sample came back, as far as it knows:
// the lights sampled on the way, the rays traced and what each reached, and
// the shaders that sampled and traced.
TEST_F(LightLoops, TheRenderSaysHowASampleCameBack) {
    // Every eye ray meets the floor; the mirror light traces the light's ray
    // on from it, up to the ceiling, whose material samples the light.
    const std::string traced = R"({"mode": "scene", "libraries": ["illumnodes"],
  "instances": [
    {"name": "lit", "shader": "tqDebugIllumLambert_v1",
     "params": {"ambientColor": [0.2, 0.2, 0.2], "diffuseColor": [0.7, 0.7, 0.7], "lights": [{"tag": "L"}]}},
    {"name": "mirror", "shader": "tqhostMirror", "params": {"tint": [1, 1, 1, 1]}}],
  "lights": [{"name": "L", "position": [0, 2, -3], "shader": "mirror"}],
  "camera": {"resolution": [8, 8], "fov": 20, "transform": {"position": [0, 1, 0], "lookAt": [0, -1, -0.5]}},
  "objects": [{"type": "plane", "name": "floor", "material": "lit", "point": [0, -1, 0], "normal": [0, 1, 0]},
              {"type": "plane", "name": "ceiling", "material": "lit", "point": [0, 3, 0], "normal": [0, -1, 0]}],
  "output": "x.exr"})";
    // key's shader becomes litFill and fill's becomes litKey, so key samples fill, whose shader
    // samples key.
    const auto key = std::make_pair(std::string(R"("shader": "lamp"},
             {"name": "fill")"), std::string(R"("shader": "litFill"},
             {"name": "fill")"));
    const auto fill = std::make_pair(std::string(R"("position": [3, 2, 1], "shader": "lamp")"),
                                     std::string(R"("position": [3, 2, 1], "shader": "litKey")"));
    struct Row {
        const char* what;
        std::string scene, light, way;
    };
    const Row rows[] = {
        {"a ray its shader traced", traced, "L",
         "light 'L' -> shader 'mirror' -> a traced ray -> object 'ceiling' -> shader 'lit' -> light 'L'"},
        {"another light's shader", tqtest::edited(kTwoLights, {key, fill}), "key",
         "light 'key' -> shader 'litFill' -> light 'fill' -> shader 'litKey' -> light 'key'"},
        {"a shader its shader evaluates", tqtest::edited(kTwoLights, {{key.first, R"("shader": "tint"},
             {"name": "fill")"}}), "key", "light 'key' -> shader 'tint' -> shader 'litKey' -> light 'key'"},
    };
    // Each scene, at 1 and at 4 threads, must log exactly one host error that names the path from
    // the light back to itself.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ((std::vector<std::string>{"light '" + row.light + "' sampled again from inside its own shader's call (" +
                                            row.way + "): that sample gives no light"}),
                  renderErrors(row.scene, {1, 4}));
    }
    host().log().clear();
}

// A loop that only the render shows (the list's mode is connected): the
// inner sample of the light gives no light at once, said once however many
// threads meet it, and the image is that of the light's shader sampling
// nothing.
TEST_F(LightLoops, ALoopSeenOnlyWhileRenderingFailsTheInnerSampleOnceConcurrency) {
    const auto key = std::make_pair(std::string(R"("position": [-2, 4, 0], "shader": "lamp")"),
                                    std::string(R"("position": [-2, 4, 0], "shader": "lambert")"));
    host().reset();
    // key's shader becomes lambert, and lambert's lightMode is connected to 'mode', so the load
    // cannot see the loop and only the render meets it.
    const std::string looped = dir.write("looped.json", tqtest::edited(kTwoLights, {key, {R"("lightMode": 0)",
                                                                         R"("lightMode": {"connect": "mode"})"}}))
                                   .string();
    tqhost::Image image = tqhost::renderFile(host(), looped, 4);
    EXPECT_EQ((std::vector<std::string>{"light 'key' sampled again from inside its own shader's call (light 'key' -> "
                                        "shader 'lambert' -> light 'key'): that sample gives no light"}),
              host().log().texts(tqhost::Level::Host));
    host().reset();
    // The reference scene gives lambert an empty list, so its key light samples nothing; it must
    // render with no host error and the same pixels.
    const std::string unlit = dir.write("unlit.json", tqtest::edited(kTwoLights, {key, {R"("lightMode": 0, "lights": [{"tag": "key"}])",
                                                                                  R"("lightMode": 0, "lights": [])"}}))
                                  .string();
    tqhost::Image expected = tqhost::renderFile(host(), unlit, 1);
    EXPECT_TRUE(host().log().texts(tqhost::Level::Host).empty());
    EXPECT_EQ(expected.pixels, image.pixels);
    float lit = 0;
    // Every fourth value, the first channel of each pixel, is scanned for the brightest, which
    // must exceed 0.3.
    for (size_t k = 0; k < image.pixels.size(); k += 4) lit = std::max(lit, image.pixels[k]);
    EXPECT_GT(lit, 0.3f) << "the key light still lights the scene";
}

}  // namespace
