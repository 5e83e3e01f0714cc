// Scene mode of the host: the ray caster, the lens chain and mi_trace_eye,
// textures, matrices, the tiled render, scene files and tqrender's errors.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "testFiles.h"
#include "render/scene.h"
#include "sceneRender.h"
#include "scenefile/reader.h"
#include "image/texture.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;
using tqhost::SceneObject;

// What a material saw of its state.
struct Seen {
    // calls counts every material invocation, but state, parent, uv and objectName hold only the
    // last one, so tests reset calls to 0 before a shade and assert exactly 1 before trusting the
    // copy.
    int calls = 0;
    miState state{};
    const miState* parent = nullptr;
    miVector uv{};
    std::string objectName;
};

// Fixture that builds materials, lenses and environments as host builtins and turns them into
// scene objects; each test installs a Scene, brackets its shading with beginRender and endRender,
// and shades single pixels.
class Scene : public tqtest::HostTest {
protected:
    // Declares a builtin named "builtin:" plus name with a colour result, registers fn for it, and
    // creates an instance called name; the returned reference is what SceneObject::material,
    // camera lenses and the environment point at.
    tqhost::Instance& builtin(const std::string& name, tqhost::BuiltinFn fn) {
        tqhost::Declaration d;
        d.name = "builtin:" + name;
        d.result = tqhost::Type::color();
        return host().create(host().addBuiltin(d, std::move(fn)), name);
    }
    // A material that keeps its state and returns `colour`.
    tqhost::Instance& recorder(const std::string& name, Seen& seen, miColor colour = {1, 0, 0, 1}) {
        // Captures seen by reference, so the Seen must outlive every shade that can reach this
        // material; this is captured to reach the host database while shading.
        return builtin(name, [this, &seen, colour](void* r, miState* s, void*) {
            ++seen.calls;
            seen.state = *s;
            seen.parent = s->parent;
            // (-1, -1, -1) marks a state with no texture coordinates, so a test can tell absent
            // coordinates from a real (0, 0, 0).
            seen.uv = s->textureCount > 0 ? s->textureCoords[0] : miVector{-1, -1, -1};
            // The object name is found through the instance's parentTag; an empty objectName means
            // the instance tag did not resolve or its parent has no name.
            const miInstance* inst = static_cast<const miInstance*>(host().db().peek(s->instanceTag));
            const char* name = inst ? host().db().name(inst->parentTag) : nullptr;
            seen.objectName = name ? name : "";
            *static_cast<miColor*>(r) = colour;
            return miTRUE;
        });
    }
    // Sets only shape, name, centre, radius and material; every other field keeps its default, and
    // material is stored as a pointer into the host's instance.
    SceneObject sphere(const std::string& name, miVector centre, float radius, tqhost::Instance& material) {
        SceneObject o;
        o.shape = SceneObject::Shape::Sphere;
        o.name = name;
        o.centre = centre;
        o.radius = radius;
        o.material = &material;
        return o;
    }
    // A fresh SampleState for every call, so nothing carries over from one shaded pixel to the
    // next.
    miColor shade(const tqhost::Scene& scene, int x, int row) {
        tqhost::SampleState s;
        return scene.shadePixel(s, x, row);
    }
};

// The pinhole ray of a pixel of a camera at the origin looking along -z.
void pinhole(int width, int height, float fov, int x, int row, double d[3]) {
    // fov is in degrees, so fov * pi / 360 is the half angle; for 90 degrees half is 1.
    double half = std::tan(fov * M_PI / 360.0);
    // Maps the pixel centre x + 0.5 onto [-1, 1] times half; for width 65, pixel 32 gives 2 * 32.5
    // / 65 - 1 = 0.
    d[0] = (2.0 * (x + 0.5) / width - 1.0) * half;
    // height - 1 - row flips the rows so row 0 is the top, and height / width keeps square pixels
    // on a non-square image; row 32 of 65 gives 0.
    d[1] = (2.0 * (height - 1 - row + 0.5) / height - 1.0) * half * height / width;
    d[2] = -1.0;
    // Normalised, so a distance t along d is also the ray length the host reports.
    double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) d[k] /= l;
}

