// passnodes: the depth merge function over the pass data of one sample, as a
// merge render hands it through mi_renderpass_access.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "render/passes.h"

namespace {

using tqhost::Level;
using tqhost::PassBuffers;
using tqhost::PassSample;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// An input pass: colour, depth, normal, motion and user buffers 0 and 5.
PassBuffers input(miColor colour, float depth, float tag) {
    return PassBuffers{{passBufferColor, {colour.r, colour.g, colour.b, colour.a}},
                       {passBufferDepth, {depth}},
                       {passBufferNormal, {tag, 0, 1}},
                       {passBufferMotion, {0, tag, 0}},
                       {passBufferUser + 0, {tag, 2 * tag, 0.5f, 9}},
                       {passBufferUser + 5, {1, 1, 1, 9}}};
}

// What the host puts in the result before the merge: recognisable values.
PassBuffers result() {
    return PassBuffers{{passBufferColor, {-1, -1, -1, -1}}, {passBufferDepth, {-1}},
                       {passBufferNormal, {-1, -1, -1}},    {passBufferMotion, {-1, -1, -1}},
                       {passBufferUser + 0, {-1, -1, -1, -1}}, {passBufferUser + 5, {-1, -1, -1, -1}}};
}

class Merge : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        static bool loaded = false;
        if (!loaded) host().loadLibrary(tqhost::libraryPath("passnodes"));
        loaded = true;
    }
    // Runs init (seeing `sample`), one execute and exit; gives the log.
    std::vector<std::string> merge(PassSample& sample) {
        tqhost::CurrentPassSample current(&sample);
        tqhost::Instance& m = host().create("tqMultipassSamplesMerge_v1", "merge");
        miState state{};
        host().beginRender(&state);
        miColor colour{7, 7, 7, 7};
        EXPECT_EQ(miTRUE, host().call(m, colour, &state));
        EXPECT_TRUE(tqtest::sameColor(miColor{7, 7, 7, 7}, colour)) << "the result colour is left alone";
        host().endRender(&state);
        return host().log().texts(Level::Info);
    }
};

TEST_F(Merge, DepthNormalAndMotionFromTheNearestNonZeroColourFromTheFarthest) {
    PassSample s{{input({1, 0, 0, 1}, 0, 1), input({0, 1, 0, 1}, 7.5f, 2), input({0, 0, 1, 0.5f}, 2.0f, 3)}, result()};
    std::vector<std::string> log = merge(s);
    EXPECT_EQ(2.0f, s.output[passBufferDepth][0]);
    EXPECT_EQ((std::vector<float>{3, 0, 1}), s.output[passBufferNormal]);
    EXPECT_EQ((std::vector<float>{0, 3, 0}), s.output[passBufferMotion]);
    EXPECT_EQ((std::vector<float>{0, 1, 0, 1}), s.output[passBufferColor]);
    EXPECT_EQ((std::vector<std::string>{
                  "tqMultipassSamplesMerge - init\n", "tqMultipassSamplesMerge - merging 3 pass files\n",
                  "tqMultipassSamplesMerge - passes defined - begin\n", "tqMultipassSamplesMerge - color\n",
                  "tqMultipassSamplesMerge - depth\n", "tqMultipassSamplesMerge - normals\n",
                  "tqMultipassSamplesMerge - motion vector\n", "tqMultipassSamplesMerge - user buffer 0\n",
                  "tqMultipassSamplesMerge - user buffer 5\n", "tqMultipassSamplesMerge - passes defined - end\n",
                  "tqMultipassSamplesMerge - exit\n"}),
              log);
    // Order 0, 2.0, 7.5: alphas 1, 0.5, 1; the first is opaque, so it covers the rest.
    EXPECT_EQ((std::vector<float>{1, 2, 0.5f, 1}), s.output[passBufferUser + 0]);
    // Each input's buffer takes its colour's alpha in place.
    EXPECT_EQ(0.5f, s.inputs[2][passBufferUser + 0][3]);
}

