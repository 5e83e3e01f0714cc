// The ray caster: the eye state of each pixel, the lens chain, mi_trace_eye,
// shadows, and the tiled multithreaded render.
#include "render/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/sample.h"
#include "core/vec3.h"
#include "image/texture.h"
#include "render/gridmode.h"
#include "render/threads.h"

namespace tqhost {

namespace {

// The lens that mi_trace_eye runs next on this thread; -1 outside a pixel of
// a scene render, where a trace goes straight to the scene.
thread_local int tNextLens = -1;
thread_local int tTraceDepth = 0;

struct Restore {
    int& ref;
    int saved;
    Restore(int& r, int value) : ref(r), saved(r) { ref = value; }
    ~Restore() { ref = saved; }
};

// Calls a shader instance and gives its result as a colour.
miBoolean callForColor(Host& host, Instance& inst, miColor* result, miState* state) {
    ResultBuffer<256> buffer(std::max<size_t>(inst.decl().result.size, sizeof(miColor)));
    miBoolean ok = host.call(inst, buffer.data(), state);
    float rgba[4];
    resultToRgba(inst.decl().result, buffer.data(), rgba);
    *result = miColor{rgba[0], rgba[1], rgba[2], rgba[3]};
    return ok;
}

// Records the nearest hit of a sample's eye ray (the first hit of a ray of
// type eye within the sample); `hit` is the state at the hit.
void recordEyeHit(FrameBuffers& buffers, const miState& hit, double distance) {
    SampleData* sample = sampleOf(&hit);
    if (!sample || sample->eyeHitRecorded || hit.rayType != rayTypeEye) return;
    sample->eyeHitRecorded = true;
    float depth = std::fabs(distance) > 3.4e38 ? HUGE_VALF : static_cast<float>(distance);
    buffers.putEyeHit(sample->x, sample->row, depth, hit.normal, hit.motion, hit.objectLabel);
}

// A point on the object's surface at (s, t) in [0, 1]: spheres by equal
// areas, rectangles along their edges, planes at their point.
miVector surfaceOf(const SceneObject& o, double s, double t) {
    using namespace geom;
    switch (o.shape) {
    case SceneObject::Shape::Sphere: return fv(d3(o.centre) + spherePoint(s, t) * o.radius);
    case SceneObject::Shape::Rectangle: return fv(d3(o.centre) + d3(o.a) * s + d3(o.b) * t);
    case SceneObject::Shape::Plane: break;
    }
    return o.centre;
}

// Half the width of the image plane at distance 1; the same for every pixel
// of a render, so each thread keeps the last one.
double halfWidth(float fieldOfView) {
    thread_local float lastFieldOfView = NAN;
    thread_local double lastHalf = 0;
    if (!(fieldOfView == lastFieldOfView)) {
        lastHalf = std::tan(static_cast<double>(fieldOfView) * M_PI / 360.0);
        lastFieldOfView = fieldOfView;
    }
    return lastHalf;
}

}  // namespace

void Scene::addObjectRecords(Host& host, SceneObject& o) {
    o.item = host.db().addString(o.name);
    host.db().setName(o.item, o.name);
    miInstance inst{};
    identityMatrix(inst.localToGlobal);
    identityMatrix(inst.globalToLocal);
    inst.item = o.item;
    inst.parentTag = o.item;
    o.instance = host.db().addInstance(inst, o.name + ":inst");
}

Scene::~Scene() {
    if (host_ && host_->world().scene == this) host_->world().scene = nullptr;
}

void Scene::install(Host& host) {
    host_ = &host;
    miInstance cam{};
    std::memcpy(cam.localToGlobal, camera.localToGlobal, sizeof(miMatrix));
    if (!invertMatrix(camera.localToGlobal, cam.globalToLocal))
        throw SceneError("camera.transform: the matrix cannot be inverted");
    camera.instance = host.db().addInstance(cam, "camera");
    for (SceneObject& o : objects)
        if (!o.instance) addObjectRecords(host, o);  // unless made before, for parameters to name
    // The camera record carries its resolution and its lenses as a list,
    // which set-up shaders extend.
    Construction& construction = host.world().construction;
    cameraRecord = miCamera{};
    cameraRecord.xResolution = camera.width;
    cameraRecord.yResolution = camera.height;
    // A lens the scene file lists again is called again.
    std::set<Instance*> listed;
    for (Instance* lens : camera.lenses)
        cameraRecord.lensList = construction.append(cameraRecord.lensList,
                                                    construction.functionTag(*lens, !listed.insert(lens).second));
    host.world().scene = this;
}

miBoolean Scene::lookupColorTexture(miColor* result, miState*, miTag texture, const miVector* coords) const {
    return lookupTexture(*host_, result, texture, coords);
}

void Scene::occlude(const miVector& from, const miVector& dir, double distance, miColor& filter) const {
    for (const SceneObject* o : between(from, dir, distance)) {
        filter.r *= o->shadowTransmittance.r;
        filter.g *= o->shadowTransmittance.g;
        filter.b *= o->shadowTransmittance.b;
    }
}

bool Scene::surfacePoint(miTag instance, float s, float t, miVector& p) const {
    for (const SceneObject& o : objects)
        if (o.instance == instance && instance != miNULLTAG) {
            p = surfaceOf(o, s, t);
            return true;
        }
    return false;
}

void Scene::eyeState(SampleState& s, int x, int row) const {
    std::memset(&s.state, 0, sizeof s.state);  // cleared in place: no copy of a fresh state
    s.state.camera = &s.camera;
    s.state.options = &s.options;
    if (!s.textureCoords.empty()) s.setTextureCoords({});
    s.camera = cameraRecord;
    s.options = options;
    s.camera.xResolution = camera.width;
    s.camera.yResolution = camera.height;
    miState& st = s.state;
    st.cameraInstance = camera.instance;
    st.rayType = rayTypeEye;
    st.rasterX = static_cast<float>(x) + 0.5f;
    st.rasterY = static_cast<float>(camera.height - 1 - row) + 0.5f;
    const float* m = camera.localToGlobal;
    // The pinhole ray in camera space, then into world space.
    double half = halfWidth(camera.fieldOfView);
    double lx = (2.0 * st.rasterX / camera.width - 1.0) * half;
    double ly = (2.0 * st.rasterY / camera.height - 1.0) * half * camera.height / camera.width;
    double lz = -1.0;
    double wx = lx * m[0] + ly * m[4] + lz * m[8];
    double wy = lx * m[1] + ly * m[5] + lz * m[9];
    double wz = lx * m[2] + ly * m[6] + lz * m[10];
    double len = std::sqrt(wx * wx + wy * wy + wz * wz);
    if (len > 0) wx /= len, wy /= len, wz /= len;
    st.rayOrigin = miVector{m[12], m[13], m[14]};
    st.rayDirection = miVector{static_cast<float>(wx), static_cast<float>(wy), static_cast<float>(wz)};
    st.point = st.rayOrigin;
}

miColor Scene::shadePixel(SampleState& s, int x, int row) const {
    eyeState(s, x, row);
    SampleScope sample(s.state, x, row);
    miColor colour{0, 0, 0, 0};
    if (camera.lenses.empty()) {
        Restore next(tNextLens, 0);
        miVector o = s.state.rayOrigin, d = s.state.rayDirection;
        traceEye(&colour, s.get(), &o, &d);
    } else {
        Restore next(tNextLens, 1);
        callForColor(*host_, *camera.lenses[0], &colour, s.get());
    }
    return colour;
}

miBoolean Scene::traceEye(miColor* result, miState* state, const miVector* origin,
                          const miVector* direction) const {
    if (!result) return miFALSE;
    *result = miColor{0, 0, 0, 0};
    if (!state || !origin || !direction || tTraceDepth >= kMaxTraceDepth) return miFALSE;
    Restore depth(tTraceDepth, tTraceDepth + 1);
    // A light sampled again under this ray came back through it.
    LightStep traced(miNULLTAG, state);
    miState child = *state;
    child.parent = state;
    child.rayOrigin = *origin;
    child.rayDirection = *direction;
    const int lens = tNextLens;
    if (lens >= 0 && lens < static_cast<int>(camera.lenses.size())) {
        Restore next(tNextLens, lens + 1);
        return callForColor(*host_, *camera.lenses[lens], result, &child);
    }
    // From the last lens or from a material: the scene itself.
    Restore next(tNextLens, static_cast<int>(camera.lenses.size()));
    child.rayLength = 0;
    child.normalInverted = 0;
    child.dotND = 0;
    child.normal = child.geometricNormal = child.motion = miVector{0, 0, 0};
    child.instanceTag = miNULLTAG;
    child.objectLabel = 0;
    child.textureCoords = nullptr;
    child.textureCount = 0;
    Hit hit;
    if (!intersect(*origin, *direction, hit)) {
        if (!environment) return miFALSE;
        child.point = *origin;
        return callForColor(*host_, *environment, result, &child);
    }
    const SceneObject& obj = *hit.object;
    double dx = direction->x, dy = direction->y, dz = direction->z;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    miVector dir{static_cast<float>(dx / len), static_cast<float>(dy / len), static_cast<float>(dz / len)};
    miVector n = hit.normal;
    double facing = static_cast<double>(n.x) * dir.x + static_cast<double>(n.y) * dir.y + static_cast<double>(n.z) * dir.z;
    if (facing > 0) {
        n = miVector{-n.x, -n.y, -n.z};
        facing = -facing;
        child.normalInverted = 1;
    }
    miVector uv = hit.uv;
    child.rayDirection = dir;
    child.rayLength = hit.distance;
    child.point = hit.point;
    child.normal = child.geometricNormal = n;
    child.dotND = static_cast<float>(facing);
    child.instanceTag = obj.instance;
    child.objectLabel = obj.label;
    child.motion = obj.motion;
    child.textureCoords = &uv;
    child.textureCount = 1;
    recordEyeHit(host_->world().frameBuffers, child, hit.distance);
    if (!obj.material) return miFALSE;
    return callForColor(*host_, *obj.material, result, &child);
}

Image Scene::render(int threads, bool progress) const {
    constexpr int kTile = 16;
    Image image;
    image.width = camera.width;
    image.height = camera.height;
    allocateImage(image);
    const int tilesX = (image.width + kTile - 1) / kTile, tilesY = (image.height + kTile - 1) / kTile;
    const int tiles = tilesX * tilesY;
    FrameBuffers& buffers = host_->world().frameBuffers;
    runJobs(tiles, threads, progress, [&](SampleState& s, int tile) {
        int x0 = (tile % tilesX) * kTile, y0 = (tile / tilesX) * kTile;
        for (int row = y0; row < std::min(y0 + kTile, image.height); ++row) buffers.clearPixels(row, x0, x0 + kTile);
        for (int row = y0; row < std::min(y0 + kTile, image.height); ++row)
            for (int x = x0; x < std::min(x0 + kTile, image.width); ++x) {
                miColor c = shadePixel(s, x, row);
                float* p = image.at(x, row);
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
    });
    return image;
}

}  // namespace tqhost
