// Particle light: its init report, the ray it writes per particle, the ends
// of its lists, and a render in which it is a user area light.
#include <algorithm>
#include <cmath>

#include "fixture.h"
#include "sceneRender.h"
#include "core/lights.h"
#include "utilnodes/particleLight.h"

namespace {

using tqhost::Level;

class ParticleLight : public tqtest::HostTest {
protected:
    // Builds the light instance. Each array gets its length first, then its elements under
    // "name[k]"; shadows default to off.
    tqhost::Instance& particles(int count, const std::vector<miVector>& positions, const std::vector<miColor>& colors,
                                float exponent, bool shadows = false) {
        auto& i = host().create("tqParticleLight_v1", "particles");
        i.setInteger("lightCount", count);
        i.setArray("positions", static_cast<int>(positions.size()));
        for (size_t k = 0; k < positions.size(); ++k) i.setVector("positions[" + std::to_string(k) + "]", positions[k]);
        i.setArray("colors", static_cast<int>(colors.size()));
        for (size_t k = 0; k < colors.size(); ++k) i.setColor("colors[" + std::to_string(k) + "]", colors[k]);
        i.setScalar("exponent", exponent);
        i.setBoolean("shadowEnable", shadows);
        return i;
    }
};

TEST_F(ParticleLight, RecordLayoutMatchesTheDeclaration) {
    // The declared names "positions" and "colors" live at the struct's i_positions and i_colors
    // fields.
    EXPECT_TRUE(tqtest::layoutMatches("tqParticleLight_v1", sizeof(_tqParticleLightParams),
                                      {TQ_FIELD(_tqParticleLightParams, lightCount),
                                       {"positions", offsetof(_tqParticleLightParams, i_positions)},
                                       {"colors", offsetof(_tqParticleLightParams, i_colors)},
                                       TQ_FIELD(_tqParticleLightParams, exponent),
                                       TQ_FIELD(_tqParticleLightParams, shadowEnable)}));
}

TEST_F(ParticleLight, InitReportsTheShorterListAndWarnsOfAMissingParticle) {
    // With 5 lights but only 3 positions and 2 colours, the log lists just 2 lights. Each colour
    // is logged multiplied by its alpha: (1, 0.5, 0.25, 0.5) gives 0.5 0.25 0.125, and alpha -1
    // flips (2, 2, 2) to -2.
    particles(5, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{1, 0.5f, 0.25f, 0.5f}, {2, 2, 2, -1}}, 2);
    host().beginRender();
    EXPECT_EQ((std::vector<std::string>{"tqParticleLight - init data begin\n", "tqParticleLight - lights :   5\n",
                                        "tqParticleLight - light   0 : ",
                                        "pos 1.000 2.000 3.000 : color 0.500 0.250 0.125\n",
                                        "tqParticleLight - light   1 : ",
                                        "pos 4.000 5.000 6.000 : color -2.000 -2.000 -2.000\n",
                                        "tqParticleLight - init data end\n"}),
              host().log().texts(Level::Info));
    EXPECT_EQ((std::vector<std::string>{"tqParticleLight - lightCount 5 is larger than the particle lists (3 positions, "
                                        "2 colors); particles past their ends are not lit\n"}),
              host().log().texts(Level::Warning));
    // Evaluation order: the count, then each array's index, length and elements, then shadowEnable
    // before exponent.
    EXPECT_EQ((std::vector<std::string>{"particles.lightCount", "particles.i_positions", "particles.n_positions",
                                        "particles.positions[0]", "particles.positions[1]", "particles.positions[2]",
                                        "particles.i_colors", "particles.n_colors", "particles.colors[0]",
                                        "particles.colors[1]", "particles.shadowEnable", "particles.exponent"}),
              evaluated());
}

