// Panoramic lens and environment: mapping choice, the camera transform, the
// environment's failure paths, and round trips through an empty scene.
#include <cmath>
#include <memory>

#include "fixture.h"
#include "tqc/panoramic.h"
#include "render/scene.h"
#include "utilnodes/environment.h"
#include "image/texture.h"

namespace {

using Mapping = std::unique_ptr<TQC::dPanoramicConversion>;

// What each `mapping` value must choose.
Mapping mappingFor(int value) {
    // Values 1 to 4 each pick their own mapping, and every other value falls to spherical,
    // including 0, negatives, 5 and INT32_MIN. Out-of-range inputs are therefore held to the same
    // expectation as 0.
    switch (value) {
    case 1: return Mapping(new TQC::dAngularMapping);
    case 2: return Mapping(new TQC::dBallMapping);
    case 3: return Mapping(new TQC::dCubicMapping);
    case 4: return Mapping(new TQC::dFisheyeMapping);
    default: return Mapping(new TQC::dSphericalMapping);
    }
}

// Each named mapping is covered, together with values just below, just above and far below the
// named range; mappingFor expects all three of those to act like 0.
const int kMappingValues[] = {0, -1, 5, 1, 2, 3, 4, INT32_MIN};

// A rotation of 90 degrees about +y (row vectors): x goes to -z, z to x.
const miMatrix kRotY = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 20, 30, 1};

// Only the upper 3x3 of kRotY is applied, as a row vector times the matrix; the translation row
// (10, 20, 30) is skipped because these are directions, not points. For example, (1, 0, 0) gives
// (0, 0, -1) and (0, 0, 1) gives (1, 0, 0).
miVector rotate(const miVector& v) {
    return {v.x * kRotY[0] + v.y * kRotY[4] + v.z * kRotY[8], v.x * kRotY[1] + v.y * kRotY[5] + v.z * kRotY[9],
            v.x * kRotY[2] + v.y * kRotY[6] + v.z * kRotY[10]};
}