TEST_F(Merge, AllDepthsZeroTakeTheFirstSortedPass) {
    PassSample s{{input({1, 0, 0, 0.25f}, 0, 1), input({0, 1, 0, 0.5f}, 0, 2)}, result()};
    merge(s);
    EXPECT_EQ(0.0f, s.output[passBufferDepth][0]);
    EXPECT_EQ((std::vector<float>{1, 0, 1}), s.output[passBufferNormal]);
    EXPECT_EQ((std::vector<float>{0, 1, 0}), s.output[passBufferMotion]);
    EXPECT_EQ((std::vector<float>{0, 1, 0, 0.5f}), s.output[passBufferColor]);
}

TEST_F(Merge, OneInputGivesItsBuffersWithItsColoursAlpha) {
    PassSample s{{input({0.5f, 0.25f, 0, 0.75f}, 4, 6)}, result()};
    merge(s);
    EXPECT_EQ(4.0f, s.output[passBufferDepth][0]);
    EXPECT_EQ((std::vector<float>{0.5f, 0.25f, 0, 0.75f}), s.output[passBufferColor]);
    EXPECT_EQ((std::vector<float>{6, 12, 0.5f, 0.75f}), s.output[passBufferUser + 0]);
    EXPECT_EQ((std::vector<float>{1, 1, 1, 0.75f}), s.output[passBufferUser + 5]);
}

// Over with alphas 0.5 and 1: the first value with alpha 0.5 plus half the second's colour, alpha 1.
TEST_F(Merge, UserBuffersAreTheFrontToBackOver) {
    PassSample s{{input({0, 0, 0, 1}, 3, 1), input({0, 0, 0, 0.5f}, 1, 1)}, result()};
    s.inputs[1][passBufferUser + 0] = {0.25f, 0.5f, 0.125f, 9};
    s.inputs[0][passBufferUser + 0] = {0.5f, 0.25f, 1, 9};
    merge(s);
    EXPECT_EQ((std::vector<float>{0.25f + 0.25f, 0.5f + 0.125f, 0.125f + 0.5f, 1}), s.output[passBufferUser + 0]);
}

// Equal depths compare equal and NaN sorts last; the reference is still the
// nearest non-zero depth.
TEST_F(Merge, EqualAndNaNDepthsOrderSoundly) {
    PassSample s{{input({1, 0, 0, 1}, kNaN, 1), input({0, 1, 0, 1}, 2, 2), input({0, 0, 1, 1}, 2, 3)}, result()};
    merge(s);
    EXPECT_EQ(2.0f, s.output[passBufferDepth][0]);
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), s.output[passBufferColor]) << "NaN is the farthest";
}

// A pass that lacks what pass 0 showed is not read there; the result keeps
// what the host put in it where nothing is merged.
TEST_F(Merge, MissingPassesAndBuffersAreNotRead) {
    PassSample none{{}, result()};
    std::vector<std::string> log = merge(none);
    EXPECT_EQ(result(), none.output);
    EXPECT_EQ((std::vector<std::string>{"tqMultipassSamplesMerge - init\n",
                                        "tqMultipassSamplesMerge - merging 0 pass files\n",
                                        "tqMultipassSamplesMerge - exit\n"}),
              log);
    host().reset();
    PassSample s{{input({1, 0, 0, 0.5f}, 1, 1), PassBuffers{{passBufferDepth, {5}}}}, result()};
    merge(s);
    EXPECT_EQ(1.0f, s.output[passBufferDepth][0]);
    EXPECT_EQ((std::vector<float>{-1, -1, -1, -1}), s.output[passBufferColor]) << "the farthest has no colour";
    EXPECT_EQ((std::vector<float>{1, 2, 0.5f, 0.5f}), s.output[passBufferUser + 0]);
}

}  // namespace