TEST_F(Scene, SphereDepthNormalAndState) {
    Seen seen;
    auto& mat = recorder("mat", seen, {0.5f, 0.25f, 1, 1});
    tqhost::Scene scene;
    scene.camera.width = scene.camera.height = 65;
    scene.camera.fieldOfView = 90;
    // A unit sphere 5 units ahead: the centre ray enters at z = -4, 4 units from the camera at the
    // origin.
    scene.objects.push_back(sphere("ball", {0, 0, -5}, 1, mat));
    // A label with the top bit set checks that objectLabel passes through as an unsigned value
    // unchanged.
    scene.objects[0].label = 0x80000001u;
    scene.install(host());
    host().beginRender();

    // The centre pixel looks straight at the sphere.
    EXPECT_TRUE(tqtest::sameColor({0.5f, 0.25f, 1, 1}, shade(scene, 32, 32)));
    // ASSERT rather than EXPECT, since without a call seen.state would be default-initialised and
    // the checks below meaningless.
    ASSERT_EQ(1, seen.calls);
    const miState& st = seen.state;
    EXPECT_EQ(4.0, st.rayLength);
    EXPECT_TRUE(tqtest::sameVector({0, 0, -4}, st.point));
    // The outward normal is (point - centre) / radius = ((0, 0, -4) - (0, 0, -5)) / 1 = (0, 0, 1),
    // facing the camera.
    EXPECT_TRUE(tqtest::sameVector({0, 0, 1}, st.normal));
    EXPECT_TRUE(tqtest::sameVector({0, 0, 1}, st.geometricNormal));
    EXPECT_TRUE(tqtest::sameVector({0, 0, -1}, st.rayDirection));
    // dotND is normal . direction = (0, 0, 1) . (0, 0, -1) = -1 for a head-on hit.
    EXPECT_EQ(-1.0f, st.dotND);
    EXPECT_EQ(0, st.normalInverted);
    EXPECT_EQ(0x80000001u, st.objectLabel);
    EXPECT_EQ(scene.objects[0].instance, st.instanceTag);
    EXPECT_EQ("ball", seen.objectName);
    EXPECT_EQ(rayTypeEye, st.rayType);
    // Raster coordinates are the pixel centre: pixel 32 plus 0.5.
    EXPECT_EQ(32.5f, st.rasterX);
    EXPECT_EQ(32.5f, st.rasterY);
    EXPECT_EQ(1, st.textureCount);
    EXPECT_TRUE(tqtest::sameVector({0.5f, 0.5f, 0}, seen.uv));
    EXPECT_NE(nullptr, seen.parent);
    EXPECT_EQ(scene.camera.instance, st.cameraInstance);
    EXPECT_EQ(65, st.camera->xResolution);

    // Off-centre pixels against the ray-sphere solution.
    struct Pixel {
        int x, row;
    };
    // Pixels a few steps off centre that still land on the sphere, so the hit distance and normal
    // vary from the centre case.
    for (Pixel p : {Pixel{35, 30}, Pixel{29, 34}, Pixel{32, 27}}) {
        double d[3];
        pinhole(65, 65, 90, p.x, p.row, d);
        double b = 5 * d[2], t = -b - std::sqrt(b * b - 24);  // o - c = (0, 0, 5); |o - c|^2 - r^2 = 24
        seen.calls = 0;
        shade(scene, p.x, p.row);
        ASSERT_EQ(1, seen.calls);
        EXPECT_NEAR(t, seen.state.rayLength, 1e-6) << p.x << "," << p.row;
        // hit minus the centre (0, 0, -5) is the outward normal, since the radius is 1.
        const double hit[3] = {d[0] * t, d[1] * t, d[2] * t + 5};
        EXPECT_NEAR(hit[0], seen.state.normal.x, 1e-6);
        EXPECT_NEAR(hit[1], seen.state.normal.y, 1e-6);
        EXPECT_NEAR(hit[2], seen.state.normal.z, 1e-6);
        EXPECT_NEAR(-(hit[0] * d[0] + hit[1] * d[1] + hit[2] * d[2]), -seen.state.dotND, 1e-6);
    }
    // A miss without an environment is transparent black.
    seen.calls = 0;
    // The corner pixel's ray is roughly (-1, 1, -1) before normalising and passes well wide of a
    // unit sphere at distance 5, so the material must not be called.
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, shade(scene, 0, 0)));
    EXPECT_EQ(0, seen.calls);
    host().endRender();
}

