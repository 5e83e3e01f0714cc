// Colour transforms called directly: per-channel and whole-colour case
// tables, the 8- and 16-bit rounding, and alpha handling.
#include <cmath>
#include <limits>
#include <type_traits>

#include "fixture.h"
#include "tqc/colortransform.h"

namespace {

using namespace TQC;

// Infinities and NaNs check saturation and how each transform passes non-finite values.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// A per-channel transform with fixed results, to drive the integer paths.
class Fixed : public dColorTransform1 {
public:
    Fixed(float forward, float backward) : forward(forward), backward(backward) {}
    float transformFl(float, int) const override { return forward; }
    float inverseFl(float, int) const override { return backward; }

private:
    float forward, backward;
};

// Each row's value is what the float transform returns. The 8- and 16-bit results scale it by 255
// and 65535 and round, with exact halves rounding down: 0.5 gives 127.5 and 32767.5, hence 127 and
// 32767. Values at or above 1, and +inf, saturate to the maximum. Every negative value, -0 and NaN
// of either sign gives 0.
TEST(ColorTransform, IntegerChannelsClampAndRoundHalvesDown) {
    struct Row {
        float value;
        unsigned char eight;
        unsigned short sixteen;
    };
    const Row rows[] = {
        {0.5f, 127, 32767},                          // x.5 rounds down
        {std::nextafter(0.5f, 1.0f), 128, 32768},    // just above the half rounds up
        {0.25f, 64, 16384},                          // 63.75 and 16383.75 round up
        {1.5f / 255.0f, 1, 385},                     // scaled in single precision: exactly 1.5 and 385.5
        {1.0f, 255, 65535},
        {1.5f, 255, 65535},
        {inf, 255, 65535},
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {-0.25f, 0, 0},
        {-inf, 0, 0},
        {nan, 0, 0},
        {-nan, 0, 0},
    };
    for (const Row& r : rows) {
        // forward returns the row value from transformFl and backward from inverseFl, so both
        // directions of the integer paths are checked; the 0.75 of the other direction is never
        // used.
        Fixed forward(r.value, 0.75f), backward(0.75f, r.value);
        // Channel indices 0, 3 and the out-of-range 9 must all give the same result; Fixed ignores
        // the input 10.
        for (int ch : {0, 3, 9}) {
            EXPECT_EQ(r.eight, forward.transformCh(10, ch)) << r.value << " channel " << ch;
            EXPECT_EQ(r.sixteen, forward.transformSh(10, ch)) << r.value << " channel " << ch;
            EXPECT_EQ(r.eight, backward.inverseCh(10, ch)) << r.value << " channel " << ch;
            EXPECT_EQ(r.sixteen, backward.inverseSh(10, ch)) << r.value << " channel " << ch;
        }
    }
}

// Whole-colour transforms pass single channels unchanged, so every 8- and
// 16-bit value survives the scaling there and back.
TEST(ColorTransform, WholeColourChannelsAreIdentity) {
    // dSetAlpha changes only whole colours. Its per-channel calls take any channel index and must
    // return every possible 8- and 16-bit value exactly.
    dSetAlpha t(0.5f);
    for (int v = 0; v <= 255; ++v) {
        ASSERT_EQ(v, t.transformCh(static_cast<unsigned char>(v), 3));
        ASSERT_EQ(v, t.inverseCh(static_cast<unsigned char>(v), 0));
    }
    for (int v = 0; v <= 65535; ++v) {
        ASSERT_EQ(v, t.transformSh(static_cast<unsigned short>(v), 1));
        ASSERT_EQ(v, t.inverseSh(static_cast<unsigned short>(v), 2));
    }
    // The float path returns its argument bit for bit, keeping the sign of -0 and the NaN.
    EXPECT_TRUE(tqtest::sameFloat(-0.0f, t.transformFl(-0.0f, 0)));
    EXPECT_TRUE(tqtest::sameFloat(nan, t.inverseFl(nan, 3)));
}

// Balance steps pinned by their bits.
const float kLog[3] = {tqtest::floatFromBits(0x3a802008), tqtest::floatFromBits(0x3c342d0b), tqtest::floatFromBits(0x3d8721c8)};
// The third linear step is exactly 1.0, so units 3 in the linear space multiplies by 2 to the
// power of 1: 0.3 becomes 0.6, and the inverse gives 0.15.
const float kLinear[3] = {tqtest::floatFromBits(0x3c72b9f6), tqtest::floatFromBits(0x3e2aab8a), 1.0f};

TEST(ColorTransform, PerChannelCases) {
    // dGamma returns v raised to 1/gamma of the channel. Gamma 2 maps 0.25 to 0.5, and negative
    // inputs give NaN. Gamma 0 gives 0 below 1, 1 at 1 and inf above. perChannel's b gamma of 4
    // maps 0.0625 to 0.5, and channel indices outside 0 to 3 use r's gamma.
    const dGamma gamma2(dColor(2));
    const dGamma gamma1(dColor(1));
    const dGamma gamma0(dColor(0, 1, 1, 1));
    const dGamma perChannel(dColor(1, 2, 4, 8));
    // In the linear space dBalance multiplies by 2 to the power of the step; in the log space it
    // adds the step. The step is chosen by the units argument and scaled by the channel's amount:
    // log2 with amounts (1, 2, 3, 4) adds 3·kLog[1] on b. Units 4 or an unknown space leave values
    // unchanged, as does a default-built balance.
    const dBalance linear3(dColorSpaceLinear, 1.0f, 3);
    const dBalance log1(dColorSpaceLog, 1023.0f, 1);
    const dBalance log2(dColorSpaceLog, dColor(1, 2, 3, 4), 2);
    const dBalance linear1(dColorSpaceLinear, 1.0f, 1);
    const dBalance linear2(dColorSpaceLinear, 1.0f, 2);
    const dBalance noUnits;
    const dBalance badUnits(dColorSpaceLinear, 1.0f, 4);
    const dBalance badSpace(static_cast<_dColorSpace>(2), 1.0f, 3);
    // The rows match a tent rising from 0 at low 0.2 to 1 at mid 0.5 and falling back to 0 at high
    // 0.8, so 0.35 and 0.65 both give 0.5. Outside the tent, values drop to 0 unless the last two
    // arguments keep them; high itself counts as above, and a NaN reaches the last case. For
    // solarize2 the rows match bounds halved to 0.1, 0.25 and 0.4: 0.3 gives (0.4 − 0.3) / 0.15 =
    // 2/3.
    const dSolarize solarize(dColor(0.2f), dColor(0.5f), dColor(0.8f), 1, 0, 0);
    const dSolarize solarizeKeep(dColor(0.2f), dColor(0.5f), dColor(0.8f), 1, 1, 1);
    const dSolarize solarize2(dColor(0.2f), dColor(0.5f), dColor(0.8f), 2, 0, 0);
    const dSolarize flat(dColor(0.5f), dColor(0.5f), dColor(0.5f), 1, 0, 0);
    // Crossed bounds give min for every input, NaN included, while unit bounds let NaN through and
    // keep -0.
    const dClamp crossed(dColor(0.8f), dColor(0.2f));
    const dClamp unit(dColor(0), dColor(1));
    // Threshold drops values below its level to 0 and passes equal values and NaN. Invert returns
    // the amount minus the value, so 1 − 0.25 = 0.75, and its inverse does the same.
    const dThreshold threshold(dColor(0.5f));
    const dInvert invert(dColor(1));
    struct Row {
        const char* what;
        const dColorTransform* t;
        bool inverse;
        float v;
        int ch;
        float expected;
        float tolerance;  // 0: bit-exact
    };
    const Row rows[] = {
        {"gamma 2", &gamma2, false, 0.25f, 0, 0.5f, 0},
        {"gamma 2", &gamma2, true, 0.5f, 1, 0.25f, 0},
        {"gamma 2 negative", &gamma2, false, -0.25f, 0, nan, 0},
        {"gamma 1", &gamma1, false, 0.3f, 2, 0.3f, 0},
        {"gamma 0 below 1", &gamma0, false, 0.5f, 0, 0.0f, 0},
        {"gamma 0 at 1", &gamma0, false, 1.0f, 0, 1.0f, 0},
        {"gamma 0 above 1", &gamma0, false, 2.0f, 0, inf, 0},
        {"gamma 0 inverse", &gamma0, true, 0.5f, 0, 1.0f, 0},
        {"gamma by channel", &perChannel, false, 0.0625f, 2, 0.5f, 0},
        {"gamma channel 4 is r", &perChannel, false, 0.0625f, 4, 0.0625f, 0},
        {"gamma channel -1 is r", &perChannel, false, 0.0625f, -1, 0.0625f, 0},
        {"linear units 3 doubles", &linear3, false, 0.3f, 0, 0.6f, 0},
        {"linear units 3 inverse halves", &linear3, true, 0.3f, 0, 0.15f, 0},
        {"linear units 1", &linear1, false, 1.0f, 0, powf(2.0f, kLinear[0]), 0},
        {"linear units 2", &linear2, true, 1.0f, 3, 1.0f / powf(2.0f, kLinear[1]), 0},
        {"log units 1 adds 1", &log1, false, 0.25f, 1, 1.25f, 1e-6f},
        {"log units 2 by channel", &log2, false, 0.5f, 2, 0.5f + 3 * kLog[1], 0},
        {"log units 2 inverse", &log2, true, 0.5f, 1, 0.5f - 2 * kLog[1], 0},
        {"default balance", &noUnits, false, 0.3f, 0, 0.3f, 0},
        {"default balance inverse", &noUnits, true, -0.0f, 0, -0.0f, 0},
        {"units without a step", &badUnits, false, 0.3f, 0, 0.3f, 0},
        {"unknown space", &badSpace, true, 0.3f, 0, 0.3f, 0},
        {"solarize rising", &solarize, false, 0.35f, 0, 0.5f, 1e-6f},
        {"solarize falling", &solarize, false, 0.65f, 0, 0.5f, 1e-6f},
        {"solarize at middle", &solarize, false, 0.5f, 0, 1.0f, 0},
        {"solarize at low", &solarize, false, 0.2f, 0, 0.0f, 0},
        {"solarize at high", &solarize, false, 0.8f, 0, 0.0f, 0},
        {"solarize below", &solarize, false, 0.1f, 0, 0.0f, 0},
        {"solarize above", &solarize, false, 0.9f, 0, 0.0f, 0},
        {"solarize keeps below", &solarizeKeep, false, 0.1f, 0, 0.1f, 0},
        {"solarize keeps above", &solarizeKeep, false, 0.9f, 0, 0.9f, 0},
        {"solarize at low rises from 0", &solarizeKeep, false, 0.2f, 0, 0.0f, 0},
        {"solarize at high is above", &solarizeKeep, false, 0.8f, 0, 0.8f, 0},
        {"solarize NaN reaches the last case", &solarizeKeep, false, nan, 0, nan, 0},
        {"solarize NaN dropped", &solarize, false, nan, 0, 0.0f, 0},
        {"solarize scaled rising", &solarize2, false, 0.175f, 0, 0.5f, 1e-6f},
        {"solarize scaled above", &solarize2, false, 0.45f, 0, 0.0f, 0},
        {"solarize scaled falling", &solarize2, false, 0.3f, 0, 2.0f / 3, 1e-6f},
        {"solarize inverse below middle", &solarize, true, 0.25f, 0, 0.275f, 1e-7f},
        {"solarize inverse at middle", &solarize, true, 0.5f, 0, 0.65f, 1e-7f},
        {"solarize inverse above middle", &solarize, true, 0.6f, 0, 0.62f, 1e-7f},
        {"solarize flat bounds", &flat, true, 0.5f, 0, 0.5f, 0},
        {"crossed clamp gives min", &crossed, false, 0.5f, 0, 0.8f, 0},
        {"crossed clamp gives min for NaN", &crossed, false, nan, 1, 0.8f, 0},
        {"clamp passes NaN", &unit, false, nan, 0, nan, 0},
        {"clamp high", &unit, false, 1.5f, 0, 1.0f, 0},
        {"clamp low", &unit, false, -0.5f, 0, 0.0f, 0},
        {"clamp keeps -0", &unit, false, -0.0f, 0, -0.0f, 0},
        {"clamp inverse", &unit, true, 5.0f, 0, 5.0f, 0},
        {"threshold keeps equal", &threshold, false, 0.5f, 0, 0.5f, 0},
        {"threshold drops below", &threshold, false, std::nextafter(0.5f, 0.0f), 0, 0.0f, 0},
        {"threshold passes NaN", &threshold, false, nan, 0, nan, 0},
        {"threshold inverse", &threshold, true, 0.2f, 0, 0.2f, 0},
        {"invert", &invert, false, 0.25f, 0, 0.75f, 0},
        {"invert inverse", &invert, true, 0.25f, 3, 0.75f, 0},
    };
    for (const Row& r : rows) {
        float got = r.inverse ? r.t->inverseFl(r.v, r.ch) : r.t->transformFl(r.v, r.ch);
        // Rows with zero tolerance use sameFloat, which, unlike EXPECT_NEAR, must match an
        // expected NaN or -0.
        if (r.tolerance == 0) EXPECT_TRUE(tqtest::sameFloat(r.expected, got)) << r.what << ": got " << got;
        else EXPECT_NEAR(r.expected, got, r.tolerance) << r.what;
    }
    // 8-bit, with gamma 1 and with a zero gamma.
    EXPECT_EQ(64, gamma1.transformCh(64, 0));
    // With gamma 0, 254 scales below 1 and drops to 0, while 255 scales to exactly 1 and stays
    // 255.
    EXPECT_EQ(0, gamma0.transformCh(254, 0));
    EXPECT_EQ(255, gamma0.transformCh(255, 0));
    // One step of units 3 is six of units 2 and 67.5 of units 1, in both spaces.
    EXPECT_NEAR(kLog[2], 6 * kLog[1], 1e-6);
    EXPECT_NEAR(kLog[2], 67.5 * kLog[0], 1e-6);
    EXPECT_NEAR(kLinear[2], 6 * kLinear[1], 1e-4);
    EXPECT_NEAR(kLinear[2], 67.5 * kLinear[0], 1e-5);
}

TEST(ColorTransform, PerChannelAlpha) {
    dGamma g(dColor(2));
    // Gamma skips alpha by default in transformCl and inverseCl: 0.25 becomes 0.5 on r, g and b,
    // while alpha stays 0.25.
    EXPECT_TRUE(g.getSkipAlpha());
    EXPECT_TRUE(tqtest::sameColor(dColor(0.5f, 0.5f, 0.5f, 0.25f), g.transformCl(dColor(0.25f))));
    EXPECT_TRUE(tqtest::sameColor(dColor(0.25f, 0.25f, 0.25f, 0.5f), g.inverseCl(dColor(0.5f))));
    // A NaN alpha is kept, not computed.
    EXPECT_TRUE(tqtest::sameColor(dColor(0.5f, 0.5f, 0.5f, nan), g.transformCl(dColor(0.25f, 0.25f, 0.25f, nan))));
    // With skipping off, alpha goes through the same gamma as the colour channels.
    g.setSkipAlpha(false);
    EXPECT_FALSE(g.getSkipAlpha());
    EXPECT_TRUE(tqtest::sameColor(dColor(0.5f), g.transformCl(dColor(0.25f))));
    EXPECT_TRUE(tqtest::sameColor(dColor(0.25f), g.inverseCl(dColor(0.5f))));
    g.setGamma(dColor(1, 2, 4, 0.5f));
    // An alpha gamma of 0.5 squares the value: 0.0625 becomes 0.00390625.
    EXPECT_TRUE(tqtest::sameColor(dColor(0.0625f, 0.25f, 0.5f, 0.00390625f), g.transformCl(dColor(0.0625f))));
    // The integer paths transform alpha whatever skipAlpha says.
    g.setSkipAlpha(true);
    // 64 scales to about 0.251, the alpha gamma of 0.5 squares it to about 0.063, and 0.063 × 255
    // rounds to 16, even though skipAlpha is set.
    EXPECT_EQ(16, g.transformCh(64, 3));
    // Each channel uses its own parameter.
    const dInvert inv(dColor(1, 2, 3, 4));
    // Invert with skipAlpha at its default: r, g and b give 1−1, 2−1 and 3−1, while alpha keeps
    // its input value of 1.
    EXPECT_TRUE(tqtest::sameColor(dColor(0, 1, 2, 1), inv.transformCl(dColor(1))));
}

// expand maps [1, 3] onto [0, 1] as (v − 1) / 2 on all four channels, and compress is its reverse,
// 1 + 2v, with no clamping; equal bounds divide by zero, giving ±inf and NaN. Premultiplying
// scales r, g and b by alpha. The skip variants leave colours with an alpha of 0 or below
// untouched, but a NaN alpha fails that test and spreads NaN. Dividing by a zero alpha gives
// zeros, not infinities.
TEST(ColorTransform, WholeColourCases) {
    const dExpand expand(dColor(1), dColor(3));
    const dExpand degenerate(dColor(1), dColor(1));
    const dCompress compress(dColor(1), dColor(3));
    const dMatteMult mult(false), multSkip(true);
    const dMatteDiv div(false), divSkip(true);
    // A reorder string longer than four characters leaves the colour unchanged, as do empty and
    // null ones. "a01x" gives alpha, 0, 1 and then the input's own alpha, since x names no colour
    // channel.
    const dReorder bgr("bgr"), a01x("a01x"), empty(""), longer("rgbar"), alphas("aaaa"), none(nullptr);
    dSetColor setNone(dColor(9, 8, 7, 6));
    dSetColor setSome(dColor(9, 8, 7, 6));
    // Enables start off, so setNone changes nothing; setEnable(true, false, true, false) lets only
    // r and b take 9 and 7.
    setSome.setEnable(true, false, true, false);
    const dSetAlpha setAlpha(0.5f);
    struct Row {
        const char* what;
        const dColorTransform* t;
        bool inverse;
        dColor in, expected;
    };
    const dColor c1234(1, 2, 3, 4);
    const Row rows[] = {
        {"expand", &expand, false, dColor(2, 1, 3, 5), dColor(0.5f, 0, 1, 2)},
        {"expand inverse compresses", &expand, true, dColor(0.5f, 0, 1, 2), dColor(2, 1, 3, 5)},
        {"expand with equal bounds", &degenerate, false, dColor(2, 1, 0, nan), dColor(inf, nan, -inf, nan)},
        {"compress does not clamp", &compress, false, dColor(0.5f, 2, -1, 0), dColor(2, 5, -1, 1)},
        {"compress inverse expands", &compress, true, dColor(2, 5, -1, 1), dColor(0.5f, 2, -1, 0)},
        {"premultiply", &mult, false, dColor(0.5f, 1, 2, 0.5f), dColor(0.25f, 0.5f, 1, 0.5f)},
        {"premultiply zero alpha", &mult, false, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0, 0, 0, 0)},
        {"premultiply skips zero alpha", &multSkip, false, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0.5f, 0.5f, 0.5f, 0)},
        {"premultiply skips negative alpha", &multSkip, false, dColor(0.5f, 1, 1, -1), dColor(0.5f, 1, 1, -1)},
        {"premultiply NaN alpha", &multSkip, false, dColor(0.5f, 1, 1, nan), dColor(nan, nan, nan, nan)},
        {"premultiply inverse divides", &mult, true, dColor(0.25f, 0.5f, 1, 0.5f), dColor(0.5f, 1, 2, 0.5f)},
        {"premultiply inverse zero alpha", &mult, true, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0, 0, 0, 0)},
        {"premultiply inverse -0 alpha", &mult, true, dColor(0.5f, 0.5f, 0.5f, -0.0f), dColor(0, 0, 0, -0.0f)},
        {"premultiply inverse skips", &multSkip, true, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0.5f, 0.5f, 0.5f, 0)},
        {"unpremultiply", &div, false, dColor(0.25f, 0.5f, 1, 0.5f), dColor(0.5f, 1, 2, 0.5f)},
        {"unpremultiply zero alpha", &div, false, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0, 0, 0, 0)},
        {"unpremultiply skips", &divSkip, false, dColor(0.5f, 0.5f, 0.5f, 0), dColor(0.5f, 0.5f, 0.5f, 0)},
        {"unpremultiply inverse", &div, true, dColor(0.5f, 1, 2, 0.5f), dColor(0.25f, 0.5f, 1, 0.5f)},
        {"reorder bgr", &bgr, false, c1234, dColor(3, 2, 1, 4)},
        {"reorder a01x", &a01x, false, c1234, dColor(4, 0, 1, 4)},
        {"reorder empty", &empty, false, c1234, c1234},
        {"reorder beyond four", &longer, false, c1234, c1234},
        {"reorder aaaa", &alphas, false, c1234, dColor(4, 4, 4, 4)},
        {"reorder null", &none, false, c1234, c1234},
        {"reorder inverse", &bgr, true, c1234, c1234},
        {"set colour as made", &setNone, false, c1234, c1234},
        {"set colour r and b", &setSome, false, c1234, dColor(9, 2, 7, 4)},
        {"set colour inverse", &setSome, true, c1234, c1234},
        {"set alpha", &setAlpha, false, c1234, dColor(1, 2, 3, 0.5f)},
        {"set alpha inverse", &setAlpha, true, c1234, c1234},
    };
    for (const Row& r : rows) {
        dColor got = r.inverse ? r.t->inverseCl(r.in) : r.t->transformCl(r.in);
        EXPECT_TRUE(tqtest::sameColor(r.expected, got)) << r.what;
    }
}

