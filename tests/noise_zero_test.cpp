// Noise before init_noise: nothing in this executable calls it, so the
// gradient and neighbour tables hold the zeros they had at load.
#include <cmath>
#include <set>

#include "fixture.h"
#include "tqc/noise.h"

namespace {

using namespace TQC;
using namespace TQCNoise;

TEST(NoiseBeforeInit, TablesAreZero) {
    for (const dVector& g : gradientTable) EXPECT_TRUE(tqtest::sameVector(dVector(0), g));
    for (const dColor& g : gradientTable4) EXPECT_TRUE(tqtest::sameColor(dColor(0), g));
    for (const dVector& n : neighborTable) EXPECT_TRUE(tqtest::sameVector(dVector(0), n));
    // The permutation is fixed in the library from the start.
    std::set<int> values(permutationTable, permutationTable + 256);
    EXPECT_EQ(256u, values.size());
    EXPECT_EQ(0, *values.begin());
    EXPECT_EQ(255, *values.rbegin());
    const int head[] = {151, 160, 137, 91, 90, 15};
    const int tail[] = {215, 61, 156, 180};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(head[i], permutationTable[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tail[i], permutationTable[252 + i]);
}

TEST(NoiseBeforeInit, GradientNoiseIsZero) {
    const dVector points[] = {{0.3f, 0.7f, 0.2f}, {-4.25f, 17.5f, 300.1f}, {1, 2, 3}, {-0.5f, -0.5f, -0.5f}};
    for (const dVector& p : points) {
        EXPECT_EQ(0.0f, float(inoise(p)));
        EXPECT_EQ(0.0f, float(inoise(dColor(p.x(), p.y(), p.z(), 0.6f))));
        EXPECT_EQ(0.0f, float(cellnoise(p)));
        EXPECT_EQ(0.0f, float(octaves(p, 4, 2.0f, 0.5f, 1.0f, 1.0f)));
        EXPECT_EQ(0.0f, float(octaves_abs(p, 4, 2.0f, 0.5f, 1.0f, 1.0f)));
    }
}

// With every offset and every feature displacement zero, the nearest feature
// point is the centre of p's own cell, whatever the jitter.
TEST(NoiseBeforeInit, CellularIsTheDistanceToTheCellCentre) {
    struct Row {
        dVector p;
        float jitter;
    };
    const Row rows[] = {{{0.3f, 0.7f, 0.2f}, 1.0f}, {{-2.9f, 5.5f, 0.01f}, 0.0f}, {{10.5f, 10.5f, 10.5f}, 3.0f}};
    for (const Row& r : rows) {
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            double d = r.p[i] - (std::floor(r.p[i]) + 0.5);
            d2 += d * d;
        }
        dVector c = cellular(r.p, r.jitter);
        EXPECT_NEAR(std::sqrt(d2), c.x(), 1e-6);
        EXPECT_TRUE(tqtest::sameVector(dVector(c.x()), c));
    }
}

}  // namespace
