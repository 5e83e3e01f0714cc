// The lights of a render: light records and their instances, and the
// irradiance. Sampling, shadows and light lists are renderer functions
// (api/lights.cpp).
//
// A light record (dbTypeLight) is a miLight; its `shader` names a shader call
// record (dbTypeFunction) that holds the light shader's Instance*. A light
// instance (dbTypeInstance) has the light as its `item`; positions and
// directions of the light go through its localToGlobal.
//
// Sampling: the light shader runs on a light state derived from the caller's
// (rayType 4, rayOrigin the light or area position, rayDirection the unit
// vector from there to the point, rayLength the distance, dotND for that
// direction, callCount the caller's counter). Its return of 2 ends the
// light's samples (not counted); 1 delivers a counted sample; 0 counts an
// unlit sample and the next one is taken. Area positions are the centres of
// a samplesU x samplesV grid of cells over the shape's (s, t) parameters,
// cell k at column k % samplesU and row k / samplesU: the same positions in
// every render. User area lights (areaType 6) are called with the counter
// 0, 1, 2, ... until they return 2, at most 65535 times (the first point
// that reaches that many is warned of, once a render).
#ifndef TQHOST_LIGHTS_H
#define TQHOST_LIGHTS_H

#include <atomic>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/errors.h"

namespace tqhost {

class Construction;
class Database;
class Instance;

enum LightType : int { lightPoint = 0, lightDirection = 1, lightSpot = 2 };
enum AreaType : int {
    areaNone = 0,
    areaRectangle = 1,
    areaDisc = 2,
    areaSphere = 3,
    areaCylinder = 4,
    areaObject = 5,
    areaUser = 6
};

// Most calls of a light shader for one point.
constexpr int kMaxLightCalls = 65535;

// What a scene needs to make a light.
struct LightDesc {
    std::string name;  // scene name of the light instance
    miLight light{};   // its `shader` is set from `shader` below
    Instance* shader = nullptr;
    miMatrix localToGlobal = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A light instance with its records, as sampling needs them.
struct LightRecords {
    const miInstance* instance = nullptr;
    const miLight* light = nullptr;
    Instance* shader = nullptr;  // gives a colour
};

class TQHOST_API Lights {
public:
    Lights(Database& db, Construction& construction) : db_(db), construction_(construction) {}
    Lights(const Lights&) = delete;
    Lights& operator=(const Lights&) = delete;

    // Adds the light record and its instance; gives the instance's tag. The
    // light belongs to the scene's light set.
    miTag add(const LightDesc& desc);
    // Points the light record's shader at `shader`.
    void setShader(miTag lightInstance, Instance* shader);
    // The records of a light instance whose shader gives a colour; false for
    // anything else.
    bool find(miTag lightInstance, LightRecords& out) const;
    bool inScene(miTag lightInstance) const;

    std::vector<miTag> tags;  // the scene's light instances, in order
    miColor irradiance{0, 0, 0, 0};
    // A light sampled from inside its own shader's call is said once a
    // render, as is a user area light whose shader never ends its samples.
    std::atomic<bool> loopSaid{false};
    std::atomic<bool> unendedSaid{false};

private:
    Database& db_;
    Construction& construction_;
};

// What this thread is inside of while it shades: the lights whose shaders it
// runs and the rays traced, innermost first. A list through frames on its
// stack (no allocation, one thread-local word a step): a light found on it
// is being sampled again from inside its own shader's call, and the steps
// after it say how the sample came back.
class LightStep {
public:
    // A sample of `light` for `state`, or, with miNULLTAG, a ray traced from
    // `state`.
    LightStep(miTag l, const miState* s) : light(l), state(s), outer(innermost) { innermost = this; }
    ~LightStep() { innermost = outer; }
    LightStep(const LightStep&) = delete;
    LightStep& operator=(const LightStep&) = delete;

    // The step of a sample of `light` on this thread; null when there is none.
    static const LightStep* sampling(miTag l) {
        for (const LightStep* s = innermost; s; s = s->outer)
            if (s->light == l) return s;
        return nullptr;
    }

    const miTag light;
    const miState* const state;
    const LightStep* const outer;
    static inline thread_local const LightStep* innermost = nullptr;
};

}  // namespace tqhost

#endif
