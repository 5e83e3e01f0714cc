// Double-precision vectors of the host's geometry, with float results that
// become infinities beyond the float range rather than out-of-range
// conversions.
#ifndef TQHOST_VEC3_H
#define TQHOST_VEC3_H

#include <cfloat>
#include <cmath>

#include "mrshader.h"

namespace tqhost {
namespace geom {

struct D3 {
    double x, y, z;
};

inline D3 d3(const miVector& v) { return {v.x, v.y, v.z}; }
inline float toFloat(double d) {
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) return d < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(d);
}
inline miVector fv(const D3& v) { return {toFloat(v.x), toFloat(v.y), toFloat(v.z)}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline D3 unit(D3 a) {
    double l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}
inline bool finite(D3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Two unit vectors perpendicular to the unit n, chosen the same way every
// time.
inline void axesAround(D3 n, D3& u, D3& v) {
    D3 helper = std::fabs(n.y) < 0.9 ? D3{0, 1, 0} : D3{0, 0, 1};
    u = unit(cross(helper, n));
    v = cross(n, u);
}

// The point of the unit sphere at (s, t) in [0, 1]: equal areas for equal
// steps of s (height) and t (angle around z).
inline D3 spherePoint(double s, double t) {
    double z = 1 - 2 * s, r = std::sqrt(std::fmax(0.0, 1 - z * z)), phi = 2 * M_PI * t;
    return {r * std::cos(phi), r * std::sin(phi), z};
}

}  // namespace geom
}  // namespace tqhost

#endif
