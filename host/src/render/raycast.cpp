// The ray caster's geometry: matrices and ray-object intersection, in double
// precision with float results.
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

void identityMatrix(miMatrix m) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

bool invertMatrix(const miMatrix m, miMatrix inverse) {
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (!(std::fabs(a[pivot][col]) > 1e-12)) return false;
        for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
        double p = a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) inverse[r * 4 + c] = toFloat(a[r][c + 4]);
    return true;
}

void lookAtMatrix(const miVector& position, const miVector& target, const miVector& up, miMatrix m) {
    D3 z = unit(d3(position) - d3(target));  // the camera looks along its -z
    D3 x = unit(cross(d3(up), z));
    D3 y = cross(z, x);
    const D3 rows[4] = {x, y, z, d3(position)};
    for (int r = 0; r < 4; ++r) {
        m[r * 4 + 0] = static_cast<float>(rows[r].x);
        m[r * 4 + 1] = static_cast<float>(rows[r].y);
        m[r * 4 + 2] = static_cast<float>(rows[r].z);
        m[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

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
