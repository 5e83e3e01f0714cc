#include "tqc/panoramic.h"

#include <cmath>

namespace TQC {

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;

// Sector bounds of the cubic strip's side faces, in single precision.
const float kQuarterPi = 0.7853982f;
const float kThreeQuarterPi = 2.3561945f;
const float kFiveQuarterPi = 3.926991f;
const float kSixth = 0.16666667f;

float single(double v) { return static_cast<float>(v); }

// Image coordinates in [0, 1] to the centred square [-1, 1].
dVector centred(const dVector& uv) { return uv * dVector(2) - dVector(1); }

// The reverse, on all three components (so a zero third component gives 0.5).
dVector unitSquare(const dVector& t) { return (t + dVector(1)) / dVector(2); }

// Radius of a centred point; the sum of squares stays in single precision.
float radius(const dVector& p) { return single(std::sqrt(static_cast<double>(p.x() * p.x() + p.y() * p.y()))); }

float azimuth(const dVector& p) { return single(std::atan2(static_cast<double>(p.y()), static_cast<double>(p.x()))); }

// Direction at polar angle theta from -z and azimuth phi.
dVector fromPolar(float theta, float phi) {
    double s = std::sin(static_cast<double>(theta));
    return dVector(single(s * std::cos(static_cast<double>(phi))), single(s * std::sin(static_cast<double>(phi))),
                   single(-std::cos(static_cast<double>(theta))));
}

// Disc lenses: the polar angle grows linearly with the radius; outside the
// unit disc there is no direction.
dVector discDirection(const dVector& uv, double angleAtRim) {
    dVector p = centred(uv);
    float r = radius(p);
    if (static_cast<double>(r) > 1.0) return dVector(0, 0, 0);
    return fromPolar(single(angleAtRim * r), azimuth(p));
}

// The inverse: polar angle from -z scaled into the disc.
dVector discCoordinates(const dVector& d, double scale) {
    double theta = single(std::acos(-static_cast<double>(d.z())));
    double phi = single(std::atan2(static_cast<double>(d.y()), static_cast<double>(d.x())));
    dVector t(single(scale * (std::cos(phi) * theta / kPi)), single(scale * (std::sin(phi) * theta / kPi)), 0);
    return unitSquare(t);
}

// Face-local coordinates of a direction given by azimuth phi (already turned
// into [-pi/4, pi/4)) and elevation theta.
void faceCoordinates(float phi, float theta, float& u, float& v) {
    // theta is rounded to single precision, so at a pole it lies just past
    // pi/2 and its cosine turns negative; that would flip the sign of v and
    // send the pole to the opposite cap.
    float c = single(std::cos(static_cast<double>(theta)));
    if (c < 0.0f) c = 0.0f;
    float x = single(static_cast<double>(c) * std::sin(static_cast<double>(phi)));
    float y = single(std::sin(static_cast<double>(theta)));
    float z = single(static_cast<double>(c) * std::cos(static_cast<double>(phi)));
    u = x / z;
    v = y / z;
}

}  // namespace

dPanoramicConversion::~dPanoramicConversion() {}

dCubicMapping::dCubicMapping() {}
dFisheyeMapping::dFisheyeMapping() {}
dAngularMapping::dAngularMapping() {}
dSphericalMapping::dSphericalMapping() {}
dBallMapping::dBallMapping() {}

// ---------------------------------------------------------------- cubic

dVector dCubicMapping::toDirection(dVector uv) {
    float v = uv.y();
    int face = 0;
    if (v >= 1.0f - kSixth) face = 5;
    else if (v >= 1.0f + kSixth * -2.0f) face = 4;
    else if (v >= 1.0f + kSixth * -3.0f) face = 3;
    else if (v >= 1.0f + kSixth * -4.0f) face = 2;
    else if (v >= 1.0f + kSixth * -5.0f) face = 1;
    dVector local(uv.x(), 6.0f * v - static_cast<float>(face), uv.z());
    dVector p = centred(dVector::clamp(local, dVector(0), dVector(1)));
    dVector d;
    switch (face) {
    case 0: d = dVector(p.x(), p.y(), -1); break;
    case 1: d = dVector(-p.x(), p.y(), 1); break;
    case 2: d = dVector(-p.x(), -1, p.y()); break;
    case 3: d = dVector(-p.x(), 1, -p.y()); break;
    case 4: d = dVector(1, p.y(), p.x()); break;
    default: d = dVector(-1, p.y(), -p.x()); break;
    }
    float length = single(std::sqrt(static_cast<double>((d.x() * d.x() + d.y() * d.y()) + d.z() * d.z())));
    return d / dVector(length);
}