TEST_F(Scene, InsideASphereTheNormalIsInverted) {
    Seen seen;
    auto& mat = recorder("mat", seen);
    tqhost::Scene scene;
    scene.camera.width = scene.camera.height = 5;
    // Camera at the sphere's centre looking along -z, so every ray leaves the sphere from inside
    // after exactly the radius, 2.
    tqhost::lookAtMatrix({1, 2, 3}, {1, 2, 0}, {0, 1, 0}, scene.camera.localToGlobal);
    scene.objects.push_back(sphere("room", {1, 2, 3}, 2, mat));
    scene.install(host());
    host().beginRender();
    shade(scene, 2, 2);
    EXPECT_NEAR(2.0, seen.state.rayLength, 1e-6);
    // From inside, the outward normal points along the ray; normalInverted is 1 and dotND is still
    // -1, so the normal handed to the material is flipped to face the ray.
    EXPECT_EQ(1, seen.state.normalInverted);
    EXPECT_NEAR(-1.0, seen.state.dotND, 1e-6);
    // Facing the ray: against the direction of travel.
    const miVector& n = seen.state.normal;
    const miVector& d = seen.state.rayDirection;
    // Compared against -0.999 rather than -1 to allow rounding in the camera matrix.
    EXPECT_LT(n.x * d.x + n.y * d.y + n.z * d.z, -0.999f);
    host().endRender();
}

TEST_F(Scene, RectangleInFrontOfAPlane) {
    Seen front, back;
    auto& a = recorder("a", front);
    auto& b = recorder("b", back, {0, 1, 0, 1});
    tqhost::Scene scene;
    scene.camera.width = scene.camera.height = 33;
    scene.camera.fieldOfView = 90;
    SceneObject card;
    card.shape = SceneObject::Shape::Rectangle;
    card.name = "card";
    // The card spans x from -1 to 1 and y from -1 to 3 at z = -3; the centre ray hits (0, 0, -3),
    // giving u = 1 / 2 = 0.5 and v = 1 / 4 = 0.25 along the two edges.
    card.centre = {-1, -1, -3};
    card.a = {2, 0, 0};
    card.b = {0, 4, 0};
    card.material = &a;
    SceneObject wall;
    wall.shape = SceneObject::Shape::Plane;
    wall.name = "wall";
    wall.centre = {0, 0, -10};
    wall.a = {0, 0, 5};
    wall.material = &b;
    // The wall is listed before the card, so the card winning the centre pixel shows the nearest
    // hit is chosen, not the first object.
    scene.objects = {wall, card};
    scene.install(host());
    host().beginRender();
    shade(scene, 16, 16);
    EXPECT_EQ(1, front.calls);
    EXPECT_EQ(3.0, front.state.rayLength);
    EXPECT_TRUE(tqtest::sameVector({0.5f, 0.25f, 0}, front.uv));
    EXPECT_EQ("card", front.objectName);
    // A corner pixel passes beside the card and meets the wall.
    EXPECT_TRUE(tqtest::sameColor({0, 1, 0, 1}, shade(scene, 0, 0)));
    double d[3];
    pinhole(33, 33, 90, 0, 0, d);
    // The wall lies in the plane z = -10, so along a unit direction d the distance is -10 / d_z.
    EXPECT_NEAR(-10 / d[2], back.state.rayLength, 1e-5);
    EXPECT_EQ("wall", back.objectName);
    EXPECT_EQ(0, back.state.normalInverted);
    host().endRender();
}

