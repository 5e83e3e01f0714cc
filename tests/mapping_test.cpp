// Panoramic mappings called directly: named points, the cubic strip's face
// thresholds, the results outside each image, and round trips.
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include "fixture.h"
#include "tqc/panoramic.h"

namespace {

using namespace TQC;

const float nan = std::numeric_limits<float>::quiet_NaN();

::testing::AssertionResult near(const dVector& expected, const dVector& actual, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(expected[i] - actual[i]) <= tolerance))
            return ::testing::AssertionFailure() << "component " << i << ": expected (" << expected[0] << ", "
                                                 << expected[1] << ", " << expected[2] << "), got (" << actual[0]
                                                 << ", " << actual[1] << ", " << actual[2] << ")";
    }
    return ::testing::AssertionSuccess();
}

dVector unit(double x, double y, double z) {
    double l = std::sqrt(x * x + y * y + z * z);
    return dVector(static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l));
}

enum Which { Cubic, Fisheye, Angular, Spherical, Ball };

std::unique_ptr<dPanoramicConversion> make(Which w) {
    switch (w) {
    case Cubic: return std::make_unique<dCubicMapping>();
    case Fisheye: return std::make_unique<dFisheyeMapping>();
    case Angular: return std::make_unique<dAngularMapping>();
    case Spherical: return std::make_unique<dSphericalMapping>();
    default: return std::make_unique<dBallMapping>();
    }
}

const float sixth = 1.0f / 6.0f;

float bits(uint32_t b) { return tqtest::floatFromBits(b); }

