// Shared test fixtures: the host with the built libraries and declarations.
#ifndef TQ_TEST_FIXTURE_H
#define TQ_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/state.h"

namespace tqtest {

// Bit-exact float comparison: NaN matches any NaN; +0 and -0 differ.
bool sameFloat(float expected, float actual);
// The float with the given IEEE bits, for constants pinned exactly.
inline float floatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
::testing::AssertionResult sameFloats(const float* expected, const float* actual, int n);
::testing::AssertionResult sameColor(const miColor& expected, const miColor& actual);
::testing::AssertionResult sameVector(const miVector& expected, const miVector& actual);

// The declaration of `shader` lays out its record as the C++ record does:
// same fixed size and the named fields at the same offsets.
::testing::AssertionResult layoutMatches(const std::string& shader, size_t recordSize,
                                         const std::vector<std::pair<std::string, size_t>>& fields);
#define TQ_FIELD(Record, field) std::pair<std::string, size_t>(#field, offsetof(Record, field))

// What a half channel gives back for a float.
float throughHalf(float f);

// The rays on which shaders that light or shade give nothing, by name.
struct RayRow {
    const char* what;
    int rayType;
};
extern const RayRow kShadowAndDisplaceRays[2];

// What the render being set up or rendered owns (a new one after each reset).
inline tqhost::RenderWorld& world() { return tqhost::host().world(); }

// A scene whose answers to the renderer functions a test scripts; unset, an
// eye ray hits nothing, textures are the database's, internal space is world
// space, nothing occludes and no object has a surface.
struct ScriptedScene : tqhost::SceneView {
    std::function<miBoolean(miColor*, miState*, miVector*, miVector*)> trace;
    std::function<miBoolean(miColor*, miState*, miTag, miVector*)> lookup;
    std::function<void(miState*, miVector*, const miVector*)> toWorld;
    std::function<void(const miVector&, const miVector&, double, miColor&)> occluder;

    miBoolean traceEye(miColor* result, miState* state, const miVector* origin,
                       const miVector* direction) const override;
    miBoolean lookupColorTexture(miColor* result, miState* state, miTag texture,
                                 const miVector* coords) const override;
    void vectorToWorld(miState* state, miVector* result, const miVector* v) const override;
    void occlude(const miVector& from, const miVector& direction, double distance, miColor& filter) const override;
};

std::string buildDir();
std::string sourceDir();

// Host reset with utilnodes and its declarations loaded; checks that pins and
// memory are balanced after every test.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    tqhost::Host& host() { return tqhost::host(); }
    // A host shader with the given result that returns `value` and leaves a
    // "(run)" entry in the trace under its instance name.
    tqhost::Instance& constant(const std::string& instanceName, const tqhost::Type& result, const void* value);
    tqhost::Instance& constantScalar(const std::string& name, float v);
    tqhost::Instance& constantInteger(const std::string& name, int v);
    tqhost::Instance& constantVector(const std::string& name, miVector v);
    tqhost::Instance& constantColor(const std::string& name, miColor v);
    // The scripted scene of the host's current world: made afresh, and
    // installed, when the world is new.
    ScriptedScene& scriptedScene();
    // Names of the instances that ran, in order, from this thread's trace.
    std::vector<std::string> ran() const;
    // The fields evaluated, "instance.field", in order.
    std::vector<std::string> evaluated() const;
    // Calls `instance` on a ray of `rayType` at the state that `prepare`
    // makes, the trace cleared first: it gives false and leaves the result
    // as it was.
    void expectNothingOn(tqhost::Instance& instance, int rayType,
                         const std::function<void(tqhost::SampleState&)>& prepare);
    // Ends a render still running and checks what every test's end checks:
    // no record left pinned, no memory left, no record written, no host
    // error. For each row of a table that starts afresh.
    void expectBalanced();
    bool checkBalance = true;

private:
    ScriptedScene scripted_;
};

}  // namespace tqtest

#endif
