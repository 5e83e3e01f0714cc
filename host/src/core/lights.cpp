// Lights, light sampling, shadows, light lists and irradiance.
#include "core/lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/matrix.h"
#include "core/vec3.h"

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace tqhost {

namespace {

using namespace geom;

struct ShaderRefRecord {
    Instance* instance;
};

// Light instance, light record and shader of a tag, as sampling needs them.
struct Resolved {
    const miInstance* instance = nullptr;
    const miLight* light = nullptr;
    Instance* shader = nullptr;
};

bool resolve(Host& h, miTag lightInstance, Resolved& r) {
    Database& db = h.db();
    if (db.type(lightInstance) != dbTypeInstance) return false;
    r.instance = static_cast<const miInstance*>(db.peek(lightInstance));
    if (!r.instance || db.type(r.instance->item) != dbTypeLight) return false;
    r.light = static_cast<const miLight*>(db.peek(r.instance->item));
    if (!r.light || db.type(r.light->shader) != dbTypeShaderRef) return false;
    r.shader = static_cast<const ShaderRefRecord*>(db.peek(r.light->shader))->instance;
    return r.shader && r.shader->decl().result.kind == Kind::Color;
}

D3 transformPoint(D3 p, const miMatrix m) {
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}
D3 transformVector(D3 v, const miMatrix m) {
    return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
            v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

int sampleCount(miSshort n) { return n < 1 ? 1 : n; }

// How many times the light's shader may be called for one point.
int callLimit(const miLight& l) {
    switch (l.areaType) {
    case areaRectangle:
    case areaDisc:
    case areaSphere:
    case areaCylinder:
    case areaObject: {
        long cells = static_cast<long>(sampleCount(l.samplesU)) * sampleCount(l.samplesV);
        return static_cast<int>(std::min<long>(cells, kMaxLightCalls));
    }
    case areaUser: return kMaxLightCalls;
    default: return 1;
    }
}

// Position of sample k on the light's shape, in the light's own space, from
// the centre of its grid cell. False when it has none (an object that is
// not in the scene).
bool areaPosition(const miLight& l, int k, D3& p) {
    const int nu = sampleCount(l.samplesU), nv = sampleCount(l.samplesV);
    const double s = (k % nu + 0.5) / nu, t = (k / nu % nv + 0.5) / nv;
    const double twoPi = 2 * M_PI;
    D3 o = d3(l.origin);
    switch (l.areaType) {
    case areaRectangle:  // centred on the origin
        p = o + d3(l.areaEdgeU) * (s - 0.5) + d3(l.areaEdgeV) * (t - 0.5);
        return true;
    case areaDisc: {  // facing `direction`, equal areas per cell
        D3 u, v;
        axesAround(unit(d3(l.direction)), u, v);
        double r = l.areaRadius * std::sqrt(s), phi = twoPi * t;
        p = o + u * (r * std::cos(phi)) + v * (r * std::sin(phi));
        return true;
    }
    case areaSphere: p = o + spherePoint(s, t) * l.areaRadius; return true;
    case areaCylinder: {  // around areaEdgeU, from the origin half its length each way
        D3 axis = d3(l.areaEdgeU), u, v;
        axesAround(unit(axis), u, v);
        double phi = twoPi * t;
        p = o + axis * (s - 0.5) + u * (l.areaRadius * std::cos(phi)) + v * (l.areaRadius * std::sin(phi));
        return true;
    }
    case areaObject: {
        miVector q;
        const auto& surface = lightWorld().surfacePoint;
        if (!surface || !surface(l.areaObject, static_cast<float>(s), static_cast<float>(t), q)) return false;
        p = d3(q);
        return true;
    }
    default: p = o; return true;
    }
}

// Fills the light state's ray for sample k; false when there is no position.
bool placeRay(const Resolved& r, int k, miState& ls) {
    const miLight& l = *r.light;
    const float* m = r.instance->localToGlobal;
    const miVector n = ls.normal;
    miVector dir;
    if (l.areaType == areaNone && l.lightType == lightDirection) {
        // No position: the ray comes from infinitely far along `direction`.
        dir = fv(unit(transformVector(d3(l.direction), m)));
        ls.rayOrigin = ls.point;
        ls.rayLength = std::numeric_limits<double>::infinity();
    } else {
        D3 local;
        if (!areaPosition(l, k, local)) return false;
        D3 from = transformPoint(local, m);
        D3 d = D3{ls.point.x - from.x, ls.point.y - from.y, ls.point.z - from.z};
        double len = std::sqrt(dot(d, d));
        dir = len > 0 ? fv(d * (1 / len)) : miVector{0, 0, 0};
        ls.rayOrigin = fv(from);
        ls.rayLength = len;
    }
    ls.rayDirection = dir;
    ls.dotND = -((dir.x * n.x + dir.y * n.y) + dir.z * n.z);
    return true;
}

// The per-thread list that the light-list functions hand back.
thread_local std::vector<miTag> tLightList;

bool inScene(miTag tag) {
    for (miTag t : lightWorld().lights)
        if (t == tag) return true;
    return false;
}

void handBack(std::vector<miTag>& list, miInteger* count, miTag** lights) {
    tLightList.swap(list);
    *count = static_cast<miInteger>(tLightList.size());
    *lights = tLightList.data();
}

}  // namespace

LightWorld& lightWorld() {
    static LightWorld* world = new LightWorld;  // as long-lived as the host
    return *world;
}

void LightWorld::clear() {
    lights.clear();
    irradiance = miColor{0, 0, 0, 0};
    occlude = nullptr;
    surfacePoint = nullptr;
}

miTag LightWorld::shaderRef(Host& host, Instance* shader) {
    ShaderRefRecord r{shader};
    return host.db().add(dbTypeShaderRef, r);
}

miTag LightWorld::add(Host& host, const LightDesc& desc) {
    miLight light = desc.light;
    light.shader = desc.shader ? shaderRef(host, desc.shader) : miNULLTAG;
    miTag item = host.db().add(dbTypeLight, light);
    miInstance inst{};
    std::memcpy(inst.localToGlobal, desc.localToGlobal, sizeof(miMatrix));
    if (!invertMatrix(desc.localToGlobal, inst.globalToLocal))
        throw SceneError("light '" + desc.name + "': its transform cannot be inverted");
    inst.item = item;
    inst.parentTag = item;
    if (!desc.name.empty()) host.db().setName(item, desc.name);
    miTag tag = host.db().addInstance(inst, desc.name);
    lights.push_back(tag);
    return tag;
}

void LightWorld::setShader(Host& host, miTag lightInstance, Instance* shader) {
    const miInstance* inst = static_cast<const miInstance*>(host.db().peek(lightInstance));
    if (!inst || host.db().type(lightInstance) != dbTypeInstance || host.db().type(inst->item) != dbTypeLight)
        throw SceneError("tag " + std::to_string(lightInstance) + " is not a light instance");
    static_cast<miLight*>(host.db().peek(inst->item))->shader = shaderRef(host, shader);
}

Instance* lightShader(Host& host, miTag lightInstance) {
    Resolved r;
    return resolve(host, lightInstance, r) ? r.shader : nullptr;
}

}  // namespace tqhost

using tqhost::host;

TQ_EXPORT miBoolean mi_sample_light(miColor* colour, miVector* direction, miScalar* dotNL, miState* state, miTag light,
                                    miInteger* count) {
    if (!colour || !state || !count) return miFALSE;
    tqhost::Host& h = host();
    tqhost::Resolved r;
    if (!tqhost::resolve(h, light, r)) return miFALSE;
    const int limit = tqhost::callLimit(*r.light);
    for (;;) {
        const int k = *count;
        if (k < 0 || k >= limit) return miFALSE;
        miState ls = *state;
        ls.parent = state;
        ls.rayType = rayTypeLight;
        ls.callCount = static_cast<miUshort>(k);
        if (!tqhost::placeRay(r, k, ls)) return miFALSE;
        miColor c{0, 0, 0, 0};
        miBoolean got = h.call(*r.shader, &c, &ls);
        if (got == 2) return miFALSE;
        ++*count;
        if (got == miFALSE) continue;
        *colour = c;
        // Toward the light; 0 - x keeps zero components +0.
        if (direction)
            *direction = miVector{0.0f - ls.rayDirection.x, 0.0f - ls.rayDirection.y, 0.0f - ls.rayDirection.z};
        if (dotNL) *dotNL = ls.dotND;
        return miTRUE;
    }
}

TQ_EXPORT miBoolean mi_trace_shadow(miColor* filter, miState* state) {
    if (!filter || !state) return miFALSE;
    if (!state->options || state->options->shadowMode == 0) return miTRUE;
    const auto& occlude = tqhost::lightWorld().occlude;
    if (occlude) {
        const miVector back{-state->rayDirection.x, -state->rayDirection.y, -state->rayDirection.z};
        occlude(state->point, back, state->rayLength, *filter);
    }
    return (filter->r == 0 && filter->g == 0 && filter->b == 0) ? miFALSE : miTRUE;
}

TQ_EXPORT miBoolean mi_inclusive_lightlist(miInteger* count, miTag** lights, miState*) {
    if (!count || !lights) return miFALSE;
    std::vector<miTag> kept;
    for (miInteger i = 0; *lights && i < *count; ++i)
        if (tqhost::inScene((*lights)[i])) kept.push_back((*lights)[i]);
    tqhost::handBack(kept, count, lights);
    return miTRUE;
}

TQ_EXPORT miBoolean mi_exclusive_lightlist(miInteger* count, miTag** lights, miState*) {
    if (!count || !lights) return miFALSE;
    std::vector<miTag> kept;
    for (miTag t : tqhost::lightWorld().lights) {
        bool given = false;
        for (miInteger i = 0; *lights && i < *count && !given; ++i) given = (*lights)[i] == t;
        if (!given) kept.push_back(t);
    }
    tqhost::handBack(kept, count, lights);
    return miTRUE;
}

TQ_EXPORT miBoolean mi_compute_irradiance(miColor* result, miState*) {
    if (!result) return miFALSE;
    *result = tqhost::lightWorld().irradiance;
    return miTRUE;
}
