// passnodes: the multipass surfaces tqMultipassSurface_v5 and
// tqMultipassSurface8_v5 called as the renderer calls them at a hit: the
// passes they evaluate, the buffers they write, the pass a secondary ray
// gives, and their warning when no lens publishes a block.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "multipass.h"
#include "passnodes/tqMultipassData.h"
#include "core/framebuffers.h"
#include "core/sample.h"

namespace {

using tqhost::Level;

// This is the colour a pass has when it was not evaluated, and the result of an out-of-range pass
// request.
const miColor kError{1000.0f, 0.0f, 0.0f, 0.0f};

// The surface called as the renderer would at a hit, with a block published
// by hand under the shader-state key.
class Surface : public tqtest::PassnodesTest {
protected:
    // The constant shaders are named "primary" and "p<k>", so the trace from ran() shows which
    // inputs were evaluated and in what order.
    tqhost::Instance& surface(int passes, bool usePrimary = false, int primaryPass = 0) {
        tqhost::Instance& s = host().create("tqMultipassSurface_v5", "surface");
        s.connect("primary", constantColor("primary", primaryColor));
        s.setBoolean("usePrimaryPass", usePrimary);
        s.setInteger("primaryPass", primaryPass);
        s.setArray("passes", passes);
        for (int k = 0; k < passes; ++k)
            s.connect("passes[" + std::to_string(k) + "]", constantColor("p" + std::to_string(k), pass(k)));
        return s;
    }
    // The red channel differs for each k (0, 0.25, 0.5, ...), so pass colours can be told apart.
    static miColor pass(int k) { return miColor{0.25f * k, 1.0f, 0.5f, 1.0f}; }
    void buffers(int count) {
        std::map<int, tqhost::UserFrameBuffer> user;
        for (int k = 0; k < count; ++k) user[k] = tqhost::UserFrameBuffer{13, true};
        // The buffers are 4 by 4, with count enabled user buffers.
        tqtest::world().frameBuffers.allocate(4, 4, user);
    }
    miColor fb(int k) {
        // This reads pixel (1, 2), the pixel that the SampleScope in call() sets.
        const float* p = tqtest::world().frameBuffers.user(k, 1, 2);
        return miColor{p[0], p[1], p[2], p[3]};
    }
    // A block as the lens publishes it, with user buffers on.
    static _tqMultipassData_v5 published(const std::vector<int>& enable) {
        _tqMultipassData_v5 block;
        block.userFrameBuffersEnable = 1;
        block.fbEnable = enable;
        return block;
    }
    miColor call(tqhost::Instance& s, tqhost::SampleState& st, _tqMultipassData_v5* block) {
        tqhost::SampleScope scope(st.state, 1, 2);
        // The pointer itself is stored (sizeof block is a pointer's size), so the surface writes
        // passColors and currentPass back into the caller's block.
        if (block) mi_shaderstate_set(st.get(), "TMPDV5", &block, sizeof block, 1);
        // The result is preset to -1 so that an output the call never wrote shows up.
        miColor out{-1, -1, -1, -1};
        EXPECT_EQ(miTRUE, host().call(s, &out, st.get()));
        return out;
    }
    const miColor primaryColor{0.1f, 0.2f, 0.3f, 0.4f};
    const miColor zero{0, 0, 0, 0};
};

TEST_F(Surface, EyeRayEvaluatesEnabledPassesAndWritesTheirBuffers) {
    tqhost::Instance& s = surface(4);
    buffers(4);
    host().beginRender();
    // The enable list has only three entries for four passes, so pass 3 is off as well as pass 1.
    _tqMultipassData_v5 block = published({1, 0, 1});
    tqhost::SampleState st;
    tqhost::Host::trace().clear();
    EXPECT_TRUE(tqtest::sameColor(primaryColor, call(s, st, &block)));
    // Enabled passes are evaluated in order, and the primary last.
    EXPECT_EQ((std::vector<std::string>{"surface", "p0", "p2", "primary"}), ran());
    ASSERT_EQ(4u, block.passColors.size());
    // Pass colours are sized to the pass count, with every pass that was not evaluated left at the
    // error colour.
    const miColor want[4] = {pass(0), kError, pass(2), kError};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(tqtest::sameColor(want[k], block.passColors[k])) << k;
    // currentPass reads -1 after the call.
    EXPECT_EQ(-1, block.currentPass);
    EXPECT_TRUE(tqtest::sameColor(pass(0), fb(0)));
    EXPECT_TRUE(tqtest::sameColor(zero, fb(1)));
    EXPECT_TRUE(tqtest::sameColor(pass(2), fb(2)));
    EXPECT_TRUE(tqtest::sameColor(zero, fb(3)));
    EXPECT_TRUE(lines(Level::Warning).empty());
}

TEST_F(Surface, MoreBuffersThanPassesWriteOnlyThePasses) {
    tqhost::Instance& s = surface(2);
    buffers(5);
    host().beginRender();
    _tqMultipassData_v5 block = published({1, 1, 1, 1, 1});
    tqhost::SampleState st;
    call(s, st, &block);
    EXPECT_TRUE(tqtest::sameColor(pass(0), fb(0)));
    EXPECT_TRUE(tqtest::sameColor(pass(1), fb(1)));
    // Buffers 2 to 4 have no pass and stay zero.
    for (int k = 2; k < 5; ++k) EXPECT_TRUE(tqtest::sameColor(zero, fb(k))) << k;
}

TEST_F(Surface, PrimaryPassOutOfRangeIsTheErrorColour) {
    // With three passes only 0 to 2 are valid, so 5, 3 and -1 all give the error colour.
    for (int primaryPass : {5, 3, -1}) {
        fresh();
        tqhost::Instance& s = surface(3, true, primaryPass);
        host().beginRender();
        _tqMultipassData_v5 block;  // user buffers off: no warning
        tqhost::SampleState st;
        EXPECT_TRUE(tqtest::sameColor(kError, call(s, st, &block))) << primaryPass;
        EXPECT_TRUE(lines(Level::Warning).empty());
    }
    fresh();
    tqhost::Instance& s = surface(3, true, 1);
    host().beginRender();
    tqhost::SampleState st;
    _tqMultipassData_v5 block;
    // primaryPass 1 makes the call return pass 1 instead of the primary colour.
    EXPECT_TRUE(tqtest::sameColor(pass(1), call(s, st, &block)));
}

TEST_F(Surface, SecondaryRayGivesThePassBeingEvaluated) {
    struct Row {
        int currentPass;
        std::vector<int> enable;
        char scanline;
        miColor result;
        bool written;  // into buffer 2
    };
    // The rows show that a valid pass is written to its buffer only in scanline mode 'r', and that
    // a disabled pass, a pass beyond the three passes, a pass beyond the enable list, or a
    // negative pass gives the error colour.
    const Row rows[] = {
        {2, {1, 1, 1}, 'r', pass(2), true}, {2, {1, 1, 1}, 0, pass(2), false}, {2, {1, 1, 0}, 'r', kError, false},
        {3, {1, 1, 1, 1}, 'r', kError, false},  // beyond the passes
        {2, {1, 1}, 'r', kError, false},        // beyond the enabled buffers
        {-7, {1, 1, 1}, 'r', kError, false},
    };
    for (const Row& r : rows) {
        fresh();
        tqhost::Instance& s = surface(3);
        buffers(4);
        host().beginRender();
        _tqMultipassData_v5 block = published(r.enable);
        block.currentPass = r.currentPass;
        tqhost::SampleState st;
        st.state.rayType = rayTypeReflect;
        st.options.scanlineMode = r.scanline;
        EXPECT_TRUE(tqtest::sameColor(r.result, call(s, st, &block))) << r.currentPass;
        EXPECT_TRUE(tqtest::sameColor(r.written ? pass(2) : zero, fb(2))) << r.currentPass;
        // The secondary call leaves currentPass as it found it.
        EXPECT_EQ(r.currentPass, block.currentPass);
    }
    // Spawned while the primary colour is evaluated: the primary colour, and
    // the pass colours reset to the error colour.
    fresh();
    tqhost::Instance& s = surface(3);
    host().beginRender();
    _tqMultipassData_v5 block = published({1, 1, 1});
    // The single stale entry shows that the call resizes the pass colours to three and resets
    // them.
    block.passColors = {pass(0)};
    tqhost::SampleState st;
    st.state.rayType = rayTypeReflect;
    EXPECT_TRUE(tqtest::sameColor(primaryColor, call(s, st, &block)));
    ASSERT_EQ(3u, block.passColors.size());
    for (const miColor& c : block.passColors) EXPECT_TRUE(tqtest::sameColor(kError, c));
}

TEST_F(Surface, WithoutTheLensWarnsOncePerInstanceConcurrency) {
    tqhost::Instance& s = surface(2);
    tqhost::Instance& other = host().create("tqMultipassSurface8_v5", "other");
    other.setColor("primary", primaryColor);
    host().beginRender();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Eight threads each make 200 calls per instance with no block published, to check the
    // warn-once rule under contention.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            tqhost::SampleState st;
            for (int i = 0; i < 200; ++i) {
                tqhost::SampleScope scope(st.state, 0, 0);
                miColor a{}, b{};
                host().call(s, &a, st.get());
                host().call(other, &b, st.get());
                // Every call, warned or not, must still give the primary colour.
                if (!tqtest::sameColor(primaryColor, a) || !tqtest::sameColor(primaryColor, b)) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    std::vector<std::string> w = lines(Level::Warning);
    // Ten lines means five per instance, each block written once in all.
    ASSERT_EQ(10u, w.size());
    // The sort is needed because lines from the two instances can interleave in any order between
    // threads.
    std::sort(w.begin(), w.end());
    const std::vector<std::string> one = {
        "tqMultipassSurface8_v5 -  multiple passes. Only the primary surface shader will be evaluated.\n",
        "tqMultipassSurface8_v5 -  the lens shader, tqMultipassLens8_v5, required to store data for\n",
        "tqMultipassSurface8_v5 - The current render is using the multipass surface shader without\n",
        "tqMultipassSurface8_v5 - warning begin\n",
        "tqMultipassSurface8_v5 - warning end\n",
        "tqMultipassSurface_v5 -  multiple passes. Only the primary surface shader will be evaluated.\n",
        "tqMultipassSurface_v5 -  the lens shader, tqMultipassLens8_v5, required to store data for\n",
        "tqMultipassSurface_v5 - The current render is using the multipass surface shader without\n",
        "tqMultipassSurface_v5 - warning begin\n",
        "tqMultipassSurface_v5 - warning end\n",
    };
    EXPECT_EQ(one, w);
}

}  // namespace