// The texture coordinates of each object type, as the README gives them:
// tqhostUV as the material, the pixel of a 1x1 camera that looks straight at
// a known point of the object.
TEST_F(Scene, TextureCoordinatesOfEachObjectType) {
    // position, lookAt and up are JSON text spliced into the camera transform; u and v are the
    // expected red and green of the single rendered pixel.
    struct Case {
        const char* what;
        std::string object, position, lookAt, up;
        float u, v;
    };
    const std::string ball = R"("type": "sphere", "center": [0, 0, -5], "radius": 1)";
    // For the tilted plane the hit (0, 0, 0) minus point (1, 1, -1) is (-1, -1, 1): along +x that
    // is u = -1, and along (0, 1, -1) / sqrt 2 it is v = -2 / sqrt 2 = -sqrt 2.
    const float r2 = std::sqrt(2.0f);
    const Case cases[] = {
        {"sphere at +z", ball, "[0, 0, 0]", "[0, 0, -5]", "[0, 1, 0]", 0.5f, 0.5f},
        {"sphere at +x", ball, "[5, 0, -5]", "[0, 0, -5]", "[0, 1, 0]", 0.75f, 0.5f},
        {"sphere at +x+y", ball, "[3, 3, -5]", "[0, 0, -5]", "[0, 1, 0]", 0.75f, 0.75f},
        {"sphere at -x-y", ball, "[-3, -3, -5]", "[0, 0, -5]", "[0, 1, 0]", 0.25f, 0.25f},
        // From `point`, in scene units: the origin is the hit.
        {"plane +y", R"("type": "plane", "point": [2, 0, 3], "normal": [0, 1, 0])", "[0, 5, 0]", "[0, 0, 0]",
         "[0, 0, -1]", 2, -3},
        {"plane -y", R"("type": "plane", "point": [2, 0, 3], "normal": [0, -3, 0])", "[0, -5, 0]", "[0, 0, 0]",
         "[0, 0, -1]", -2, -3},
        {"plane +z", R"("type": "plane", "point": [-1, -2, 0], "normal": [0, 0, 1])", "[0, 0, 5]", "[0, 0, 0]",
         "[0, 1, 0]", 1, 2},
        {"plane +x", R"("type": "plane", "point": [0, 1, 2], "normal": [1, 0, 0])", "[5, 0, 0]", "[0, 0, 0]",
         "[0, 1, 0]", 2, -1},
        // |n.y| below 0.9: u along +y x n = +x, v along n x u = (0, 1, -1) / sqrt 2.
        {"plane tilted", R"("type": "plane", "point": [1, 1, -1], "normal": [0, 2, 2])", "[0, 3, 3]", "[0, 0, 0]",
         "[0, 1, 0]", -1, -r2},
        // corner + u edgeU + v edgeV with edges that are not perpendicular.
        {"rectangle front", R"("type": "rectangle", "corner": [-1, -1, -3], "edgeU": [4, 0, 0], "edgeV": [1, 2, 0])",
         "[0, 0, 0]", "[0, 0, -3]", "[0, 1, 0]", 0.125f, 0.5f},
        {"rectangle back", R"("type": "rectangle", "corner": [-1, -1, -3], "edgeU": [4, 0, 0], "edgeV": [1, 2, 0])",
         "[0, 0, -6]", "[0, 0, -3]", "[0, 1, 0]", 0.125f, 0.5f},
    };
    // SCOPED_TRACE names the failing case, and reset clears the host so each case renders a scene
    // of its own from scratch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().reset();
        // A 1x1 image with a 10 degree field of view, so the single pixel's ray points along
        // position-to-lookAt at the chosen point; for the rectangle, (0, 0, -3) minus the corner
        // is (1, 1, 0) = 0.125 * (4, 0, 0) + 0.5 * (1, 2, 0).
        tqhost::Image image = tqtest::renderScene(
            R"({"mode": "scene", "libraries": ["utilnodes"], "instances": [{"name": "uv", "shader": "tqhostUV"}],
                "camera": {"resolution": [1, 1], "fov": 10,
                           "transform": {"position": )" + c.position + R"(, "lookAt": )" + c.lookAt +
            R"(, "up": )" + c.up + R"(}},
                "objects": [{"name": "it", "material": "uv", )" + c.object + R"(}], "output": "x.exr"})");
        ASSERT_EQ(1, image.width);
        const float* p = image.at(0, 0);
        EXPECT_NEAR(c.u, p[0], 1e-5);
        EXPECT_NEAR(c.v, p[1], 1e-5);
        // tqhostUV leaves blue at 0 and alpha at 1, so only u and v vary.
        EXPECT_EQ(0.0f, p[2]);
        EXPECT_EQ(1.0f, p[3]);
    }
}