// dReorder is neither copyable nor assignable and keeps its own copy of the order, so changing the
// caller's array after construction has no effect. setOrder replaces the order: "1" writes 1 into
// r, nullptr restores the identity, and "gg" copies g into r.
TEST(ColorTransform, ReorderOwnsItsString) {
    static_assert(!std::is_copy_constructible<dReorder>::value && !std::is_copy_assignable<dReorder>::value,
                  "one owner of the order string");
    char order[] = "bgr";
    dReorder r(order);
    order[0] = 'r';
    EXPECT_TRUE(tqtest::sameColor(dColor(3, 2, 1, 4), r.transformCl(dColor(1, 2, 3, 4))));
    r.setOrder("1");
    EXPECT_TRUE(tqtest::sameColor(dColor(1, 2, 3, 4), r.transformCl(dColor(5, 2, 3, 4))));
    r.setOrder(nullptr);
    EXPECT_TRUE(tqtest::sameColor(dColor(5, 2, 3, 4), r.transformCl(dColor(5, 2, 3, 4))));
    r.setOrder("gg");
    EXPECT_TRUE(tqtest::sameColor(dColor(2, 2, 3, 4), r.transformCl(dColor(5, 2, 3, 4))));
    // Skip-alpha plays no part in whole-colour transforms.
    r.setSkipAlpha(true);
    r.setOrder("rgb1");
    // "rgb1" sets alpha to 1 even though skip-alpha is on.
    EXPECT_TRUE(tqtest::sameColor(dColor(5, 2, 3, 1), r.transformCl(dColor(5, 2, 3, 4))));
}

}  // namespace
