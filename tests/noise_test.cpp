// Noise after init_noise: tables, hashing at the table boundaries, lattice
// points, octave identities, and values worked out independently.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "tqc/noise.h"

namespace {

using namespace TQC;
using namespace TQCNoise;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

class Noise : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_noise(); }
};

TEST_F(Noise, TablesHoldTheirConstants) {
    const float g[16][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                            {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                            {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1}};
    const float g4[32][4] = {{0, -1, -1, -1}, {0, -1, -1, 1}, {0, -1, 1, -1}, {0, -1, 1, 1}, {0, 1, -1, -1},
                             {0, 1, -1, 1},   {0, 1, 1, -1},  {0, 1, 1, 1},   {-1, -1, 0, -1}, {-1, 1, 0, -1},
                             {1, -1, 0, -1},  {1, 1, 0, -1},  {-1, -1, 0, 1}, {-1, 1, 0, 1},  {1, -1, 0, 1},
                             {1, 1, 0, 1},    {-1, 0, -1, -1}, {1, 0, -1, -1}, {-1, 0, -1, 1}, {1, 0, -1, 1},
                             {-1, 0, 1, -1},  {1, 0, 1, -1},  {-1, 0, 1, 1},  {1, 0, 1, 1},   {0, -1, -1, 0},
                             {0, -1, -1, 0},  {0, -1, 1, 0},  {0, -1, 1, 0},  {0, 1, -1, 0},  {0, 1, -1, 0},
                             {0, 1, 1, 0},    {0, 1, 1, 0}};
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(tqtest::sameVector(dVector(g[i][0], g[i][1], g[i][2]), gradientTable[i])) << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(tqtest::sameColor(dColor(g4[i][0], g4[i][1], g4[i][2], g4[i][3]), gradientTable4[i])) << i;
    int k = 0;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z, ++k)
                EXPECT_TRUE(tqtest::sameVector(dVector(float(x), float(y), float(z)), neighborTable[k])) << k;
    // A second initialisation writes the same constants.
    init_noise();
    EXPECT_TRUE(tqtest::sameColor(dColor(0, 1, 1, 0), gradientTable4[31]));
}

TEST_F(Noise, HashesAtTableBoundaries) {
    const float below = std::nextafter(255.0f / 256, 0.0f);
    struct Row {
        float x;
        int entry;  // permutation entry the hash must use
    };
    const Row rows[] = {
        {0.0f, 0},  {-0.0f, 0},   {1.0f, 0},        {5.0f, 0},        {1.0f / 256, 1}, {255.0f / 256, 255},
        {below, 254}, {0.99999f, 255}, {std::nextafter(1.0f, 0.0f), 255}, {-1.0f / 256, 255}, {2.5f, 128},
        {nan, 255}, {inf, 255},
    };
    for (const Row& r : rows)
        EXPECT_TRUE(tqtest::sameFloat(float(permutationTable[r.entry]) / 255.0f, perm(r.x))) << r.x;
    EXPECT_TRUE(tqtest::sameFloat(151.0f / 255, perm(0.0f)));
    EXPECT_TRUE(tqtest::sameFloat(180.0f / 255, perm(255.0f / 256)));

    // The gradient tables by the same rule with 16 and 32 entries.
    const dVector p(0.5f, 2.0f, 8.0f);
    const dColor q(0.5f, 2.0f, 8.0f, 32.0f);
    EXPECT_TRUE(tqtest::sameFloat(2.5f, grad(0.0f, p)));                                  // (1, 1, 0)
    EXPECT_TRUE(tqtest::sameFloat(-10.0f, grad(15.0f / 16, p)));                          // (0, -1, -1)
    EXPECT_TRUE(tqtest::sameFloat(1.5f, grad(std::nextafter(15.0f / 16, 0.0f), p)));      // (-1, 1, 0)
    EXPECT_TRUE(tqtest::sameFloat(-10.0f, grad(nan, p)));
    EXPECT_TRUE(tqtest::sameFloat(-42.0f, grad(0.0f, q)));                                // (0, -1, -1, -1)
    EXPECT_TRUE(tqtest::sameFloat(10.0f, grad(31.0f / 32, q)));                           // (0, 1, 1, 0)
    EXPECT_TRUE(tqtest::sameFloat(-6.0f, grad(std::nextafter(30.0f / 32, 0.0f), q)));     // (0, -1, 1, 0)
    EXPECT_TRUE(tqtest::sameFloat(-34.5f, grad(8.0f / 32, q)));                           // (-1, -1, 0, -1)
}