TEST(Mapping, NamedPoints) {
    struct Row {
        Which mapping;
        bool toDirection;
        dVector in, expected;
        float tolerance;  // 0: bit-exact
    };
    const Row rows[] = {
        // Image centres look ahead; the ball's centre looks back at the camera.
        {Fisheye, true, {0.5f, 0.5f, 0}, {0, 0, -1}, 0},
        {Angular, true, {0.5f, 0.5f, 0}, {0, 0, -1}, 0},
        {Spherical, true, {0.5f, 0.5f, 0}, {0, 0, -1}, 0},
        {Ball, true, {0.5f, 0.5f, 0}, {0, 0, 1}, 0},
        // r = 1 is inside the fisheye disc and looks sideways; the corner is outside.
        {Fisheye, true, {1, 0.5f, 0}, {1, 0, 0}, 1e-7f},
        {Fisheye, true, {1, 1, 0}, {0, 0, 0}, 0},
        {Fisheye, true, {0, 0, 0}, {0, 0, 0}, 0},
        {Angular, true, {1, 0.5f, 0}, {0, 0, 1}, 1e-7f},
        {Angular, true, {0.5f, 0.25f, 0}, {0, -1, 0}, 1e-7f},
        {Angular, true, {0.5f, 0, 0}, {0, 0, 1}, 1e-7f},
        {Angular, true, {1, 1, 0}, {0, 0, 0}, 0},
        {Ball, true, {1, 0.5f, 0}, {0, 0, -1}, 1e-7f},
        {Ball, true, {0.5f, 1, 0}, {0, 0, -1}, 1e-7f},
        {Ball, true, {0.999f, 0.999f, 0}, {0, 0, 0}, 0},
        // The angle is doubled after asin is rounded to single precision.
        {Ball, true, {0.125f, 0.5f, 0}, {bits(0xbf7dfdfc), bits(0xb3ba443a), bits(0xbe000003)}, 0},
        // Latitude-longitude: u = 0.75 is +x, v = 1 is straight up, u = 0 behind.
        {Spherical, true, {0.75f, 0.5f, 0}, {1, 0, 0}, 1e-7f},
        {Spherical, true, {0.5f, 1, 0}, {0, 1, 0}, 1e-7f},
        {Spherical, true, {0, 0.5f, 0}, {0, 0, 1}, 1e-7f},
        // The third component plays no part.
        {Fisheye, true, {0.5f, 0.5f, 7}, {0, 0, -1}, 0},
        {Fisheye, false, {0, 0, 1}, {0, 0, 0}, 0},
        {Fisheye, false, {0, 0, -1}, {0.5f, 0.5f, 0.5f}, 0},
        {Fisheye, false, {1, 0, 0}, {1, 0.5f, 0.5f}, 1e-7f},
        {Fisheye, false, {0, 1, 0}, {0.5f, 1, 0.5f}, 1e-7f},
        {Angular, false, {0, 0, -1}, {0.5f, 0.5f, 0.5f}, 0},
        {Angular, false, {1, 0, 0}, {0.75f, 0.5f, 0.5f}, 1e-7f},
        {Angular, false, {0, 0, 1}, {1, 0.5f, 0.5f}, 1e-7f},
        {Ball, false, {0, 0, 1}, {0.5f, 0.5f, 0.5f}, 0},
        {Ball, false, {0, 0, -1}, {1, 0.5f, 0.5f}, 1e-7f},
        {Ball, false, {0, 1, 0}, {0.5f, 0.5f + 0.5f * std::sqrt(0.5f), 0.5f}, 1e-7f},
        {Spherical, false, {0, 0, -1}, {0.5f, 0.5f, 0.5f}, 0},
        {Spherical, false, {1, 0, 0}, {0.75f, 0.5f, 0.5f}, 0},
        // At a pole the longitude is atan2(0, -0), straight back.
        {Spherical, false, {0, -1, 0}, {1, 0, 0.5f}, 1e-7f},
        {Spherical, false, {0, -1, -1e-9f}, {0.5f, 0, 0.5f}, 1e-7f},
        // Cubic strip: the top of face 2 is face 3's bottom edge, looking up and back.
        {Cubic, true, {0.5f, 0.5f, 0}, unit(0, 1, 1), 1e-7f},
        {Cubic, true, {0.5f, 0.08f, 0}, {0, 0, -1}, 0.05f},
        // Above the strip: face 5 with the local v clamped to 1; u below 0 clamps to 0.
        {Cubic, true, {0.5f, 1.5f, 0}, unit(-1, 1, 0), 1e-7f},
        {Cubic, true, {-0.5f, 0.5f / 6, 0}, unit(-1, 0, -1), 1e-7f},
        {Cubic, true, {0.5f, 1.5f / 6, 0}, {-0.0f, 0, 1}, 0},
        {Cubic, true, {0.5f, 4.5f / 6, 0}, {1, 0, 0}, 0},
        {Cubic, true, {0.5f, 5.5f / 6, 0}, {-1, 0, -0.0f}, 0},
        {Cubic, false, {0, 0, -1}, {0.5f, 0.5f / 6, 0.5f}, 0},
        {Cubic, false, {1, 0, 0}, {0.5f, 4.5f / 6, 0.5f}, 1e-7f},
        {Cubic, false, {0, 0, 1}, {0.5f, 1.5f / 6, 0.5f}, 1e-7f},
        {Cubic, false, {-1, 0, 0}, {0.5f, 5.5f / 6, 0.5f}, 1e-7f},
        {Cubic, false, unit(0, -1, 0.001), {0.5f, 2.5f / 6, 0.5f}, 1e-3f},
        {Cubic, false, unit(0, 1, 0.001), {0.5f, 3.5f / 6, 0.5f}, 1e-3f},
        // The poles themselves land on their own caps, not on the opposite ones.
        {Cubic, false, {0, 1, 0}, {0.5f, 3.5f / 6, 0.5f}, 1e-6f},
        {Cubic, false, {0, -1, 0}, {0.5f, 2.5f / 6, 0.5f}, 1e-6f},
        {Cubic, false, {2e-4f, 1, 0}, {0.5f, 3.5f / 6, 0.5f}, 1e-3f},
        {Cubic, false, {0, -1, -2e-4f}, {0.5f, 2.5f / 6, 0.5f}, 1e-3f},
        // Exactly on an edge: phi at the bound pi/4 gives face 4 with u exactly
        // -1, which is kept; at 3pi/4 it gives face 1 with u just below -1.
        {Cubic, false, {bits(0x3f3504f0), 0, bits(0xbf3504f0)}, {0, 0.75f, 0.5f}, 0},
        {Cubic, false, {bits(0x3f3504f0), 0, bits(0x3f3504f0)}, {0.5f, 0.5f, 0}, 0},
        // v exactly 1 or -1 on face 4 moves to the top or bottom face.
        {Cubic, false, {bits(0x3f2cae72), bits(0x3f2cae73), bits(0x3e99999a)}, {bits(0x33000000), bits(0x3f0bd868), 0.5f}, 0},
        {Cubic, false, {bits(0x3f2cae72), bits(0xbf2cae73), bits(0x3e99999a)}, {bits(0x33000000), bits(0x3ee84f30), 0.5f}, 0},
    };
    for (const Row& r : rows) {
        auto m = make(r.mapping);
        dVector got = r.toDirection ? m->toDirection(r.in) : m->toTextureCoordinates(r.in);
        SCOPED_TRACE(testing::Message() << "mapping " << r.mapping << (r.toDirection ? " toDirection(" : " toTextureCoordinates(")
                                        << r.in.x() << ", " << r.in.y() << ", " << r.in.z() << ")");
        if (r.tolerance == 0) EXPECT_TRUE(tqtest::sameVector(r.expected, got));
        else EXPECT_TRUE(near(r.expected, got, r.tolerance));
    }
}