// Exact float equality with no tolerance, so the lens must reach the very same bits as mapping
// followed by rotate.
bool sameDirection(const miVector& a, const miVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class Panoramic : public tqtest::HostTest {
protected:
    // Stores m as local-to-global and its inverse as global-to-local, then adds the instance under
    // the name "camera" and returns its tag for the sample state.
    miTag cameraInstance(const miMatrix m) {
        miInstance inst{};
        std::memcpy(inst.localToGlobal, m, sizeof(miMatrix));
        tqhost::invertMatrix(m, inst.globalToLocal);
        return host().db().addInstance(inst, "camera");
    }
};

// For every mapping value, raster (x, y) is divided by the resolution, mapped to a camera-space
// direction and turned to world space by the camera instance. The result is written into the
// state's ray direction and traced exactly once, and the trace colour is returned.
TEST_F(Panoramic, LensTracesTheMappedDirectionInWorldSpace) {
    struct Raster {
        float x, y;
    };
    const Raster rasters[] = {{50, 25}, {0, 0}, {100, 50}, {30, 40}, {99.5f, 0.5f}, {73, 8}};
    for (int value : kMappingValues) {
        Mapping expected = mappingFor(value);
        // Resetting per value drops the previous iteration's instances, so each value creates its
        // lens afresh.
        host().reset();
        host().setTracing(true);
        int traces = 0;
        miVector traced{};
        // The pointer checks require the lens to trace with the state's own origin and direction
        // fields, not temporaries. Returning miFALSE shows that the lens still returns miTRUE
        // whatever the trace reports.
        scriptedScene().trace = [&](miColor* r, miState* s, miVector* o, miVector* d) {
            ++traces;
            EXPECT_EQ(o, &s->rayOrigin);
            EXPECT_EQ(d, &s->rayDirection);
            traced = *d;
            *r = miColor{0.1f, 0.2f, 0.3f, 0.4f};
            return miFALSE;
        };
        auto& lens = host().create("tqLensPanoramic_v1", "lens");
        lens.setInteger("mapping", value);
        tqhost::SampleState s;
        s.camera.xResolution = 100;
        s.camera.yResolution = 50;
        s->cameraInstance = cameraInstance(kRotY);
        s->rayOrigin = {1, 2, 3};
        host().beginRender(s.get());
        for (const Raster& r : rasters) {
            s->rasterX = r.x;
            s->rasterY = r.y;
            // A sentinel direction, so a direction left over from the previous raster cannot pass
            // for a freshly written one.
            s->rayDirection = {7, 7, 7};
            miColor out{};
            // Reset per raster so the check below demands exactly one trace for each call.
            traces = 0;
            EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
            // For example, raster (50, 25) becomes (0.5, 0.5), the centre of the mapping's domain,
            // before rotation to world space.
            miVector want = rotate(expected->toDirection(TQC::dVector(r.x / 100.0f, r.y / 50.0f, 0.0f)));
            EXPECT_TRUE(sameDirection(want, s->rayDirection)) << "mapping " << value << " raster " << r.x << "," << r.y;
            EXPECT_TRUE(sameDirection(want, traced));
            // The lens must leave the ray origin as it found it.
            EXPECT_TRUE(tqtest::sameVector({1, 2, 3}, s->rayOrigin));
            EXPECT_TRUE(tqtest::sameColor({0.1f, 0.2f, 0.3f, 0.4f}, out));
            EXPECT_EQ(1, traces);
        }
        host().endRender(s.get());
    }
}

// For the three disc mappings, the lens still traces and returns miTRUE, but with a zero
// direction.
TEST_F(Panoramic, LensOutsideTheDiscTracesTheZeroDirection) {
    // Raster (0, 0) is outside the disc of the fisheye, angular and ball mappings.
    for (int value : {1, 2, 4}) {
        host().reset();
        host().setTracing(true);
        // Starts non-zero, so a lens that skipped the trace would fail the zero-direction check.
        miVector traced{1, 1, 1};
        scriptedScene().trace = [&](miColor* r, miState*, miVector*, miVector* d) {
            traced = *d;
            *r = miColor{0, 0, 0, 0};
            return miFALSE;
        };
        auto& lens = host().create("tqLensPanoramic_v1", "lens");
        lens.setInteger("mapping", value);
        tqhost::SampleState s;
        s->cameraInstance = cameraInstance(kRotY);
        host().beginRender(s.get());
        miColor out{};
        EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
        EXPECT_TRUE(sameDirection({0, 0, 0}, traced)) << value;
        host().endRender(s.get());
    }
}

// The camera instance is pinned only for the transform, not across the
// trace; without a camera instance the direction stays in camera space.
TEST_F(Panoramic, LensPinsTheCameraOnlyForTheTransform) {
    // Raster (3, 3) over a 10 x 5 resolution normalises to (0.3, 0.6), so this is the camera-space
    // direction the lens should compute.
    const miVector ahead = TQC::dSphericalMapping().toDirection(TQC::dVector(0.3f, 0.6f, 0.0f));
    struct Case {
        bool withCamera;
        miVector expected;
    };
    const Case cases[] = {{true, rotate(ahead)}, {false, ahead}};
    for (const Case& c : cases) {
        host().reset();
        miTag camera = c.withCamera ? cameraInstance(kRotY) : miNULLTAG;
        // Starts at -1, so a missing trace cannot satisfy the check that nothing is pinned.
        long pinnedDuringTrace = -1;
        scriptedScene().trace = [&](miColor* r, miState*, miVector*, miVector*) {
            // Counts database pins while the trace runs; zero means the lens released the camera
            // instance before tracing.
            pinnedDuringTrace = host().db().totalPins();
            *r = miColor{0, 0, 0, 0};
            return miTRUE;
        };
        auto& lens = host().create("tqLensPanoramic_v1", "lens");
        lens.setInteger("mapping", 0);
        tqhost::SampleState s;
        s.camera.xResolution = 10;
        s.camera.yResolution = 5;
        s->cameraInstance = camera;
        s->rasterX = 3;
        s->rasterY = 3;
        host().beginRender(s.get());
        miColor out{};
        EXPECT_EQ(miTRUE, host().call(lens, out, s.get()));
        // With a null camera tag, no error is logged either; the direction is simply left
        // unrotated.
        EXPECT_EQ(0, pinnedDuringTrace) << c.withCamera;
        EXPECT_TRUE(sameDirection(c.expected, s->rayDirection)) << c.withCamera;
        EXPECT_TRUE(host().db().errors().empty()) << c.withCamera;
        host().endRender(s.get());
    }
}

// Both mapping inputs are connected to constant shaders (3 for the lens, 4 for the environment).
// After beginRender, only the environment's texture is evaluated, once per call, so the mappings
// are not re-read on each call.
TEST_F(Panoramic, MappingIsEvaluatedOncePerInstance) {
    scriptedScene().trace = [](miColor* r, miState*, miVector*, miVector*) {
        *r = miColor{0, 0, 0, 0};
        return miTRUE;
    };
    miTag texture = tqhost::addCoordinateTexture(host());
    auto& lens = host().create("tqLensPanoramic_v1", "lens");
    lens.connect("mapping", constantInteger("m1", 3));
    auto& env = host().create("tqEnvironmentPanoramic_v1", "env");
    env.connect("mapping", constantInteger("m2", 4));
    env.setTag("texture", texture);
    tqhost::SampleState s;
    s->cameraInstance = cameraInstance(kRotY);
    // The lens overwrites the ray direction, so it is set back before every environment call.
    s->rayDirection = {0, 0, -1};
    host().beginRender(s.get());
    // Cleared after beginRender, so whatever beginRender evaluated is not counted below.
    host().trace().clear();
    for (int i = 0; i < 3; ++i) {
        miColor out{};
        host().call(lens, out, s.get());
        s->rayDirection = {0, 0, -1};
        EXPECT_EQ(miTRUE, host().call(env, out, s.get()));
        // The fisheye's centre.
        EXPECT_TRUE(tqtest::sameColor({0.5f, 0.5f, 0.5f, 1.0f}, out));
    }
    // Shaders ran in strict call order, one record per call.
    EXPECT_EQ((std::vector<std::string>{"lens", "env", "lens", "env", "lens", "env"}), ran());
    EXPECT_EQ((std::vector<std::string>{"env.texture", "env.texture", "env.texture"}), evaluated());
    host().endRender(s.get());
}

// The environment takes the ray direction to internal space through toWorld (scripted here as
// rotate) and maps it to texture coordinates. The coordinate texture is expected to give those
// coordinates back as colour with alpha 1. The ray direction itself must stay untouched.
TEST_F(Panoramic, EnvironmentLooksUpTheMappedCoordinates) {
    const miVector directions[] = {{0, 0, -1}, {1, 0, 0}, {0.6f, 0.0f, -0.8f}, {-0.3f, 0.5f, 0.2f}, {0, -1, 0}};
    for (int value : kMappingValues) {
        Mapping expected = mappingFor(value);
        host().reset();
        host().setTracing(true);
        miTag texture = tqhost::addCoordinateTexture(host());
        // Internal space is world space turned by the rotation.
        scriptedScene().toWorld = [](miState*, miVector* r, const miVector* v) { *r = rotate(*v); };
        auto& env = host().create("tqEnvironmentPanoramic_v1", "env");
        env.setInteger("mapping", value);
        env.setTag("texture", texture);
        tqhost::SampleState s;
        host().beginRender(s.get());
        for (const miVector& d : directions) {
            s->rayDirection = d;
            miColor out{};
            EXPECT_EQ(miTRUE, host().call(env, out, s.get()));
            // The expectation uses the rotated direction, because the mapping works in internal
            // space.
            miVector uv = expected->toTextureCoordinates(TQC::dVector(rotate(d)));
            EXPECT_TRUE(tqtest::sameColor({uv.x, uv.y, uv.z, 1.0f}, out)) << "mapping " << value;
            EXPECT_TRUE(tqtest::sameVector(d, s->rayDirection));
        }
        host().endRender(s.get());
    }
}

TEST_F(Panoramic, EnvironmentFailures) {
    // Counters that show how far each case got before it failed.
    int toWorld = 0, lookups = 0;
    scriptedScene().toWorld = [&](miState*, miVector* r, const miVector* v) {
        ++toWorld;
        *r = *v;
    };
    miTag coords = tqhost::addCoordinateTexture(host());
    // Two failing lookups: one leaves the result alone, one writes red.
    miTag untouched = host().db().addString("sky.png");
    miTag writesRed = host().db().addString("sun.png");
    // The first tag fails and writes nothing, the second fails after writing red, and any other
    // tag goes to the real coordinate texture.
    scriptedScene().lookup = [&](miColor* r, miState*, miTag t, miVector* c) {
        ++lookups;
        if (t == untouched) return miFALSE;
        if (t == writesRed) {
            *r = miColor{1, 0, 0, 0.5f};
            return miFALSE;
        }
        return tqhost::lookupTexture(host(), r, t, c);
    };
    struct Case {
        const char* what;
        miTag texture;
        miVector direction;
        miBoolean returns;
        int toWorld, lookups;
        bool checkColour;
        miColor colour;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"no texture", miNULLTAG, {0, 0, -1}, miFALSE, 0, 0, true, {0, 0, 0, 0}},
        {"zero direction", coords, {0, -0.0f, 0}, miFALSE, 1, 0, true, {0, 0, 0, 0}},
        {"direction underflowing to zero length", coords, {1e-30f, 0, 0}, miFALSE, 1, 0, true, {0, 0, 0, 0}},
        {"not a number goes to the mapping", coords, {nan, 0, -1}, miTRUE, 1, 1, false, {}},
        {"failed lookup that writes nothing", untouched, {0, 0, -1}, miFALSE, 1, 1, true, {0, 0, 0, 0}},
        {"failed lookup keeps what it wrote", writesRed, {0, 0, -1}, miFALSE, 1, 1, true, {1, 0, 0, 0.5f}},
    };
    auto& env = host().create("tqEnvironmentPanoramic_v1", "env");
    // Each case overwrites the 4 bytes of the texture tag directly in the instance record at its
    // offset, so one instance serves every case.
    size_t off = env.offsetOf("texture");
    tqhost::SampleState s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(env.record() + off, &c.texture, 4);
        toWorld = lookups = 0;
        host().beginRender(s.get());
        s->rayDirection = c.direction;
        // Starts at all ones, so a case expecting zeros proves the environment cleared the result
        // before failing.
        miColor out{1, 1, 1, 1};
        EXPECT_EQ(c.returns, host().call(env, out, s.get()));
        EXPECT_EQ(c.toWorld, toWorld);
        EXPECT_EQ(c.lookups, lookups);
        // The NaN case returns miTRUE, but its colour is left unchecked.
        if (c.checkColour) {
            EXPECT_TRUE(tqtest::sameColor(c.colour, out));
        }
        host().endRender(s.get());
    }
}

