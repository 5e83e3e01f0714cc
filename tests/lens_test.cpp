// Brightness and gamma lenses against a scripted eye trace.
#include <cmath>

#include "fixture.h"
#include "utilnodes/lens.h"

namespace {

// Host fixture whose scripted trace counts its calls in `traces` and records whether every call
// was handed the addresses of the state's own ray fields; each test row resets `traces`, but
// nothing resets `passedOwnRay`, so one bad call in any row fails the final check.
class Lens : public tqtest::HostTest {
protected:
    // The trace writes `traced` and returns `traceResult`; it checks that the
    // lens passed the state's own origin and direction.
    void scriptTrace(miColor traced, miBoolean traceResult) {
        // The lambda captures `this`, so it writes the fixture's fields; the colour and result it
        // hands back are captured by value on each call of scriptTrace.
        scriptedScene().trace = [this, traced, traceResult](miColor* r, miState* s, miVector* o, miVector* d) {
            ++traces;
            // Addresses are compared, not values: a lens that copies the ray into locals before
            // tracing fails this even with equal numbers, and once false the AND keeps it false.
            passedOwnRay = passedOwnRay && o == &s->rayOrigin && d == &s->rayDirection;
            *r = traced;
            return traceResult;
        };
    }
    int traces = 0;
    bool passedOwnRay = true;
};

constexpr float kInf = HUGE_VALF;
const float kNaN = std::nanf("");

struct Row {
    const char* shader;
    const char* param;
    float value;
    miColor traced;
    miBoolean traceResult;
    miColor expected;
};

TEST_F(Lens, CorrectsTheTracedColour) {
    // Gamma raises each colour channel to 1/gamma and leaves alpha, so gamma 2 turns 0.25 into 0.5
    // and 4 into 2; brightness multiplies colour by its value, so 0.5 × -4 gives -2 while NaN and
    // infinity pass through.
    const float g22 = 1.0f / 2.2f;
    const Row rows[] = {
        {"tqLensBrightness_v1", "brightness", 1.0f, {0.25f, 0.5f, 2.0f, 0.75f}, miTRUE, {0.25f, 0.5f, 2.0f, 0.75f}},
        {"tqLensBrightness_v1", "brightness", 0.0f, {0.25f, 0.5f, 2.0f, 0.75f}, miTRUE, {0.0f, 0.0f, 0.0f, 0.75f}},
        {"tqLensBrightness_v1", "brightness", -1.0f, {0.25f, 0.5f, 2.0f, 0.75f}, miTRUE, {-0.25f, -0.5f, -2.0f, 0.75f}},
        {"tqLensBrightness_v1", "brightness", 0.5f, {-4.0f, kNaN, kInf, -0.5f}, miTRUE, {-2.0f, kNaN, kInf, -0.5f}},
        // A failed trace still gives its colour, corrected; the lens returns true.
        {"tqLensBrightness_v1", "brightness", 2.0f, {0.1f, 0.2f, 0.3f, 0.4f}, miFALSE, {0.2f, 0.4f, 0.6f, 0.4f}},
        {"tqLensGamma_v1", "gamma", 1.0f, {0.25f, 0.5f, 2.0f, 0.75f}, miTRUE, {0.25f, 0.5f, 2.0f, 0.75f}},
        {"tqLensGamma_v1", "gamma", 2.0f, {0.25f, 0.0625f, 4.0f, 0.3f}, miTRUE, {0.5f, 0.25f, 2.0f, 0.3f}},
        // Gamma 0 raises to an infinite power: below 1 gives 0, 1 stays, above 1 is infinite.
        {"tqLensGamma_v1", "gamma", 0.0f, {0.999f, 1.0f, 1.001f, 0.5f}, miTRUE, {0.0f, 1.0f, kInf, 0.5f}},
        {"tqLensGamma_v1", "gamma", 2.2f, {0.25f, 0.5f, 0.75f, 0.75f}, miTRUE,
         {std::pow(0.25f, g22), std::pow(0.5f, g22), std::pow(0.75f, g22), 0.75f}},
        // A negative channel under a non-integer exponent is not a number.
        {"tqLensGamma_v1", "gamma", 2.2f, {-0.25f, 0.0f, 1.0f, -1.0f}, miTRUE, {kNaN, 0.0f, 1.0f, -1.0f}},
        {"tqLensGamma_v1", "gamma", 2.0f, {0.1f, 0.2f, 0.3f, 0.4f}, miFALSE,
         {std::pow(0.1f, 0.5f), std::pow(0.2f, 0.5f), std::pow(0.3f, 0.5f), 0.4f}},
    };
    // Each row resets the host and builds a fresh lens, so no parameter or trace count carries
    // over; tracing is switched on so the lens has a trace to call.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " " + std::to_string(row.value));
        host().reset();
        host().setTracing(true);
        traces = 0;
        scriptTrace(row.traced, row.traceResult);
        auto& lens = host().create(row.shader, "lens");
        lens.setScalar(row.param, row.value);
        tqhost::SampleState s;
        // A non-zero origin and a unit direction (0.6² + 0.8² = 1), so any rewrite of either by
        // the lens shows in the byte comparison below.
        s->rayOrigin = {1, 2, 3};
        s->rayDirection = {0, 0.6f, -0.8f};
        host().beginRender(s.get());
        // A byte copy of the whole state, taken after beginRender, so the memcmp below fails if
        // the lens leaves any field different after its call.
        miState before = s.state;
        miColor out{};
        EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
        EXPECT_TRUE(tqtest::sameColor(row.expected, out));
        // Exactly one trace per call, whether the trace reported success or failure.
        EXPECT_EQ(1, traces);
        EXPECT_EQ(0, std::memcmp(&before, &s.state, sizeof before)) << "the lens changed the state";
        host().endRender(s.get());
    }
    // Checked once, after all rows, because the flag accumulates over every call.
    EXPECT_TRUE(passedOwnRay);
}