// Each face is chosen from v = threshold upward; one float below it the face
// underneath. Faces look along -z, +z, -y, +y, +x, -x.
TEST(Mapping, CubicFaceThresholds) {
    const int axis[6] = {2, 2, 1, 1, 0, 0};
    const float sign[6] = {-1, 1, -1, 1, 1, -1};
    struct Row {
        float v;
        int face;
    };
    const Row rows[] = {
        {0.8333333f, 5}, {0.6666666f, 4}, {0.5f, 3}, {0.3333333f, 2}, {0.16666663f, 1},
    };
    dCubicMapping cubic;
    for (const Row& r : rows) {
        for (float u : {0.0f, 0.5f, 1.0f}) {
            dVector at = cubic.toDirection(dVector(u, r.v, 0));
            dVector below = cubic.toDirection(dVector(u, std::nextafter(r.v, 0.0f), 0));
            EXPECT_GT(at[axis[r.face]] * sign[r.face], 0) << "v " << r.v << " u " << u;
            EXPECT_GT(below[axis[r.face - 1]] * sign[r.face - 1], 0) << "below v " << r.v << " u " << u;
        }
    }
    // No face for a NaN v: face 0, with the clamped local v at the top edge.
    EXPECT_TRUE(near(unit(0, 1, -1), cubic.toDirection(dVector(0.5f, nan, 0)), 1e-7f));
    // Every face direction is unit length.
    for (float v = 0; v < 1.2f; v += 0.01f) {
        dVector d = cubic.toDirection(dVector(0.3f, v, 0));
        EXPECT_NEAR(1.0, std::sqrt(double(d.x()) * d.x() + double(d.y()) * d.y() + double(d.z()) * d.z()), 1e-6);
    }
}

// Outside the image, behind a fisheye, or an invalid direction.
TEST(Mapping, DegenerateResults) {
    dFisheyeMapping fisheye;
    dAngularMapping angular;
    dBallMapping ball;
    dSphericalMapping spherical;
    dCubicMapping cubic;
    EXPECT_TRUE(tqtest::sameVector(dVector(0, 0, 0), fisheye.toTextureCoordinates(unit(0.1, 0, 1e-3))));
    for (dPanoramicConversion* m : std::initializer_list<dPanoramicConversion*>{&fisheye, &angular, &ball}) {
        EXPECT_TRUE(tqtest::sameVector(dVector(0, 0, 0), m->toDirection(dVector(0.99f, 0.99f, 0))));
        EXPECT_TRUE(tqtest::sameVector(dVector(0, 0, 0), m->toDirection(dVector(0.5f, 1.001f, 0))));
    }
    // A NaN radius is not outside the disc: it reaches the result.
    EXPECT_TRUE(std::isnan(fisheye.toDirection(dVector(nan, 0.5f, 0)).x()));
    // Longitude and latitude beyond the image still give a direction.
    EXPECT_TRUE(near(dVector(0, 0, -1), spherical.toDirection(dVector(1.5f, 0.5f, 0)), 1e-6f));
    // A component beyond [-1, 1] passes its NaN on.
    EXPECT_TRUE(std::isnan(spherical.toTextureCoordinates(dVector(0, 2, 0)).y()));
    EXPECT_TRUE(std::isnan(angular.toTextureCoordinates(dVector(0, 0, -2)).x()));
    // On the edge at -pi/4 the single-precision sector bound lies just past
    // the edge, u rounds below -1 and the strip gives up.
    EXPECT_TRUE(tqtest::sameVector(dVector(0.5f, 0.5f, 0),
                                   cubic.toTextureCoordinates(dVector(-0.707106411f, 0.001f, -0.707106411f))));
    // A NaN direction is no face: face 0 with its coordinates clamped.
    EXPECT_TRUE(tqtest::sameVector(dVector(1, 1.0f / 6, 0.5f), cubic.toTextureCoordinates(dVector(nan, 0, -1))));
}

// Direction to coordinates and back, over a grid of directions inside each
// mapping's well-conditioned domain.
TEST(Mapping, RoundTrips) {
    struct Row {
        Which mapping;
        std::function<bool(const dVector&)> inside;
    };
    const Row rows[] = {
        {Fisheye, [](const dVector& d) { return d.z() <= 0; }},
        {Angular, [](const dVector&) { return true; }},
        {Spherical, [](const dVector&) { return true; }},
        // Near its rim the ball's radius saturates and loses the angle.
        {Ball, [](const dVector& d) { return d.z() >= -0.5f; }},
        // Face edges are shared by two faces that the strip puts apart.
        {Cubic,
         [](const dVector& d) {
             float a[3] = {std::fabs(d.x()), std::fabs(d.y()), std::fabs(d.z())};
             std::sort(a, a + 3);
             return a[1] < 0.98f * a[2];
         }},
    };
    const int n = 48;
    for (const Row& r : rows) {
        auto m = make(r.mapping);
        int tried = 0;
        for (int i = 0; i <= n; ++i) {
            double elevation = -M_PI / 2 + M_PI * i / n;
            for (int j = 0; j < 2 * n; ++j) {
                double azimuth = -M_PI + M_PI * (j + 0.25) / n;
                dVector d = unit(std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                                 -std::cos(elevation) * std::cos(azimuth));
                if (!r.inside(d)) continue;
                ++tried;
                dVector uv = m->toTextureCoordinates(d);
                EXPECT_TRUE(tqtest::sameFloat(0.5f, uv.z())) << "mapping " << r.mapping;
                EXPECT_TRUE(near(d, m->toDirection(uv), 1e-6f))
                    << "mapping " << r.mapping << " at (" << d.x() << ", " << d.y() << ", " << d.z() << ") uv ("
                    << uv.x() << ", " << uv.y() << ")";
            }
        }
        EXPECT_GT(tried, n * n / 2) << "mapping " << r.mapping;
    }
}

}  // namespace
