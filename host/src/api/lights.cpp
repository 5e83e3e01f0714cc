// Renderer functions of lighting: light sampling, shadows, light lists and
// irradiance, over the lights of the render (core/lights.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/export.h"
#include "core/host.h"
#include "core/names.h"
#include "core/vec3.h"

using tqhost::guarded;
using tqhost::host;

namespace tqhost {
namespace {

using namespace geom;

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
        const SceneView* scene = host().world().scene;
        if (!scene || !scene->surfacePoint(l.areaObject, static_cast<float>(s), static_cast<float>(t), q)) return false;
        p = d3(q);
        return true;
    }
    default: p = o; return true;
    }
}

// Fills the light state's ray for sample k; false when there is no position.
bool placeRay(const LightRecords& r, int k, miState& ls) {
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

void handBack(std::vector<miTag>& list, miInteger* count, miTag** lights) {
    tLightList.swap(list);
    *count = static_cast<miInteger>(tLightList.size());
    *lights = tLightList.data();
}

std::string nameOf(Host& h, miTag tag) {
    const char* name = h.db().name(tag);
    return shownName(name ? name : "");
}

// The steps of a way back as text, each shader named once in a row:
// "light 'sun' -> shader 'mirror' -> a traced ray -> object 'ball' -> shader
// 'lit' -> light 'sun'".
class WayBack {
public:
    explicit WayBack(Host& h) : h_(h) {}

    // A sample of `light`, from what runs for `state`; the light's shader
    // unless it comes last.
    void light(miTag light, const miState* state, bool last) {
        from(state);
        text_ += (text_.empty() ? "light '" : " -> light '") + nameOf(h_, light) + "'";
        LightRecords r;
        if (last || !h_.world().lights.find(light, r)) return;
        shader_ = r.shader;
        text_ += " -> shader '" + shownName(r.shader->name()) + "'";
    }
    void traced(const miState* state) {
        from(state);
        text_ += " -> a traced ray";
        traced_ = true;
    }
    const std::string& text() const { return text_; }

private:
    // What a traced ray reached, whose shaders went on from `state`, and the
    // shader that runs for it (the one that samples or traces), when known.
    void from(const miState* state) {
        if (!state) return;
        if (traced_ && h_.db().type(state->instanceTag) == dbTypeInstance) {
            const miInstance* inst = static_cast<const miInstance*>(h_.db().peek(state->instanceTag));
            if (inst && h_.db().name(inst->item)) text_ += " -> object '" + nameOf(h_, inst->item) + "'";
        }
        traced_ = false;
        const Instance* running = known(state->shader);
        if (!running || running == shader_ || text_.empty()) return;
        shader_ = running;
        text_ += " -> shader '" + shownName(running->name()) + "'";
    }
    // The instance at `p`, when it is one of the host's: a state that a
    // library made may hold anything there.
    const Instance* known(const void* p) const {
        for (const auto& inst : h_.instances())
            if (inst.get() == p) return inst.get();
        return nullptr;
    }

    Host& h_;
    std::string text_;
    const Instance* shader_ = nullptr;
    bool traced_ = false;
};

// How a sample of `light` for `state` came back to the sample at `outer`,
// from the steps between.
std::string wayBack(Host& h, const LightStep& outer, miTag light, const miState* state) {
    std::vector<const LightStep*> between;
    for (const LightStep* s = LightStep::innermost; s != &outer; s = s->outer) between.push_back(s);
    WayBack way(h);
    way.light(light, nullptr, false);
    for (auto s = between.rbegin(); s != between.rend(); ++s) {
        if ((*s)->light) way.light((*s)->light, (*s)->state, false);
        else way.traced((*s)->state);
    }
    way.light(light, state, true);
    return way.text();
}

// A light sampled again from inside its own shader's call would call the
// shader again, and so on until the stack runs out, on every sample: the
// inner sample gives no light instead, which costs what a plain one does.
bool samplingAlready(Host& h, miTag light, const miState* state) {
    const LightStep* outer = LightStep::sampling(light);
    if (!outer) return false;
    if (!h.world().lights.loopSaid.exchange(true))
        h.log().write(Level::Host, "light '" + nameOf(h, light) + "' sampled again from inside its own shader's call (" +
                                       wayBack(h, *outer, light, state) + "): that sample gives no light");
    return true;
}

// A user area light's shader that never returns 2 is called the most times
// for every point, which makes a render crawl without a word otherwise.
void saidUnended(Host& h, miTag light, const LightRecords& r) {
    if (h.world().lights.unendedSaid.exchange(true)) return;
    h.log().write(Level::Warning,
                  "light '" + nameOf(h, light) + "' (a user area light): its shader '" + shownName(r.shader->name()) +
                      "' (" + shownName(r.shader->decl().name) + ") was called " + std::to_string(kMaxLightCalls) +
                      " times for one point without returning 2, the most a light's samples take: a user area "
                      "light's shader ends its own samples by returning 2, as the particle light "
                      "(tqParticleLight_v1) does");
}

miBoolean sampleLight(miColor* colour, miVector* direction, miScalar* dotNL, miState* state, miTag light,
                      miInteger* count) {
    Host& h = host();
    LightRecords r;
    if (!h.world().lights.find(light, r)) return miFALSE;
    if (samplingAlready(h, light, state)) return miFALSE;
    LightStep sampling(light, state);
    const int limit = callLimit(*r.light);
    for (;;) {
        const int k = *count;
        if (k < 0 || k >= limit) {
            if (k == limit && r.light->areaType == areaUser) saidUnended(h, light, r);
            return miFALSE;
        }
        miState ls = *state;
        ls.parent = state;
        ls.rayType = rayTypeLight;
        ls.callCount = static_cast<miUshort>(k);
        if (!placeRay(r, k, ls)) return miFALSE;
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

}  // namespace
}  // namespace tqhost

TQ_EXPORT miBoolean mi_sample_light(miColor* colour, miVector* direction, miScalar* dotNL, miState* state, miTag light,
                                    miInteger* count) {
    if (!colour || !state || !count) return miFALSE;
    return guarded("mi_sample_light", miFALSE,
                   [&] { return tqhost::sampleLight(colour, direction, dotNL, state, light, count); });
}

TQ_EXPORT miBoolean mi_trace_shadow(miColor* filter, miState* state) {
    if (!filter || !state) return miFALSE;
    if (!state->options || state->options->shadowMode == 0) return miTRUE;
    guarded("mi_trace_shadow", [&] {
        if (const tqhost::SceneView* scene = host().world().scene) {
            const miVector back{-state->rayDirection.x, -state->rayDirection.y, -state->rayDirection.z};
            scene->occlude(state->point, back, state->rayLength, *filter);
        }
    });
    return (filter->r == 0 && filter->g == 0 && filter->b == 0) ? miFALSE : miTRUE;
}

TQ_EXPORT miBoolean mi_inclusive_lightlist(miInteger* count, miTag** lights, miState*) {
    if (!count || !lights) return miFALSE;
    return guarded("mi_inclusive_lightlist", miFALSE, [&] {
        const tqhost::Lights& scene = host().world().lights;
        std::vector<miTag> kept;
        for (miInteger i = 0; *lights && i < *count; ++i)
            if (scene.inScene((*lights)[i])) kept.push_back((*lights)[i]);
        tqhost::handBack(kept, count, lights);
        return miTRUE;
    });
}

TQ_EXPORT miBoolean mi_exclusive_lightlist(miInteger* count, miTag** lights, miState*) {
    if (!count || !lights) return miFALSE;
    return guarded("mi_exclusive_lightlist", miFALSE, [&] {
        std::vector<miTag> kept;
        for (miTag t : host().world().lights.tags) {
            bool given = false;
            for (miInteger i = 0; *lights && i < *count && !given; ++i) given = (*lights)[i] == t;
            if (!given) kept.push_back(t);
        }
        tqhost::handBack(kept, count, lights);
        return miTRUE;
    });
}

TQ_EXPORT miBoolean mi_compute_irradiance(miColor* result, miState*) {
    if (!result) return miFALSE;
    *result = host().world().lights.irradiance;
    return miTRUE;
}
