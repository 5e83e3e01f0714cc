// passnodes: the multipass lens tqMultipassLens_v5, its init messages and
// the per-ray block it publishes to the surfaces while it traces.
#include "multipass.h"
#include "passnodes/tqMultipassData.h"
#include "core/sample.h"

namespace {

using tqhost::Level;
using Multipass = tqtest::PassnodesTest;

TEST_F(Multipass, LensInitLogs) {
    struct Row {
        int on;
        std::vector<int> flags;
        std::vector<std::string> logged;
    };
    const std::string l = "tqMultipassLens_v5 - ";
    // With the flag off, no per-buffer lines are logged even though flags exist. With the flag on
    // and an empty array, only the enabled line appears. An "on" of 5 and a flag of 9 both count
    // as enabled.
    const Row rows[] = {
        {0, {1, 1}, {l + "init begin\n", l + "user frame buffer evaluation disabled\n", l + "init end\n"}},
        {1, {}, {l + "init begin\n", l + "user frame buffer evaluation enabled\n", l + "init end\n"}},
        {5,
         {1, 0, 9},
         {l + "init begin\n", l + "user frame buffer evaluation enabled\n", l + "user frame buffer 0 evaluation enabled\n",
          l + "user frame buffer 1 evaluation disabled\n", l + "user frame buffer 2 evaluation enabled\n",
          l + "init end\n"}},
    };
    for (const Row& r : rows) {
        fresh();
        tqhost::Instance& lens = host().create("tqMultipassLens_v5", "lens");
        lens.setBoolean("userFrameBuffersEnable", r.on);
        // Elements from start index 2 on.
        lens.setArray("fbEnable", static_cast<int>(r.flags.size()), 2);
        for (size_t k = 0; k < r.flags.size(); ++k) lens.setBoolean("fbEnable[" + std::to_string(k) + "]", r.flags[k]);
        host().beginRender();
        EXPECT_EQ(r.logged, lines(Level::Info));
        host().endRender();
        EXPECT_EQ(l + "exit\n", lines(Level::Info).back());
    }
}

TEST_F(Multipass, LensPublishesItsBlockOnlyDuringTheTrace) {
    struct Row {
        miBoolean traced;
        int on;
    };
    for (Row r : {Row{miTRUE, 1}, Row{miFALSE, 1}, Row{miTRUE, 0}}) {
        fresh();
        tqhost::Instance& lens = host().create("tqMultipassLens_v5", "lens");
        lens.setBoolean("userFrameBuffersEnable", r.on);
        lens.setArray("fbEnable", 2);
        lens.setBoolean("fbEnable[1]", 1);
        host().beginRender();
        std::vector<int> seenFlags;
        int seenOn = -1, seenPass = 0;
        // The scripted trace reads the lens's entry "TMPDV5". Its size is a pointer's, so the
        // stored value is the address of the block.
        scriptedScene().trace = [&](miColor* c, miState* st, miVector*, miVector*) {
            int size = 0;
            void* v = mi_shaderstate_get(st, "TMPDV5", &size);
            EXPECT_EQ(static_cast<int>(sizeof(void*)), size);
            if (v) {
                _tqMultipassData_v5* block = *static_cast<_tqMultipassData_v5**>(v);
                seenFlags = block->fbEnable;
                seenOn = block->userFrameBuffersEnable;
                seenPass = block->currentPass;
            }
            *c = miColor{0.5f, 0.5f, 0.5f, 0.5f};
            // The trace's success is returned through the lens call.
            return r.traced;
        };
        tqhost::SampleState st;
        tqhost::SampleScope sample(st.state, 0, 0);
        miColor result{9, 9, 9, 9};
        EXPECT_EQ(r.traced, host().call(lens, &result, st.get()));
        // The result is written only when the trace succeeds. A failed trace leaves the 9s in
        // place.
        EXPECT_TRUE(tqtest::sameColor(r.traced ? miColor{0.5f, 0.5f, 0.5f, 0.5f} : miColor{9, 9, 9, 9}, result));
        EXPECT_EQ(r.on, seenOn);
        // With user buffers off, the block's flag list is empty even though the array has two
        // elements. currentPass is -1 in every row.
        EXPECT_EQ(r.on ? (std::vector<int>{0, 1}) : (std::vector<int>{}), seenFlags);
        EXPECT_EQ(-1, seenPass);
        // Withdrawn before the block is released.
        int size = -1;
        // After the call, the entry can no longer be found.
        EXPECT_EQ(nullptr, mi_shaderstate_get(st.get(), "TMPDV5", &size));
    }
}

}  // namespace