TEST_F(Lens, ParameterIsEvaluatedOncePerInstance) {
    scriptTrace({0.5f, 0.5f, 0.5f, 1.0f}, miTRUE);
    struct Case {
        const char* shader;
        const char* param;
        float value;
        miColor expected;
    };
    const Case cases[] = {{"tqLensBrightness_v1", "brightness", 2.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
                          {"tqLensGamma_v1", "gamma", 0.5f, {0.25f, 0.25f, 0.25f, 1.0f}}};
    for (const Case& c : cases) {
        host().reset();
        host().setTracing(true);
        scriptTrace({0.5f, 0.5f, 0.5f, 1.0f}, miTRUE);
        auto& lens = host().create(c.shader, "lens");
        lens.connect(c.param, constantScalar("k", c.value));
        tqhost::SampleState s;
        host().beginRender(s.get());
        for (int i = 0; i < 3; ++i) {
            miColor out{};
            EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
            EXPECT_TRUE(tqtest::sameColor(c.expected, out)) << c.shader;
        }
        // 'k' runs before the first lens call and never again.
        EXPECT_EQ((std::vector<std::string>{"k", "lens", "lens", "lens"}), ran()) << c.shader;
        EXPECT_EQ((std::vector<std::string>{std::string("lens.") + c.param}), evaluated()) << c.shader;
        host().endRender(s.get());
    }
}

// Tracing is never switched on here; the lens still returns true and overwrites the ones in `out`
// with zeros in all four channels.
TEST_F(Lens, WithoutATraceServiceGivesTransparentBlack) {
    auto& lens = host().create("tqLensGamma_v1", "lens");
    lens.setScalar("gamma", 2.0f);
    tqhost::SampleState s;
    host().beginRender(s.get());
    miColor out{1, 1, 1, 1};
    EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, out));
    host().endRender(s.get());
}

// Each shader's declaration must agree with its C record in size and in the listed field; the
// panoramic lens is checked only here.
TEST_F(Lens, DeclarationsMatchTheRecords) {
    EXPECT_TRUE(tqtest::layoutMatches("tqLensBrightness_v1", sizeof(_tqBrightnessLensParams),
                                      {TQ_FIELD(_tqBrightnessLensParams, brightness)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqLensGamma_v1", sizeof(_tqGammaLensParams),
                                      {TQ_FIELD(_tqGammaLensParams, gamma)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqLensPanoramic_v1", sizeof(_tqPanoramicLensParams),
                                      {TQ_FIELD(_tqPanoramicLensParams, mapping)}));
}

}  // namespace