TEST_F(Noise, Helpers) {
    // lerp: the ends are returned as given; a NaN t is neither end.
    const dScalar three = 3.0f, seven = 7.0f;
    EXPECT_TRUE(tqtest::sameFloat(3.0f, lerp(three, seven, -0.5f)));
    EXPECT_TRUE(tqtest::sameFloat(7.0f, lerp(three, seven, 1.0f)));
    EXPECT_TRUE(tqtest::sameFloat(-0.0f, lerp(dScalar(-0.0f), seven, 0.0f)));
    EXPECT_TRUE(tqtest::sameFloat(4.0f, lerp(three, seven, 0.25f)));
    EXPECT_TRUE(tqtest::sameFloat(nan, lerp(three, seven, nan)));
    EXPECT_TRUE(tqtest::sameVector(dVector(inf, 0, nan), lerp(dVector(inf, 0, nan), dVector(1), -1.0f)));
    EXPECT_TRUE(tqtest::sameVector(dVector(2, 3, 4), lerp(dVector(0, 1, 2), dVector(4, 5, 6), 0.5f)));
    EXPECT_TRUE(tqtest::sameVector(dVector(nan), lerp(dVector(0), dVector(1), nan)));
    // t × b + (1 − t) × a, not a + (b − a) × t.
    EXPECT_TRUE(tqtest::sameVector(
        dVector(tqtest::floatFromBits(0x3e99999a), tqtest::floatFromBits(0x3ffccccd), tqtest::floatFromBits(0x3f199999)),
        lerp(dVector(0.1f, 0.3f, 0.7f), dVector(0.9f, 7.0f, 0.3f), 0.25f)));
    // fmod: the scalar form's zero divisor gives a; the component forms a NaN.
    EXPECT_TRUE(tqtest::sameFloat(5.0f, fmod(dScalar(5.0f), dScalar(0.0f))));
    EXPECT_TRUE(tqtest::sameFloat(0.5f, fmod(dScalar(-0.5f), dScalar(1.0f))));
    EXPECT_TRUE(tqtest::sameFloat(1.5f, fmod(dScalar(7.5f), dScalar(2.0f))));
    EXPECT_TRUE(tqtest::sameVector(dVector(0.5f, nan, 1.5f), fmod(dVector(-0.5f, 3, 7.5f), dVector(1, 0, 2))));
    EXPECT_TRUE(tqtest::sameColor(dColor(0.5f, nan, 1.5f, 255), fmod(dColor(-0.5f, 0, 7.5f, -1), dColor(1, 0, 2, 256))));
    // The product and difference are rounded once, from double precision.
    const dVector inexact(tqtest::floatFromBits(0x33b00000), tqtest::floatFromBits(0x3e4ccaf4), tqtest::floatFromBits(0x3eccccc2));
    EXPECT_TRUE(tqtest::sameVector(inexact, fmod(dVector(7.3f, 100.7f, -7.3f), dVector(0.1f, 0.3f, 0.7f))));
    EXPECT_TRUE(tqtest::sameColor(dColor(inexact.x(), inexact.y(), inexact.z(), 0),
                                  fmod(dColor(7.3f, 100.7f, -7.3f, 0), dColor(0.1f, 0.3f, 0.7f, 1))));
    // fade: fixed at 0, 1/2 and 1, with zero slope at the ends.
    EXPECT_TRUE(tqtest::sameVector(dVector(0, 0.5f, 1), fade(dVector(0, 0.5f, 1))));
    EXPECT_TRUE(tqtest::sameColor(dColor(0, 0.5f, 1, 0.103515625f), fade(dColor(0, 0.5f, 1, 0.25f))));
    // Geometry.
    EXPECT_TRUE(tqtest::sameFloat(32.0f, dot(dVector(1, 2, 3), dVector(4, 5, 6))));
    EXPECT_TRUE(tqtest::sameFloat(70.0f, dot(dColor(1, 2, 3, 4), dColor(5, 6, 7, 8))));
    EXPECT_TRUE(tqtest::sameFloat(5.0f, length(dVector(3, 0, -4))));
    EXPECT_TRUE(tqtest::sameFloat(13.0f, distance(dVector(1, 5, 13), dVector(4, 1, 1))));
    EXPECT_TRUE(tqtest::sameVector(dVector(-1, -0.0f, 2), vfloor(dVector(-0.5f, -0.0f, 2.999f))));
    EXPECT_TRUE(tqtest::sameColor(dColor(-3, 0, 1, inf), vfloor(dColor(-2.5f, 0.5f, 1, inf))));
}