dVector dCubicMapping::toTextureCoordinates(dVector d) {
    const double x = d.x(), y = d.y(), z = d.z();
    float phi = single(std::atan2(x, -z));
    float theta = single(std::asin(y));
    int face = 0, rotation = 0;
    if (-kQuarterPi <= phi && phi < kQuarterPi) {
        face = 0;
        rotation = 0;
    } else if (kQuarterPi <= phi && phi < kThreeQuarterPi) {
        face = 4;
        rotation = 2;
    } else if (kThreeQuarterPi <= phi && phi < kFiveQuarterPi) {
        face = 1;
        rotation = 4;
    } else if (-kFiveQuarterPi <= phi && phi < -kThreeQuarterPi) {
        face = 1;
        rotation = -4;
    } else if (-kThreeQuarterPi <= phi && phi < -kQuarterPi) {
        face = 5;
        rotation = -2;
    }
    phi = phi + static_cast<float>(rotation) * -kQuarterPi;
    float u, v;
    faceCoordinates(phi, theta, u, v);
    if (u < -1.0f || u > 1.0f) return dVector(0.5f, 0.5f, 0);
    float xSign = 1.0f;
    if (v <= -1.0f) {
        faceCoordinates(single(std::atan2(x, -y)), single(std::asin(z)), u, v);
        xSign = -1.0f;
        face = 2;
    }
    if (v >= 1.0f) {
        faceCoordinates(single(std::atan2(x, y)), single(std::asin(-z)), u, v);
        xSign = -1.0f;
        face = 3;
    }
    u = u * xSign;
    dVector uv = dVector::clamp(dVector(u, v, 0) / dVector(2) + dVector(0.5f), dVector(0), dVector(1));
    uv.y() = (uv.y() + static_cast<float>(face)) / 6.0f;
    return uv;
}

// ---------------------------------------------------------------- discs

dVector dFisheyeMapping::toDirection(dVector uv) { return discDirection(uv, kHalfPi); }

dVector dFisheyeMapping::toTextureCoordinates(dVector d) {
    if (d.z() > 0.0f) return dVector(0, 0, 0);
    return discCoordinates(d, 2.0);
}

dVector dAngularMapping::toDirection(dVector uv) { return discDirection(uv, kPi); }

dVector dAngularMapping::toTextureCoordinates(dVector d) { return discCoordinates(d, 1.0); }

dVector dBallMapping::toDirection(dVector uv) {
    dVector p = centred(uv);
    float r = radius(p);
    if (static_cast<double>(r) > 1.0) return dVector(0, 0, 0);
    float a = single(std::asin(static_cast<double>(r)));
    // Seen in the ball, the angle from +z is twice the angle at the surface.
    double twice = 2.0f * a;
    double phi = azimuth(p);
    return dVector(single(std::sin(twice) * std::cos(phi)), single(std::sin(twice) * std::sin(phi)),
                   single(std::cos(twice)));
}

dVector dBallMapping::toTextureCoordinates(dVector d) {
    double theta = single(0.5 * std::acos(static_cast<double>(d.z())));
    double phi = single(std::atan2(static_cast<double>(d.y()), static_cast<double>(d.x())));
    dVector t(single(std::sin(theta) * std::cos(phi)), single(std::sin(theta) * std::sin(phi)), 0);
    return unitSquare(t);
}

// ---------------------------------------------------------------- latitude-longitude

dVector dSphericalMapping::toDirection(dVector uv) {
    dVector p = centred(uv);
    double lon = single(kPi * p.x());
    double lat = single(kHalfPi * p.y());
    return dVector(single(std::sin(lon) * std::cos(lat)), single(std::sin(lat)),
                   single(-std::cos(lat) * std::cos(lon)));
}

dVector dSphericalMapping::toTextureCoordinates(dVector d) {
    double lat = single(std::asin(static_cast<double>(d.y())));
    double lon = single(std::atan2(static_cast<double>(d.x()), -static_cast<double>(d.z())));
    return unitSquare(dVector(single(lon / kPi), single(lat / kHalfPi), 0));
}

}  // namespace TQC
