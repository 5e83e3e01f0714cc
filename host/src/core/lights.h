// Lights of the host: light records and their instances, light sampling
// (mi_sample_light), shadows (mi_trace_shadow), light lists and irradiance.
//
// A light record (dbTypeLight) is a miLight; its `shader` names a record of
// type dbTypeShaderRef that holds the light shader's Instance*. A light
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
// 0, 1, 2, ... until they return 2, at most 65535 times.
#ifndef TQHOST_LIGHTS_H
#define TQHOST_LIGHTS_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/host.h"

namespace tqhost {

enum : int { dbTypeShaderRef = 40 };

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

// The lights of the scene being rendered and what sampling asks of the scene.
class TQHOST_API LightWorld {
public:
    // Adds the light record, its shader reference and its instance; gives the
    // instance's tag. The light belongs to the scene's light set.
    miTag add(Host& host, const LightDesc& desc);
    // Points the light record's shader at `shader`.
    void setShader(Host& host, miTag lightInstance, Instance* shader);
    miTag shaderRef(Host& host, Instance* shader);

    std::vector<miTag> lights;  // the scene's light instances, in order
    miColor irradiance{0, 0, 0, 0};

    // Multiplies `filter` by the transmittance of every object on the segment
    // from `from` along the unit `direction` for `distance`; unset, nothing
    // occludes.
    std::function<void(const miVector& from, const miVector& direction, double distance, miColor& filter)> occlude;
    // A point on the surface of an object instance at parameters (s, t) in
    // [0, 1]; false when the tag is no object of the scene.
    std::function<bool(miTag objectInstance, float s, float t, miVector& point)> surfacePoint;

    void clear();
};

TQHOST_API LightWorld& lightWorld();

// The instance of the light shader of a light instance, or null.
TQHOST_API Instance* lightShader(Host& host, miTag lightInstance);

}  // namespace tqhost

#endif