// The colours premultiply to (0.5, 0.25, 0.125) and (2, 1, 0.5). The counter selects the particle.
// The ray runs from the particle to the point, and the colour is divided by 1 + length^exponent.
// In "lit", particle 0 at (1, 2, 3) and point (1, 2, 1) give length 2 and 1 + 4 = 5. On the
// particle with exponent -1, 0^-1 is infinite and the colour goes to 0.
TEST_F(ParticleLight, CallsWriteTheParticlesRayOrEndTheSamples) {
    const float nan = std::nanf("");
    // Marks fields that the light must leave untouched; "the end" returns 2 with the result still
    // holding it.
    const float s = tqhost::sentinelFloat();
    struct Row {
        const char* what;
        int lightCount;
        float exponent;
        int rayType, counter;
        miVector point, normal;
        int returned;
        miColor result;
        miVector origin, direction;
        double length;
        float dotND;
        int counterAfter;
    } rows[] = {
        {"not a light ray", 2, 2, rayTypeEye, 0, {1, 2, 1}, {0, 0, 1}, 0, {s, s, s, s}, {9, 9, 9}, {9, 9, 9}, 9, 9, 0},
        {"the end", 2, 2, rayTypeLight, 2, {1, 2, 1}, {0, 0, 1}, 2, {s, s, s, s}, {9, 9, 9}, {9, 9, 9}, 9, 9, 1},
        {"lit", 2, 2, rayTypeLight, 0, {1, 2, 1}, {0, 0, 1}, 1, {0.5f / 5, 0.25f / 5, 0.125f / 5, 1}, {1, 2, 3},
         {0, 0, -1}, 2, 1, 0},
        {"exponent 0 halves", 2, 0, rayTypeLight, 1, {4, 5, 0}, {0, 0, 1}, 1, {1, 0.5f, 0.25f, 1}, {4, 5, 6},
         {0, 0, -1}, 6, 1, 1},
        {"facing away", 2, 2, rayTypeLight, 0, {1, 2, 1}, {0, 0, -1}, 0, {0, 0, 0, 0}, {1, 2, 3}, {0, 0, -1}, 2, -1, 0},
        {"on the particle", 2, -1, rayTypeLight, 0, {1, 2, 3}, {0, 1, 0}, 1, {0, 0, 0, 1}, {1, 2, 3}, {0, 0, 0}, 0, -0.0f,
         0},
        {"on the particle, exponent 2", 2, 2, rayTypeLight, 0, {1, 2, 3}, {0, 1, 0}, 1, {0.5f, 0.25f, 0.125f, 1},
         {1, 2, 3}, {0, 0, 0}, 0, -0.0f, 0},
        {"past the colours", 3, 2, rayTypeLight, 2, {1, 2, 1}, {0, 0, 1}, 0, {0, 0, 0, 0}, {9, 9, 9}, {9, 9, 9}, 9, 9, 2},
        {"negative count", -1, 2, rayTypeLight, 2, {1, 2, 1}, {0, 0, 1}, 0, {0, 0, 0, 0}, {9, 9, 9}, {9, 9, 9}, 9, 9, 2},
        {"NaN point", 2, 2, rayTypeLight, 0, {nan, 2, 1}, {0, 0, 1}, 0, {0, 0, 0, 0}, {1, 2, 3}, {nan, nan, nan}, nan,
         nan, 0},
        // A zero normal is lit whatever dotND, even one that is not a number.
        {"NaN point, zero normal", 2, 2, rayTypeLight, 0, {nan, 2, 1}, {0, 0, 0}, 1, {nan, nan, nan, 1}, {1, 2, 3},
         {nan, nan, nan}, nan, nan, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host().reset();
        // Reruns the fixture's set-up after the reset so each row starts from the same state.
        HostTest::SetUp();
        auto& light = particles(r.lightCount, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                                {{1, 0.5f, 0.25f, 0.5f}, {2, 1, 0.5f, 1}}, r.exponent);
        host().beginRender();
        tqhost::SampleState st;
        st->rayType = r.rayType;
        st->callCount = static_cast<miUshort>(r.counter);
        st->point = r.point;
        st->normal = r.normal;
        // The 9s mark ray fields that cases which never reach a particle must not touch.
        st->rayOrigin = st->rayDirection = {9, 9, 9};
        st->rayLength = 9;
        st->dotND = 9;
        miColor out;
        // Every byte of the output starts as the sentinel, so an unwritten colour shows up.
        std::memset(&out, tqhost::kSentinelByte, sizeof out);
        EXPECT_EQ(r.returned, host().call(light, out, st.get()));
        EXPECT_TRUE(tqtest::sameColor(r.result, out));
        EXPECT_TRUE(tqtest::sameVector(r.origin, st->rayOrigin));
        EXPECT_TRUE(tqtest::sameVector(r.direction, st->rayDirection));
        // NaN never equals itself, so NaN lengths are matched with isnan.
        EXPECT_TRUE(std::isnan(r.length) ? std::isnan(st->rayLength) : r.length == st->rayLength) << st->rayLength;
        EXPECT_TRUE(tqtest::sameFloat(r.dotND, st->dotND)) << st->dotND;
        EXPECT_EQ(r.counterAfter, st->callCount);
        host().endRender();
    }
}

// A floor seen from above; the particle light stands for two particles, the
// second hidden from the middle of the floor by a ball. The set-up makes it a
// user area light, or (type 2) leaves it a point light.
std::string swarmScene(bool userArea) {
    // The area-light set-up uses type 1 (user) or 2 (point), and a single sample in each
    // direction.
    return R"({
  "mode": "scene",
  "libraries": ["utilnodes"],
  "instances": [
    {"name": "particles", "shader": "tqParticleLight_v1",
     "params": {"lightCount": 2, "positions": [[0, 2, 0], [3, 2, 0]], "colors": [[1, 0.5, 0.25, 1], [0.5, 1, 1, 1]],
                "exponent": 2, "shadowEnable": true}},
    {"name": "probe", "shader": "tqhostLights", "params": {"lights": [{"tag": "swarm"}]}},
    {"name": "setup", "shader": "tqGeomSetAreaLightType_v1",
     "params": {"areaLight": {"tag": "swarm"}, "areaLightType": )" + std::string(userArea ? "1" : "2") + R"(,
                "samplesU": 1, "samplesV": 1}}
  ],
  "lights": [{"name": "swarm", "type": "point", "position": [0, 0, 0], "shader": "particles"}],
  "geometry": ["setup"],
  "camera": {"resolution": [21, 21], "fov": 90,
             "transform": {"position": [0, 10, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]}},
  "objects": [
    {"type": "plane", "name": "floor", "material": "probe", "point": [0, 0, 0], "normal": [0, 1, 0]},
    {"type": "sphere", "name": "ball", "material": "probe", "center": [1.5, 1, 0], "radius": 0.3}
  ],
  "output": "swarm.exr"
})";
}