TEST_F(Scene, LensChainAndTraceSemantics) {
    std::vector<std::string> order;
    miVector secondSaw{}, envSaw{9, 9, 9};
    bool stateKept = true;
    // 7 is neither miTRUE nor miFALSE, so the later check also shows that first's trace actually
    // ran.
    miBoolean traceReturned = 7;
    miVector firstSends{0, 0, -1};
    auto& first = builtin("first", [&](void* r, miState* s, void*) {
        order.push_back("first");
        miState before = *s;
        miColor c{5, 5, 5, 5};
        miVector o = s->rayOrigin, d = firstSends;
        traceReturned = mi_trace_eye(&c, s, &o, &d);
        // mi_trace_eye must leave the caller's state byte for byte as it was, even though the next
        // lens sees a new direction.
        stateKept = stateKept && std::memcmp(&before, s, sizeof before) == 0;
        *static_cast<miColor*>(r) = miColor{c.r * 2, c.g * 2, c.b * 2, c.a};
        return miTRUE;
    });
    auto& second = builtin("second", [&](void* r, miState* s, void*) {
        order.push_back("second");
        secondSaw = s->rayDirection;
        return mi_trace_eye(static_cast<miColor*>(r), s, &s->rayOrigin, &s->rayDirection);
    });
    auto& env = builtin("env", [&](void* r, miState* s, void*) {
        order.push_back("env");
        envSaw = s->rayDirection;
        *static_cast<miColor*>(r) = miColor{0.25f, 0.5f, 0.75f, 1};
        return miTRUE;
    });
    Seen seen;
    auto& mat = recorder("mat", seen);
    tqhost::Scene scene;
    scene.camera.width = scene.camera.height = 8;
    scene.camera.lenses = {&first, &second};
    scene.environment = &env;
    scene.install(host());
    host().beginRender();

    // No objects yet, so the ray misses and reaches env: its (0.25, 0.5, 0.75, 1) is doubled by
    // first into (0.5, 1, 1.5), with alpha left at 1.
    EXPECT_TRUE(tqtest::sameColor({0.5f, 1, 1.5f, 1}, shade(scene, 1, 6)));
    EXPECT_EQ((std::vector<std::string>{"first", "second", "env"}), order);
    // second sees the direction first traced, not the pixel's own ray, so a trace from a lens
    // hands its arguments to the next lens.
    EXPECT_TRUE(tqtest::sameVector({0, 0, -1}, secondSaw));
    EXPECT_TRUE(tqtest::sameVector({0, 0, -1}, envSaw));
    EXPECT_EQ(miTRUE, traceReturned);

    // A zero direction is a miss even with an object straight ahead; the
    // environment sees the zero direction.
    scene.objects.push_back(sphere("ball", {0, 0, -5}, 1, mat));
    firstSends = {0, 0, 0};
    order.clear();
    shade(scene, 4, 4);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "env"}), order);
    EXPECT_TRUE(tqtest::sameVector({0, 0, 0}, envSaw));
    EXPECT_EQ(0, seen.calls);

    // Straight ahead the last lens's trace reaches the material.
    firstSends = {0, 0, -1};
    // The red material's (1, 0, 0, 1) comes back through second and is doubled by first to (2, 0,
    // 0), alpha 1.
    EXPECT_TRUE(tqtest::sameColor({2, 0, 0, 1}, shade(scene, 4, 4)));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(4.0, seen.state.rayLength);
    EXPECT_TRUE(stateKept);
    host().endRender();

    // Without an environment a miss writes transparent black and fails.
    host().reset();
    tqhost::Scene empty;
    empty.install(host());
    tqhost::SampleState s;
    host().beginRender(s.get());
    miColor c{3, 3, 3, 3};
    miVector o{0, 0, 0}, d{0, 1, 0};
    // A ray along +y in an empty scene misses; the 3s in c are overwritten and the call reports
    // failure.
    EXPECT_EQ(miFALSE, mi_trace_eye(&c, s.get(), &o, &d));
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, c));
    host().endRender(s.get());
}

