// The values that channels of an image file cannot hold, counted in bands on
// many threads: the same counts on one thread and on several, band edges
// included, each value counted by its channel's precision only, colour
// divided by alpha where the file divides it.
#include <cfloat>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"

namespace {

using tqhost::Precision;

TEST(UnheldValuesConcurrency, CountedByEachChannelsPrecisionOnAnyNumberOfThreads) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float value;
        bool beyondHalf, outsideUnit;
    };
    const Row rows[] = {
        {0.5f, false, false},     {0, false, false},         {-0.0f, false, false},     {1, false, false},
        {1.0000001f, false, true}, {-1e-30f, false, true},    {65504, false, true},      {65519.996f, false, true},
        {65520, true, true},      {-65520, true, true},      {FLT_MAX, true, true},     {inf, false, false},
        {-inf, false, false},     {nan, false, false},       {1e-30f, false, false},
    };
    const size_t n = sizeof rows / sizeof rows[0];
    // Channels of each precision, a Float one between that holds everything.
    const std::vector<Precision> channels = {Precision::Half, Precision::Float, Precision::UInt8, Precision::UInt16};
    const size_t pixels = 3 * (size_t(1) << 16) + 7;  // several bands and a short last one
    std::vector<float> values(pixels * channels.size());
    tqhost::Unheld expected;
    for (size_t p = 0; p < pixels; ++p) {
        const Row& r = rows[(p * 7) % n];
        for (size_t c = 0; c < channels.size(); ++c) values[p * channels.size() + c] = r.value;
        expected.beyondHalf += r.beyondHalf;
        expected.clamped8 += r.outsideUnit;
        expected.clamped16 += r.outsideUnit;
    }
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        tqhost::Unheld got = tqhost::countUnheld(values.data(), values.size(), channels, threads);
        EXPECT_EQ(expected.beyondHalf, got.beyondHalf);
        EXPECT_EQ(expected.clamped8, got.clamped8);
        EXPECT_EQ(expected.clamped16, got.clamped16);
    }
    EXPECT_EQ(0u, tqhost::countUnheld(values.data(), values.size(), std::vector<Precision>(4, Precision::Float), 4)
                      .total());
}

// A PNG stores colour divided by alpha where the alpha is above 0 and below
// 1: what is checked against 0 to 1 is the quotient.
TEST(UnheldValues, ColourDividedByAlphaWhereTheFileDividesIt) {
    struct Row {
        float colour, alpha;
        size_t clamped;  // of the two
    };
    const Row rows[] = {
        {0.5f, 0.25f, 1}, {0.25f, 0.25f, 0}, {-0.1f, 0.5f, 1}, {0.5f, 1, 0}, {1.5f, 1, 1},
        {0.5f, 1.5f, 1},  // the alpha alone: no division
        {1.5f, 0, 1},     // nothing to divide by
    };
    const std::vector<Precision> channels = {Precision::UInt8, Precision::UInt8};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.colour) + " " + std::to_string(r.alpha));
        const float pixel[2] = {r.colour, r.alpha};
        EXPECT_EQ(r.clamped, tqhost::countUnheld(pixel, 2, channels, 1, 1).clamped8);
        // Without division: the colour as it is.
        EXPECT_EQ(size_t(r.colour < 0 || r.colour > 1) + (r.alpha > 1), tqhost::countUnheld(pixel, 2, channels).clamped8);
    }
}

TEST(UnheldValues, TextSaysHowManyAndWhatBecameOfThem) {
    EXPECT_EQ("", tqhost::unheldText({}));
    tqhost::Unheld one;
    one.beyondHalf = 1;
    EXPECT_EQ("1 value beyond half's range (65504) written as infinite", tqhost::unheldText(one));
    tqhost::Unheld all;
    all.beyondHalf = 3, all.clamped8 = 2, all.clamped16 = 1;
    EXPECT_EQ("3 values beyond half's range (65504) written as infinite; 2 values outside 0 to 1 clamped to 8 bits; "
              "1 value outside 0 to 1 clamped to 16 bits",
              tqhost::unheldText(all));
}

}  // namespace