// The lens and the environment with the same mapping give back each pixel's
// raster coordinates inside the mapping's domain, and black outside it.
TEST_F(Panoramic, RoundTripThroughAnEmptyScene) {
    // A 36 x 36 image has 1296 pixels.
    const int size = 36;
    for (int value : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("mapping " + std::to_string(value));
        host().reset();
        miTag texture = tqhost::addCoordinateTexture(host());
        auto& lens = host().create("tqLensPanoramic_v1", "lens");
        lens.setInteger("mapping", value);
        auto& env = host().create("tqEnvironmentPanoramic_v1", "env");
        env.setInteger("mapping", value);
        env.setTag("texture", texture);
        tqhost::Scene scene;
        scene.camera.width = scene.camera.height = size;
        scene.camera.lenses = {&lens};
        scene.environment = &env;
        scene.install(host());
        host().beginRender();
        // Renders the installed scene; the environment alone colours each pixel, because the scene
        // is empty.
        tqhost::Image image = scene.render(4);
        host().endRender();
        int inside = 0, outside = 0;
        for (int row = 0; row < size; ++row) {
            for (int x = 0; x < size; ++x) {
                // Pixel centre in 0..1, with v flipped because row 0 is the top. For example, x =
                // 0 and row = 0 give u = 1/72 and v = 71/72.
                float u = (x + 0.5f) / size, v = (size - 1 - row + 0.5f) / size;
                // Distance from the image centre in half-image units. For disc mappings, only r <
                // 0.9 is checked against the coordinates and only r > 1 against black; the band
                // between is checked neither way.
                double r = std::hypot(2.0 * u - 1.0, 2.0 * v - 1.0);
                bool disc = value == 1 || value == 2 || value == 4;
                const float* p = image.at(x, row);
                if (!disc || r < 0.9) {
                    ++inside;
                    EXPECT_NEAR(u, p[0], 2e-4) << x << "," << row;
                    EXPECT_NEAR(v, p[1], 2e-4) << x << "," << row;
                    // The coordinate texture's third coordinate is expected to come back as 0.5.
                    EXPECT_EQ(0.5f, p[2]);
                    EXPECT_EQ(1.0f, p[3]);
                } else if (r > 1.0) {
                    ++outside;
                    EXPECT_TRUE(tqtest::sameFloats(std::vector<float>{0, 0, 0, 0}.data(), p, 4)) << x << "," << row;
                }
            }
        }
        // The counts keep the region checks from passing vacuously. A disc of radius 0.9 covers
        // about 0.636 of the image (about 824 pixels), and r > 1 covers about 0.215 (about 278).
        EXPECT_GT(inside, 500);
        if (value == 1 || value == 2 || value == 4) {
            EXPECT_GT(outside, 200);
        }
    }
}

TEST_F(Panoramic, DeclarationMatchesTheRecord) {
    // Checks that the declared parameters sit at the record struct's offsets and that the sizes
    // agree.
    EXPECT_TRUE(tqtest::layoutMatches("tqEnvironmentPanoramic_v1", sizeof(_tqEnvironmentPanoramicParams),
                                      {TQ_FIELD(_tqEnvironmentPanoramicParams, mapping),
                                       TQ_FIELD(_tqEnvironmentPanoramicParams, texture)}));
}

}  // namespace