// At a lattice point every weight is 0 and the first corner's offset is the
// zero vector.
TEST_F(Noise, ZeroAtLatticePoints) {
    for (float x : {-3.0f, 0.0f, 1.0f, 255.0f, 256.0f, 1000.0f})
        for (float y : {-1.0f, 0.0f, 7.0f})
            for (float z : {0.0f, 2.0f, -300.0f}) {
                EXPECT_EQ(0.0f, float(inoise(dVector(x, y, z)))) << x << " " << y << " " << z;
                EXPECT_EQ(0.0f, float(inoise(dColor(x, y, z, y - z)))) << x << " " << y << " " << z;
            }
}

// Values worked out by hand from the algorithm in single precision, outside
// this code. (0.5, 0, 0): only the corners along x count, each weighted 1/2;
// both hashes land on gradients with x component 1 and -1.
TEST_F(Noise, KnownValues) {
    struct Row3 {
        dVector p;
        uint32_t bits;
    };
    const Row3 rows3[] = {
        {{0.5f, 0, 0}, 0x3f000000},
        {{0.25f, 0.5f, 0.75f}, 0x3eb4d900},
        {{1.3f, -2.7f, 5.1f}, 0x3edbc572},
        {{-0.6f, 100.2f, 257.35f}, 0x3e941b2a},
    };
    for (const Row3& r : rows3)
        EXPECT_TRUE(tqtest::sameFloat(tqtest::floatFromBits(r.bits), inoise(r.p))) << r.p.x() << " " << r.p.y() << " " << r.p.z();
    EXPECT_TRUE(tqtest::sameFloat(tqtest::floatFromBits(0x3e108370), inoise(dColor(0.25f, 0.5f, 0.75f, 0.1f))));
    EXPECT_TRUE(tqtest::sameFloat(tqtest::floatFromBits(0xbed2caa1), inoise(dColor(-1.7f, 2.2f, 0.6f, 3.9f))));
    EXPECT_TRUE(tqtest::sameVector(dVector(tqtest::floatFromBits(0x3f101b4c)), cellular(dVector(0.3f, 0.7f, 0.2f), 1.0f)));
    EXPECT_TRUE(tqtest::sameVector(dVector(tqtest::floatFromBits(0x3e7eb77e)), cellular(dVector(2.6f, -1.2f, 0.45f), 0.5f)));
}

