// The ray caster of scene mode: a pinhole camera, a lens chain, objects with
// materials and an environment; the scene that mi_trace_eye, shadows and
// object area lights see.
//
// Spaces: the renderer's internal space is world space, so
// mi_vector_to_world gives its input back. The camera looks along its local
// -z with +y up; its instance transform carries camera space into world space.
// Matrices are row vectors, p' = p * M, translation in elements 12 to 14.
//
// Tracing: for each pixel the host calls the first lens with an eye state.
// mi_trace_eye from lens k calls lens k + 1 with a copy of the caller's state
// carrying the new ray; from the last lens (or from a material) it intersects
// the scene and calls the hit object's material with a child state, or on a
// miss the environment with the ray direction (transparent black without
// one). It always writes its colour and never changes the caller's state; a
// zero or non-finite direction hits nothing.
#ifndef TQHOST_SCENE_H
#define TQHOST_SCENE_H

#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/matrix.h"
#include "image/image.h"

namespace tqhost {

// mi_trace_eye nests at most this deep: a material that traces again could
// otherwise recurse without end.
constexpr int kMaxTraceDepth = 64;
// Lenses of a camera at most: each one nests a trace, and half the depth is
// left to the materials' own rays (reflections, refractions).
constexpr int kMaxLenses = kMaxTraceDepth / 2;

struct SceneObject {
    enum class Shape { Sphere, Plane, Rectangle };
    Shape shape = Shape::Sphere;
    std::string name;
    miUint label = 0;
    Instance* material = nullptr;
    // What the object lets through to shadow rays: opaque by default.
    miColor shadowTransmittance{0, 0, 0, 1};
    // Sphere: centre and radius. Plane: a point and the normal (a).
    // Rectangle: a corner and the two edges from it (a, b); its texture
    // coordinates run from 0 to 1 along the edges.
    miVector centre{0, 0, 0};
    float radius = 1;
    miVector a{0, 1, 0}, b{0, 0, 0};
    miVector motion{0, 0, 0};  // the motion vector of its hits
    // Database records made by Scene::install (unless made before): the
    // object and its instance (whose parentTag is the object, named after it).
    miTag item = 0, instance = 0;
};

struct SceneCamera {
    int width = 64, height = 64;
    float fieldOfView = 60;  // horizontal, in degrees
    miMatrix localToGlobal = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<Instance*> lenses;
    miTag instance = 0;  // made by Scene::install
};

struct Hit {
    double distance = 0;
    const SceneObject* object = nullptr;
    miVector point{0, 0, 0}, normal{0, 0, 0};  // normal of the surface, not yet facing the ray
    miVector uv{0, 0, 0};
};

class TQHOST_API Scene : public SceneView {
public:
    Scene() = default;
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    SceneCamera camera;
    std::vector<SceneObject> objects;
    Instance* environment = nullptr;
    // The render options that eye states point at; shadows on.
    miOptions options{0, 1};
    // The camera record that init and every sample see: its resolution and
    // lists (lenses, outputs, passes), which set-up shaders extend.
    miCamera cameraRecord{};

    // The database records of an object: the object (a string record named
    // after it) and its instance.
    static void addObjectRecords(Host& host, SceneObject& object);

    // Adds the camera and object records to the database (those not made
    // before), makes the camera record carry the resolution and the lenses
    // as a list, and makes this the scene that the renderer functions trace.
    // The scene must outlive the render.
    void install(Host& host);

    // Nearest hit along a ray; false for a zero or non-finite direction.
    bool intersect(const miVector& origin, const miVector& direction, Hit& hit) const;
    // Every object that a segment from `origin` along the unit `direction`
    // for `distance` crosses, each once, in scene order.
    std::vector<const SceneObject*> between(const miVector& origin, const miVector& direction, double distance) const;

    // The eye state of pixel (x, row), rows from the top; raster y grows
    // upward from the bottom row and samples sit at pixel centres.
    void eyeState(SampleState& s, int x, int row) const;

    // The colour of one pixel: the first lens, or the traced eye ray.
    miColor shadePixel(SampleState& s, int x, int row) const;

    // Renders every pixel in tiles on `threads` threads, between the host's
    // beginRender and endRender.
    Image render(int threads, bool progress = false) const;

    // What the renderer functions ask of the scene.
    miBoolean traceEye(miColor* result, miState* state, const miVector* origin,
                       const miVector* direction) const override;
    miBoolean lookupColorTexture(miColor* result, miState* state, miTag texture,
                                 const miVector* coords) const override;
    void occlude(const miVector& from, const miVector& direction, double distance, miColor& filter) const override;
    bool surfacePoint(miTag objectInstance, float s, float t, miVector& point) const override;

private:
    Host* host_ = nullptr;  // set by install
};

}  // namespace tqhost

#endif
