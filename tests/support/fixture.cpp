/*
 * Holds the helpers shared by the host tests: bit-exact float comparisons that report the whole
 * tuple on failure, a check that a shader declaration lays out its record as the C++ struct does,
 * and the HostTest fixture. SetUp resets the host, loads the declarations and the utilnodes
 * library once per test program, then turns tracing on. TearDown either runs the balance checks or
 * just ends a running render, and resets the host again. Constant instances are host builtins that
 * copy captured bytes. ScriptedScene hands each renderer query to a callback the test sets, or to
 * a default when it is unset. ran() and evaluated() split one trace by its "(run)" field.
 */
#include "fixture.h"

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <sstream>

#include "image/texture.h"

namespace tqtest {

// NaN is matched by class alone, since payload bits can differ. Every other value compares its raw
// 32-bit pattern, so 0.0f (0x00000000) and -0.0f (0x80000000) do not match.
bool sameFloat(float expected, float actual) {
    if (std::isnan(expected)) return std::isnan(actual);
    uint32_t a, b;
    std::memcpy(&a, &expected, 4);
    std::memcpy(&b, &actual, 4);
    return a == b;
}

::testing::AssertionResult sameFloats(const float* expected, const float* actual, int n) {
    // Stops at the first mismatching component, but the message lists all n expected and actual
    // values. Nine significant digits are enough to tell any two floats apart.
    for (int i = 0; i < n; ++i) {
        if (!sameFloat(expected[i], actual[i])) {
            std::ostringstream s;
            s.precision(9);
            s << "component " << i << ": expected " << expected[i] << ", got " << actual[i] << " (expected";
            for (int k = 0; k < n; ++k) s << ' ' << expected[k];
            s << "; got";
            for (int k = 0; k < n; ++k) s << ' ' << actual[k];
            s << ")";
            return ::testing::AssertionFailure() << s.str();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameColor(const miColor& e, const miColor& a) { return sameFloats(&e.r, &a.r, 4); }
::testing::AssertionResult sameVector(const miVector& e, const miVector& a) { return sameFloats(&e.x, &a.x, 3); }

::testing::AssertionResult layoutMatches(const std::string& shader, size_t recordSize,
                                         const std::vector<std::pair<std::string, size_t>>& fields) {
    // The declarations file is read only when the shader is not yet declared, so a fixture that
    // already loaded it is not made to load it twice.
    tqhost::Host& h = tqhost::host();
    if (!h.declaration(shader)) h.loadDeclarations(tqhost::declarationsPath());
    const tqhost::Declaration* d = h.declaration(shader);
    if (!d) return ::testing::AssertionFailure() << "no declaration for " << shader;
    // The size is checked before any offset, so a size mismatch is reported on its own even when
    // offsets differ too.
    if (d->fixedSize != recordSize)
        return ::testing::AssertionFailure() << shader << ": declared record is " << d->fixedSize
                                             << " bytes, the C++ record " << recordSize;
    // Only the listed fields are compared; declared parameters left out of the list are not
    // checked.
    for (const auto& f : fields) {
        const tqhost::Field* p = d->param(f.first);
        if (!p) return ::testing::AssertionFailure() << shader << ": no declared parameter " << f.first;
        if (p->offset != f.second)
            return ::testing::AssertionFailure() << shader << "." << f.first << ": declared at " << p->offset
                                                 << ", C++ record at " << f.second;
    }
    return ::testing::AssertionSuccess();
}

// Converts to OIIO's half type and back, so a test can predict the exact value a half channel
// stores, rounding included.
float throughHalf(float f) {
    uint16_t h;
    OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, OIIO::TypeDesc::HALF, &h, 1);
    OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, &h, OIIO::TypeDesc::FLOAT, &f, 1);
    return f;
}

const RayRow kShadowAndDisplaceRays[2] = {{"shadow ray", rayTypeShadow}, {"displacement ray", rayTypeDisplace}};

std::string buildDir() { return TQ_BUILD_DIR; }
std::string sourceDir() { return TQ_SOURCE_DIR; }

// The static flag makes the declarations and the library load once per test program; every later
// test only resets.
void HostTest::SetUp() {
    tqhost::Host& h = host();
    h.reset();
    static bool loaded = false;
    if (!loaded) {
        h.loadDeclarations(tqhost::declarationsPath());
        h.loadLibrary(tqhost::libraryPath("utilnodes"));
        loaded = true;
    }
    // Tracing is switched on after the reset in every SetUp, so the trace has entries for ran()
    // and evaluated() in each test.
    h.setTracing(true);
}

void HostTest::expectNothingOn(tqhost::Instance& instance, int rayType,
                               const std::function<void(tqhost::SampleState&)>& prepare) {
    // prepare runs first and the ray type is set afterwards, so prepare cannot change the ray type
    // under test.
    tqhost::SampleState s;
    prepare(s);
    s->rayType = rayType;
    // Clearing the trace here leaves only this call's entries for the caller to inspect.
    tqhost::Host::trace().clear();
    // The output starts as 7 in every channel; a shader that wrote it on a ray it must ignore
    // would change it, and the sameColor check below catches that.
    miColor out{7, 7, 7, 7};
    EXPECT_FALSE(host().call(instance, out, s.get()));
    EXPECT_TRUE(sameColor({7, 7, 7, 7}, out));
}

void HostTest::expectBalanced() {
    tqhost::Host& h = host();
    // A render still running is ended first, so records pinned and memory held for the render are
    // released before they are counted.
    if (h.rendering()) h.endRender();
    EXPECT_EQ(0, h.db().totalPins()) << "database records left pinned";
    // The first database error becomes the failure message; the conditional keeps front() off an
    // empty list.
    EXPECT_TRUE(h.db().errors().empty()) << (h.db().errors().empty() ? "" : h.db().errors().front());
    EXPECT_EQ(0u, h.memory().live()) << "renderer memory not released";
    EXPECT_TRUE(h.memory().errors().empty()) << (h.memory().errors().empty() ? "" : h.memory().errors().front());
    EXPECT_TRUE(h.changedRecords().empty()) << "a shader wrote its parameter record";
    EXPECT_EQ(0u, h.log().count(tqhost::Level::Host));
}

void HostTest::TearDown() {
    tqhost::Host& h = host();
    // checkBalance lets a test skip the balance checks; the render is still ended so the reset
    // below starts from a stopped host.
    if (checkBalance) expectBalanced();
    else if (h.rendering()) h.endRender();
    h.reset();
}

// result.size bytes are read from value, which must hold at least that many. The name "const:"
// plus the instance name gives each constant its own declaration.
tqhost::Instance& HostTest::constant(const std::string& instanceName, const tqhost::Type& result, const void* value) {
    tqhost::Declaration d;
    d.name = "const:" + instanceName;
    d.result = result;
    // The bytes are copied into a vector captured by the builtin, so the caller's value may go out
    // of scope after this returns.
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(value),
                                     static_cast<const unsigned char*>(value) + result.size);
    // Each call copies the captured bytes into out and reports success, whatever the state.
    tqhost::ShaderFunction& fn = host().addBuiltin(d, [bytes](void* out, miState*, void*) {
        std::memcpy(out, bytes.data(), bytes.size());
        return miTRUE;
    });
    return host().create(fn, instanceName);
}

tqhost::Instance& HostTest::constantScalar(const std::string& n, float v) { return constant(n, tqhost::Type::scalar(), &v); }
tqhost::Instance& HostTest::constantInteger(const std::string& n, int v) { return constant(n, tqhost::Type::integer(), &v); }
tqhost::Instance& HostTest::constantVector(const std::string& n, miVector v) { return constant(n, tqhost::Type::vector(), &v); }
tqhost::Instance& HostTest::constantColor(const std::string& n, miColor v) { return constant(n, tqhost::Type::color(), &v); }

miBoolean ScriptedScene::traceEye(miColor* result, miState* state, const miVector* origin,
                                  const miVector* direction) const {
    *result = miColor{0, 0, 0, 0};
    // The result is zeroed first, so an unscripted eye ray gives false with a zero colour. The
    // casts drop const because the scripted callbacks take non-const vectors.
    return trace ? trace(result, state, const_cast<miVector*>(origin), const_cast<miVector*>(direction)) : miFALSE;
}

miBoolean ScriptedScene::lookupColorTexture(miColor* result, miState* state, miTag texture,
                                            const miVector* coords) const {
    // Without a scripted lookup, textures are looked up in the host's database.
    return lookup ? lookup(result, state, texture, const_cast<miVector*>(coords))
                  : tqhost::lookupTexture(tqhost::host(), result, texture, coords);
}

void ScriptedScene::vectorToWorld(miState* state, miVector* result, const miVector* v) const {
    // Without a scripted transform, internal space is world space and the vector is copied
    // unchanged.
    if (toWorld) toWorld(state, result, v);
    else *result = *v;
}

void ScriptedScene::occlude(const miVector& from, const miVector& direction, double distance,
                            miColor& filter) const {
    // Without an occluder the filter is left as given, so nothing occludes.
    if (occluder) occluder(from, direction, distance, filter);
}

ScriptedScene& HostTest::scriptedScene() {
    // A world whose scene is not this one is new after a reset. Only then are the four callbacks
    // cleared and the scene installed, so scripts set earlier in the same world stay in place.
    if (world().scene != &scripted_) {
        scripted_.trace = nullptr;
        scripted_.lookup = nullptr;
        scripted_.toWorld = nullptr;
        scripted_.occluder = nullptr;
        world().scene = &scripted_;
    }
    return scripted_;
}

std::vector<std::string> HostTest::ran() const {
    std::vector<std::string> out;
    // Entries whose field is "(run)" mark an instance that ran; all others name a field that was
    // evaluated.
    for (const auto& e : tqhost::Host::trace())
        if (e.field == "(run)") out.push_back(e.instance);
    return out;
}

std::vector<std::string> HostTest::evaluated() const {
    std::vector<std::string> out;
    for (const auto& e : tqhost::Host::trace())
        if (e.field != "(run)") out.push_back(e.instance + "." + e.field);
    return out;
}

}  // namespace tqtest