TEST_F(ParticleLight, UserAreaLightCountsTheHiddenParticleAndDeliversTheOther) {
    // The middle pixel sees the floor at the origin, 2 below the first
    // particle: 1 + 2^2 = 5.
    const float f = 1.0f + powf(2.0f, 2.0f);
    // Only the first particle reaches the middle pixel, since the ball hides the second.
    const miColor first{1 / f, 0.5f / f, 0.25f / f, 1};
    struct Row {
        bool userArea;
        float counted;
    } rows[] = {{true, 2}, {false, 1}};  // as a point light, one call: the first particle
    for (const Row& r : rows) {
        SCOPED_TRACE(r.userArea);
        host().reset();
        tqhost::Image image = tqtest::renderScene(swarmScene(r.userArea));
        const float* p = image.at(10, 10);
        EXPECT_TRUE(tqtest::sameColor({first.r, first.g, first.b, r.counted}, {p[0], p[1], p[2], p[3]}));
        const auto info = host().log().texts(Level::Info);
        // The set-up's message must appear exactly once as a user area light, and never as a point
        // light.
        EXPECT_EQ(r.userArea, std::count(info.begin(), info.end(),
                                         "tqGeomSetAreaLightType_v1::init - setting area light type to User\n") == 1);
    }
    // Far out on the floor both particles light it and both are delivered.
    host().reset();
    tqhost::Image image = tqtest::renderScene(swarmScene(true));
    const float* p = image.at(0, 10);
    EXPECT_EQ(2.0f, p[3]);
    // At height 10 with a 90 degree field of view, the floor spans -10..10. The left pixel's
    // centre sits at -10 * 20/21, about -9.524.
    const double x = -10.0 * (1.0 - 1.0 / 21);  // where the left pixel meets the floor
    // Squared distances to the particles at (0, 2, 0) and (3, 2, 0), each plus 1, for exponent 2.
    const double f0 = 1 + (x * x + 4), f1 = 1 + ((x - 3) * (x - 3) + 4);
    const double expected[] = {1 / f0 + 0.5 / f1, 0.5 / f0 + 1 / f1, 0.25 / f0 + 1 / f1};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(expected[k], p[k], 1e-6) << k;
}

}  // namespace