// A material that traces again between two mirrors ends at the depth limit
// instead of recursing without end.
TEST_F(Scene, TracesFromMaterialsStopAtTheDepthLimit) {
    int calls = 0;
    auto& mirror = builtin("mirror", [&](void* r, miState* s, void*) {
        ++calls;
        miVector back{-s->rayDirection.x, -s->rayDirection.y, -s->rayDirection.z};
        miColor c{0, 0, 0, 0};
        miBoolean ok = mi_trace_eye(&c, s, &s->point, &back);
        *static_cast<miColor*>(r) = ok ? c : miColor{1, 1, 1, 1};
        return miTRUE;
    });
    tqhost::Scene scene;
    scene.camera.width = scene.camera.height = 3;
    // Two planes facing each other along the z axis, so a ray sent straight back from one hits the
    // other and bounces without end.
    for (float z : {-5.0f, 5.0f}) {
        SceneObject wall;
        wall.shape = SceneObject::Shape::Plane;
        wall.centre = {0, 0, z};
        wall.a = {0, 0, 1};
        wall.material = &mirror;
        scene.objects.push_back(wall);
    }
    scene.install(host());
    host().beginRender();
    // The centre pixel of a 3x3 image looks straight along -z at the far wall.
    EXPECT_TRUE(tqtest::sameColor({1, 1, 1, 1}, shade(scene, 1, 1)));
    EXPECT_EQ(64, calls);  // 64 nested traces reach a material; the next one is refused
    host().endRender();
}

// The example scene, rendered at 1 and at 8 threads.
TEST_F(Scene, ConcurrencyOneAndManyThreadsGiveTheSamePixels) {
    // Renders the example scene at 1 and at 8 threads; memcmp then demands bit-identical floats,
    // not a tolerance.
    std::vector<tqhost::Image> images =
        tqtest::renderAtThreadCounts(tqtest::sourceDir() + "/examples/scene-shapes.json", {1, 8});
    const tqhost::Image &one = images[0], &many = images[1];
    ASSERT_EQ(one.pixels.size(), many.pixels.size());
    EXPECT_EQ(0, std::memcmp(one.pixels.data(), many.pixels.data(), one.pixels.size() * sizeof(float)));
}

// Against the reference render beside the test; 8-bit PNG, so a tolerance of
// 2/255 per channel allows for last-bit differences of the maths library.
TEST_F(Scene, GoldenImage) {
    tqhost::Image image = tqhost::renderFile(host(), tqtest::sourceDir() + "/examples/scene-shapes.json", 4);
    // Surfaces seen from behind give negative colours; the example clamps
    // them, so that its gamma lens makes no NaN.
    EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](float v) { return std::isfinite(v); }));
    // The process id in the file name keeps concurrent test runs from sharing the temporary file.
    std::string out = (fs::temp_directory_path() / ("tq-scene-golden-" + std::to_string(getpid()) + ".png")).string();
    tqhost::writeImage(image, out);
    OIIO::ImageBuf rendered(out), golden(tqtest::sourceDir() + "/tests/data/scene-shapes.png");
    // Pixels above 2/255 count as failures and those above 1/255 only as warnings; nfail counts
    // the failures.
    auto result = OIIO::ImageBufAlgo::compare(rendered, golden, 2.0f / 255.0f, 1.0f / 255.0f);
    // Removed before the expectations, so a failing comparison leaves no file behind.
    fs::remove(out);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(0u, result.nfail) << "max error " << result.maxerror << " at " << result.maxx << "," << result.maxy;
}

