// The framework's value types: all four channels, the zero-divisor rule,
// out-of-range indices and the clamp rule.
#include <limits>

#include "fixture.h"
#include "tqc/types.h"

namespace {

using TQC::dColor;
using TQC::dScalar;
using TQC::dVector;
using tqtest::sameFloat;

// Several rows expect NaN, so results are checked with the fixture's same* helpers rather than ==,
// under which NaN never equals NaN.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

::testing::AssertionResult sameColor(const dColor& e, const dColor& a) {
    return tqtest::sameColor(static_cast<miColor>(e), static_cast<miColor>(a));
}

// A zero divisor of either sign gives +0 even when the dividend is NaN or infinite (nan / 0 in row
// three). A NaN or infinite divisor divides normally: 4 / nan is nan, -1 / inf is -0, inf / inf is
// nan.
TEST(Types, ColorDivisionByZeroGivesPositiveZero) {
    struct Row {
        dColor n, d, expected;
    };
    const Row rows[] = {
        {dColor(1, 2, 3, 4), dColor(0, -0.0f, 2, nan), dColor(0, 0, 1.5f, nan)},
        {dColor(-1, 0, -0.0f, 8), dColor(inf, 5, 5, -0.0f), dColor(-0.0f, 0, -0.0f, 0)},
        {dColor(inf, nan, 1, 1), dColor(inf, 0, 3, -2), dColor(nan, 0, 1.0f / 3.0f, -0.5f)},
    };
    for (const Row& r : rows) EXPECT_TRUE(sameColor(r.expected, r.n / r.d));
    // The same rule applies per component: 1 / 0 and 2 / -0 both give +0, and 3 / nan stays nan.
    dVector v = dVector(1, 2, 3) / dVector(0, -0.0f, nan);
    EXPECT_TRUE(tqtest::sameVector({0, 0, nan}, static_cast<miVector>(v)));
}

TEST(Types, ScalarDivisionAndComparisons) {
    EXPECT_TRUE(sameFloat(0.0f, dScalar(5) / dScalar(-0.0f)));
    // 0 / 0 gives +0, not NaN. With a nonzero divisor the usual sign rules hold, so 0 / -3 is -0.
    EXPECT_TRUE(sameFloat(0.0f, dScalar(0) / dScalar(0)));
    EXPECT_TRUE(sameFloat(-0.0f, dScalar(0) / dScalar(-3)));
    EXPECT_TRUE(sameFloat(2.5f, dScalar(5) / dScalar(2)));
    struct Row {
        float a, b;
        bool lt, le, ge;
    };
    // A NaN on either side makes all three comparisons false, and -0 compares equal to 0.
    const Row rows[] = {{nan, 1, false, false, false}, {1, nan, false, false, false}, {1, 1, false, true, true},
                        {-0.0f, 0, false, true, true}, {1, 2, true, true, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.lt, dScalar(r.a) < dScalar(r.b)) << r.a << " < " << r.b;
        EXPECT_EQ(r.le, dScalar(r.a) <= dScalar(r.b)) << r.a << " <= " << r.b;
        EXPECT_EQ(r.ge, dScalar(r.a) >= dScalar(r.b)) << r.a << " >= " << r.b;
    }
}

TEST(Types, IndicesOutsideTheRangeSelectTheFirstComponent) {
    dColor c(1, 2, 3, 4);
    // Addresses are compared, so an out-of-range index must return a reference to r itself.
    // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit in an int.
    for (int i : {4, -1, 100, -2147483647 - 1}) EXPECT_EQ(&c.r(), &c[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<float>(i + 1), c[i]);
    // Index 4 therefore changes r from 1 to 9 and leaves the other channels alone.
    c[4] = 9;
    EXPECT_TRUE(sameColor(dColor(9, 2, 3, 4), c));
    dVector v(1, 2, 3);
    for (int i : {3, -1}) EXPECT_EQ(&v.x(), &v[i]) << i;
    v[3] = 7;
    EXPECT_EQ(7.0f, v.x());
    EXPECT_EQ(&c.r(), &c.x());
    EXPECT_EQ(&c.a(), &c.w());
}

TEST(Types, ColorArithmeticIncludesAlpha) {
    EXPECT_TRUE(sameColor(dColor(2, 3, 4, 5), dColor(1, 2, 3, 4) + dColor(1)));
    EXPECT_TRUE(sameColor(dColor(2, 4, 6, 8), dColor(1, 2, 3, 4) * dColor(2)));
    dColor c(1, 2, 3, 4);
    // Trace: (1,2,3,4) + 1 = (2,3,4,5), then - 0.5 = (1.5,2.5,3.5,4.5), then * 2 = (3,5,7,9);
    // alpha takes part in each step.
    c += dColor(1);
    c -= dColor(0.5f);
    c *= dColor(2);
    EXPECT_TRUE(sameColor(dColor(3, 5, 7, 9), c));
    c = 0.5f;
    EXPECT_TRUE(sameColor(dColor(0.5f), c));
    // Default construction gives zero in all four channels, also for array elements.
    dColor d;
    EXPECT_TRUE(sameColor(dColor(0, 0, 0, 0), d));
    dColor array[3];
    for (const dColor& e : array) EXPECT_TRUE(sameColor(dColor(0), e));
    miColor m = dColor(1, 2, 3, 4);
    EXPECT_TRUE(sameColor(dColor(1, 2, 3, 4), dColor(m)));
}

TEST(Types, ColorInequality) {
    struct Row {
        dColor a, b;
        bool differ;
    };
    const Row rows[] = {
        {dColor(nan), dColor(nan), true},
        {dColor(0), dColor(-0.0f), false},
        {dColor(1, 2, 3, 4), dColor(1, 2, 3, 4), false},
        {dColor(1, 2, 3, 4), dColor(1, 2, 3, 5), true},
        {dColor(1, 2, 3, nan), dColor(1, 2, 3, 4), true},
    };
    // != is true when any channel differs under float comparison: two NaNs differ, 0 and -0 do
    // not.
    for (const Row& r : rows) EXPECT_EQ(r.differ, r.a != r.b);
}

TEST(Types, Clamp) {
    struct Row {
        float v, lo, hi, expected;
    };
    // The expected values fit taking v if v < hi, else hi, then keeping that if it is > lo, else
    // lo. (5, 2, 1) gives 1, then 2. A NaN v gives hi, and a NaN hi is replaced by lo. A NaN lo
    // makes the last test fail and returns NaN.
    const Row rows[] = {
        {5, 2, 1, 2}, {nan, 0, 1, 1}, {nan, 1, 0, 1}, {0.5f, 0, nan, 0},
        {0.5f, nan, 1, nan}, {-1, 0, 1, 0}, {2, 0, 1, 1}, {0.25f, 0, 1, 0.25f},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(sameFloat(r.expected, dScalar::clamp(r.v, r.lo, r.hi))) << r.v << " " << r.lo << " " << r.hi;
        dVector c = dVector::clamp(dVector(r.v), dVector(r.lo), dVector(r.hi));
        // Each of the three components must match the scalar result, so the vector clamp applies
        // the same rule per component.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameFloat(r.expected, c[i]));
    }
}

TEST(Types, CompressAndExpand) {
    // compress maps v to lo + v * (hi - lo): 0.5 gives 1 + 0.5 * 2 = 2, and 2 gives 5.
    EXPECT_TRUE(sameColor(dColor(2), dColor::compress(dColor(0.5f), dColor(1), dColor(3))));
    EXPECT_TRUE(sameColor(dColor(5), dColor::compress(dColor(2), dColor(1), dColor(3))));
    EXPECT_TRUE(sameColor(dColor(0.25f, 0.5f, 1, 2), dColor::expand(dColor(1.5f, 2, 3, 5), dColor(1), dColor(3))));
    // With hi equal to lo, expand divides by zero under plain float rules: 1 / 0 = inf, 0 / 0 =
    // nan, -1 / 0 = -inf. This differs from dColor's / operator, which would give +0.
    dColor e = dColor::expand(dColor(2, 1, 0, 1), dColor(1), dColor(1));
    EXPECT_TRUE(sameColor(dColor(inf, nan, -inf, nan), e));
}

TEST(Types, VectorScalarProductAndLayout) {
    dVector v = dVector(1, -2, 0.5f) * dScalar(2);
    EXPECT_TRUE(tqtest::sameVector({2, -4, 1}, static_cast<miVector>(v)));
    EXPECT_TRUE(tqtest::sameVector({-2, 0, 2}, static_cast<miVector>(dVector(1, 2, 3) - dVector(3, 2, 1))));
    EXPECT_TRUE(TQC::dBoolean(true));
    EXPECT_FALSE(TQC::dBoolean(false));
    // dColor and dVector must take exactly as many bytes as miColor and miVector, and dBoolean one
    // byte, so arrays of them have the same stride.
    EXPECT_EQ(sizeof(miColor), sizeof(dColor));
    EXPECT_EQ(sizeof(miVector), sizeof(dVector));
    EXPECT_EQ(1u, sizeof(TQC::dBoolean));
}

}  // namespace
