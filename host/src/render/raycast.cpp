// The ray caster's geometry: ray-object intersection, in double precision
// with float results.
#include <cfloat>
#include <cmath>
#include <limits>

#include "render/scene.h"
#include "core/vec3.h"

namespace tqhost {

namespace {

using namespace geom;

// Hits closer than this are the surface the ray starts from.
constexpr double kEpsilon = 1e-6;
// Shadow segments start and end this far (relative) from the surfaces.
constexpr double kShadowBias = 1e-4;

bool sphere(const SceneObject& o, D3 org, D3 dir, double& t, D3& n, D3&) {
    D3 c = d3(o.centre);
    D3 oc = org - c;
    double b = dot(oc, dir);
    double cc = dot(oc, oc) - static_cast<double>(o.radius) * o.radius;
    double disc = b * b - cc;
    if (!(disc >= 0)) return false;
    double s = std::sqrt(disc);
    t = -b - s;
    if (t <= kEpsilon) t = -b + s;
    if (t <= kEpsilon) return false;
    D3 p = org + dir * t;
    n = unit(p - c);
    return true;
}

// Longitude around +y from +z, latitude from the bottom pole; only for the
// nearest hit.
D3 sphereUv(D3 n) {
    return {0.5 + std::atan2(n.x, n.z) / (2 * M_PI), 0.5 + std::asin(std::fmax(-1.0, std::fmin(1.0, n.y))) / M_PI, 0};
}

bool plane(const SceneObject& o, D3 org, D3 dir, double& t, D3& n, D3& uv) {
    n = unit(d3(o.a));
    double denom = dot(n, dir);
    if (!(std::fabs(denom) > 1e-12)) return false;
    t = dot(d3(o.centre) - org, n) / denom;
    if (!(t > kEpsilon)) return false;
    D3 p = org + dir * t - d3(o.centre), u, v;
    axesAround(n, u, v);  // the plane's own axes for texture coordinates
    uv = {dot(p, u), dot(p, v), 0};
    return true;
}

bool rectangle(const SceneObject& o, D3 org, D3 dir, double& t, D3& n, D3& uv) {
    D3 eu = d3(o.a), ev = d3(o.b);
    D3 nn = cross(eu, ev);
    double area2 = dot(nn, nn);
    if (!(area2 > 0)) return false;
    n = unit(nn);
    double denom = dot(n, dir);
    if (!(std::fabs(denom) > 1e-12)) return false;
    t = dot(d3(o.centre) - org, n) / denom;
    if (!(t > kEpsilon)) return false;
    D3 p = org + dir * t - d3(o.centre);
    // Coordinates along the two edges, which need not be perpendicular.
    double s = dot(cross(p, ev), nn) / area2;
    double r = dot(cross(eu, p), nn) / area2;
    if (!(s >= 0 && s <= 1 && r >= 0 && r <= 1)) return false;
    uv = {s, r, 0};
    return true;
}

}  // namespace

namespace {
bool hitObject(const SceneObject& o, D3 org, D3 dir, double& t) {
    D3 n{}, uv{};
    switch (o.shape) {
    case SceneObject::Shape::Sphere: return sphere(o, org, dir, t, n, uv);
    case SceneObject::Shape::Plane: return plane(o, org, dir, t, n, uv);
    case SceneObject::Shape::Rectangle: return rectangle(o, org, dir, t, n, uv);
    }
    return false;
}
}  // namespace

std::vector<const SceneObject*> Scene::between(const miVector& origin, const miVector& direction,
                                               double distance) const {
    std::vector<const SceneObject*> out;
    D3 org = d3(origin), dir = d3(direction);
    if (!finite(org) || !finite(dir) || !(distance > 0)) return out;
    double length = std::sqrt(dot(dir, dir));
    if (!(length > 0) || !std::isfinite(length)) return out;
    dir = dir * (1 / length);
    // Both ends lie on surfaces (the shaded point's; an area light's on its
    // object), known only to float precision: keep clear of them.
    const double bias = kShadowBias * std::fmax(1.0, std::sqrt(dot(org, org)));
    org = org + dir * bias;
    const double end = distance - 2 * bias;
    for (const SceneObject& o : objects) {
        double t = 0;
        if (hitObject(o, org, dir, t) && t < end) out.push_back(&o);
    }
    return out;
}

bool Scene::intersect(const miVector& origin, const miVector& direction, Hit& hit) const {
    hit = Hit{};
    D3 org = d3(origin), dir = d3(direction);
    if (!finite(org) || !finite(dir)) return false;
    double length = std::sqrt(dot(dir, dir));
    if (!(length > 0) || !std::isfinite(length)) return false;
    dir = dir * (1 / length);
    double best = std::numeric_limits<double>::infinity();
    for (const SceneObject& o : objects) {
        double t = 0;
        D3 n{}, uv{};
        bool found = false;
        switch (o.shape) {
        case SceneObject::Shape::Sphere: found = sphere(o, org, dir, t, n, uv); break;
        case SceneObject::Shape::Plane: found = plane(o, org, dir, t, n, uv); break;
        case SceneObject::Shape::Rectangle: found = rectangle(o, org, dir, t, n, uv); break;
        }
        if (found && t < best) {
            best = t;
            hit.distance = t;
            hit.object = &o;
            hit.point = fv(org + dir * t);
            hit.normal = fv(n);
            hit.uv = o.shape == SceneObject::Shape::Sphere ? fv(sphereUv(n)) : fv(uv);
        }
    }
    return hit.object != nullptr;
}

}  // namespace tqhost