TEST_F(Scene, ImageTextureLookups) {
    tqhost::Image img;
    img.width = img.height = 2;
    // Rows from the top: red, green / blue, white.
    img.pixels = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    miTag tex = tqhost::addImageTexture(host(), img, "quad");
    miTag coords = tqhost::addCoordinateTexture(host());
    miTag text = host().db().addString("not a texture");
    const float nan = std::nanf("");
    struct Row {
        miTag texture;
        miVector at;
        miBoolean ok;
        miColor expected;
    };
    const Row rows[] = {
        {tex, {0.25f, 0.75f, 0}, miTRUE, {1, 0, 0, 1}},         // top-left texel centre
        {tex, {0.75f, 0.25f, 0}, miTRUE, {1, 1, 1, 1}},         // bottom-right
        {tex, {0.5f, 0.5f, 0}, miTRUE, {0.5f, 0.5f, 0.5f, 1}},  // all four
        {tex, {0.25f, 0.5f, 0}, miTRUE, {0.5f, 0, 0.5f, 1}},    // left column
        {tex, {-5, 7, 0}, miTRUE, {1, 0, 0, 1}},                // clamped to the corner
        {tex, {0, 1, 0}, miTRUE, {1, 0, 0, 1}},
        {tex, {nan, 0.5f, 0}, miFALSE, {0, 0, 0, 0}},
        {tex, {0.5f, HUGE_VALF, 0}, miFALSE, {0, 0, 0, 0}},
        {coords, {nan, 2, -3}, miTRUE, {nan, 2, -3, 1}},
        {text, {0.5f, 0.5f, 0}, miFALSE, {0, 0, 0, 0}},
        {miNULLTAG, {0.5f, 0.5f, 0}, miFALSE, {0, 0, 0, 0}},
        {9999, {0.5f, 0.5f, 0}, miFALSE, {0, 0, 0, 0}},
    };
    tqhost::SampleState s;
    for (const Row& r : rows) {
        miColor c{7, 7, 7, 7};
        miVector at = r.at;
        EXPECT_EQ(r.ok, mi_lookup_color_texture(&c, s.get(), r.texture, &at));
        EXPECT_TRUE(tqtest::sameColor(r.expected, c)) << r.at.x << "," << r.at.y;
    }
    // No database entry stays pinned after the lookups, including those that failed on a bad tag
    // or bad coordinates.
    EXPECT_EQ(0, host().db().totalPins());

    // A file read through OpenImageIO keeps its orientation: sky at the top.
    miTag sky = tqhost::loadImageTexture(host(), tqtest::sourceDir() + "/examples/textures/sky.png");
    miColor top{}, bottom{};
    miVector up{0.3f, 0.99f, 0}, down{0.3f, 0.01f, 0};
    EXPECT_EQ(miTRUE, mi_lookup_color_texture(&top, s.get(), sky, &up));
    EXPECT_EQ(miTRUE, mi_lookup_color_texture(&bottom, s.get(), sky, &down));
    EXPECT_GT(top.b, top.r);
    EXPECT_GT(bottom.r, bottom.b);
    // A missing file is reported by throwing SceneError, not by returning a tag.
    EXPECT_THROW(tqhost::loadImageTexture(host(), "/nonexistent/sky.png"), tqhost::SceneError);
}

TEST_F(Scene, MatrixFunctions) {
    // Row vectors: p' = p * M; a direction ignores the translation row.
    const miMatrix m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    miVector v{1, 2, 3}, r{};
    mi_vector_transform(&r, &v, m);
    EXPECT_TRUE(tqtest::sameVector({-2, 1, 6}, r));
    mi_vector_transform(&v, &v, m);  // in place
    EXPECT_TRUE(tqtest::sameVector({-2, 1, 6}, v));
    // A null matrix leaves the vector as it is.
    mi_vector_transform(&r, &v, nullptr);
    EXPECT_TRUE(tqtest::sameVector(v, r));

    miMatrix id;
    std::fill(id, id + 16, 5.0f);
    mi_matrix_ident(id);
    // i % 5 == 0 picks indices 0, 5, 10 and 15, the diagonal of a 4x4 matrix.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, id[i]) << i;

    miMatrix inv;
    ASSERT_TRUE(tqhost::invertMatrix(m, inv));
    miVector back{};
    // The inverse carries (-2, 1, 6) back to (1, 2, 3).
    mi_vector_transform(&back, &r, inv);
    EXPECT_TRUE(tqtest::sameVector({1, 2, 3}, back));
    // The first two rows, (1, 0, 0) and (2, 0, 0), are parallel, so the matrix has no inverse.
    const miMatrix singular = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(tqhost::invertMatrix(singular, inv));

    // Without a scene the internal space is world space.
    tqhost::SampleState s;
    miVector w{};
    // No scene is installed, so the vector comes back unchanged.
    mi_vector_to_world(s.get(), &w, &v);
    EXPECT_TRUE(tqtest::sameVector(v, w));
}