TEST_F(Noise, Periodicity) {
    // The lattice repeats every 256 cells (exact fractions keep p's offset).
    const dVector p(0.25f, 3.5f, -7.75f);
    EXPECT_TRUE(tqtest::sameFloat(inoise(p), inoise(p + dVector(256, 0, 0))));
    EXPECT_TRUE(tqtest::sameFloat(inoise(p), inoise(p + dVector(0, -512, 256))));
    const dColor q(0.25f, 3.5f, -7.75f, 1.125f);
    EXPECT_TRUE(tqtest::sameFloat(inoise(q), inoise(q + dColor(0, 256, 0, -256))));
    // Cell noise is one value per cell.
    EXPECT_TRUE(tqtest::sameFloat(cellnoise(dVector(1.2f, 3.7f, -0.4f)), cellnoise(dVector(1.9f, 3.01f, -0.99f))));
    EXPECT_TRUE(tqtest::sameFloat(inoise(dVector(1.5f, 3.5f, -0.5f)), cellnoise(dVector(1.2f, 3.7f, -0.4f))));
}

// Without jitter every feature point is a cell centre, the nearest being p's own.
TEST_F(Noise, CellularWithoutJitter) {
    for (const dVector& p : {dVector(0.3f, 0.7f, 0.2f), dVector(-2.9f, 5.5f, 0.01f), dVector(4, 4, 4)}) {
        dVector c = cellular(p, 0.0f);
        EXPECT_TRUE(tqtest::sameFloat(distance(p, vfloor(p) + dVector(0.5f)), c.x()));
        EXPECT_TRUE(tqtest::sameVector(dVector(c.x()), c));
    }
    // No feature point nearer than the starting 1000: a NaN jitter makes every
    // distance NaN, which is never nearer.
    EXPECT_TRUE(tqtest::sameVector(dVector(1000.0f), cellular(dVector(0.3f, 0.7f, 0.2f), nan)));
    EXPECT_TRUE(tqtest::sameVector(dVector(1000.0f), cellular(dVector(0.3f, 0.7f, 0.2f), 1e9f)));
}

TEST_F(Noise, OctaveIdentities) {
    const dVector p(0.3f, 1.7f, -2.2f);
    const float n1 = inoise(p);
    const float n2 = inoise(p * dScalar(2.0f));
    const float n3 = inoise(p * dScalar(4.0f));
    ASSERT_NE(0.0f, n1);
    EXPECT_TRUE(tqtest::sameFloat(n1, octaves(p, 1, 2.0f, 0.5f, 1.0f, 1.0f)));
    EXPECT_TRUE(tqtest::sameFloat(std::fabs(n1), octaves_abs(p, 1, 2.0f, 0.5f, 1.0f, 1.0f)));
    EXPECT_EQ(0.0f, float(octaves(p, 3, 2.0f, 0.5f, 1.0f, 0.0f)));
    for (int count : {0, -1, -1000}) {
        EXPECT_TRUE(tqtest::sameFloat(0.0f, octaves(p, count, 2.0f, 0.5f, 1.0f, 1.0f)));
        EXPECT_TRUE(tqtest::sameFloat(0.0f, octaves_abs(p, count, 2.0f, 0.5f, 1.0f, 1.0f)));
    }
    // Frequency grows by lacunarity and amplitude by gain, octave by octave.
    const float sum = (n1 * 3.0f + n2 * 1.5f) + n3 * 0.75f;
    EXPECT_TRUE(tqtest::sameFloat(sum, octaves(p, 3, 2.0f, 0.5f, 1.0f, 3.0f)));
    const float absSum = (std::fabs(n1) * 3.0f + std::fabs(n2) * 1.5f) + std::fabs(n3) * 0.75f;
    EXPECT_TRUE(tqtest::sameFloat(absSum, octaves_abs(p, 3, 2.0f, 0.5f, 1.0f, 3.0f)));
    EXPECT_TRUE(tqtest::sameFloat(n2 * 5.0f, octaves(p, 1, 7.0f, 9.0f, 2.0f, 5.0f)));
}

}  // namespace