// tqrender ends with a message naming the file and the field.
TEST_F(Scene, BadSceneFilesFailWithFileAndField) {
    // The @...@ markers are filled in per row: the row's edits are applied first and the defaults
    // after them, and only the first occurrence of each is replaced, so a row's value wins and a
    // marker it already consumed is skipped.
    const std::string good = R"({"mode": "scene", "libraries": ["utilnodes"],
        "instances": [{"name": "n", "shader": "tqStateNormal_v1"}],
        @TEXTURES@
        "camera": {"resolution": @RES@, "lenses": @LENSES@},
        "objects": [{"type": "@TYPE@", "name": "o", "material": "n", "center": [0, 0, -3], "radius": @RADIUS@}],
        "output": "x.png"})";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        const char* field;
        const char* message;
    };
    const Row rows[] = {
        {"unknown object type", {{"@TYPE@", "cone"}}, "objects[0].type", "unknown object type 'cone'"},
        {"missing texture file", {{"@TEXTURES@", R"("textures": [{"name": "t", "file": "missing.png"}],)"}},
         "textures[0].file", "missing.png"},
        {"bad resolution", {{"@RES@", "[0, 10]"}}, "camera.resolution", "width and height"},
        {"fractional resolution", {{"@RES@", "[10.5, 10]"}}, "camera.resolution", "whole pixels"},
        {"unknown lens", {{"@LENSES@", R"(["nobody"])"}}, "camera.lenses[0]", "no instance named 'nobody'"},
        {"negative radius", {{"@RADIUS@", "-1"}}, "objects[0].radius", "positive"},
        // The rectangle's fields in place of the sphere's.
        {"rectangle without area",
         {{"@TYPE@", "rectangle"},
          {R"("center": [0, 0, -3], "radius": @RADIUS@)", R"("corner": [0, 0, -3], "edgeU": [1, 0, 0], "edgeV": [-2, 0, 0])"}},
         "objects[0].edgeV", "parallel to edgeU"},
    };
    tqtest::TempDir dir("scene-bad");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = good;
        std::vector<std::pair<std::string, std::string>> edits = row.edits;
        for (auto def : {std::pair<std::string, std::string>{"@TEXTURES@", ""}, {"@RES@", "[8, 8]"}, {"@LENSES@", "[]"},
                         {"@TYPE@", "sphere"}, {"@RADIUS@", "1"}})
            edits.push_back(def);
        for (const auto& e : edits) {
            size_t at = text.find(e.first);
            if (at != std::string::npos) text.replace(at, e.first.size(), e.second);
        }
        fs::path scene = dir.write("bad.json", text);
        fs::path err = dir / "err.txt";
        // Paths are single-quoted for the shell; stdout is discarded and stderr is kept in err.txt
        // for the message checks.
        std::string cmd = "'" + tqtest::buildDir() + "/host/tqrender' '" + scene.string() + "' -o '" + dir.string() +
                          "' > /dev/null 2> '" + err.string() + "'";
        int status = std::system(cmd.c_str());
        // WIFEXITED rules out a crash or a signal, so the exit code of 1 is a deliberate failure.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(1, WEXITSTATUS(status));
        std::string message = tqtest::readFile(err);
        // The message must carry the scene path and the field path, each followed by ": ".
        EXPECT_NE(std::string::npos, message.find(scene.string() + ": " + row.field + ": ")) << message;
        EXPECT_NE(std::string::npos, message.find(row.message)) << message;
        // A failed scene must write no output file; the directory is reused across rows, so this
        // holds for every row.
        EXPECT_FALSE(fs::exists(dir / "x.png"));
    }
    // The unedited scene renders.
    std::string text = good;
    for (auto def : {std::pair<std::string, std::string>{"@TEXTURES@", ""}, {"@RES@", "[8, 8]"}, {"@LENSES@", "[]"},
                     {"@TYPE@", "sphere"}, {"@RADIUS@", "1"}})
        text.replace(text.find(def.first), def.first.size(), def.second);
    dir.write("good.json", text);
    std::string cmd = "'" + tqtest::buildDir() + "/host/tqrender' '" + (dir / "good.json").string() + "' -o '" +
                      dir.string() + "' > /dev/null 2>&1";
    // std::system returns 0 only when tqrender exits with status 0.
    EXPECT_EQ(0, std::system(cmd.c_str()));
    EXPECT_TRUE(fs::exists(dir / "x.png"));
}

}  // namespace
