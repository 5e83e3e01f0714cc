// Debug printers: the input passes through; lines with a label, up to a cap.
#include <thread>

#include "fixture.h"
#include "utilnodes/debug.h"

namespace {
using tqhost::Instance;
using tqhost::Level;

// Fixture for the debug-printer tests. It builds printer instances with their switches and reads
// the Info-level log lines they print.
class Debug : public tqtest::HostTest {
protected:
    // A printer with its switches; label null: tag 0.
    Instance& printer(const std::string& shader, const std::string& name, int debug, const char* label, int limit,
                      int maxCount) {
        // debug and limit are set through setBoolean as given, so a value such as 7 reaches the
        // shader unchanged. With no label, the label tag stays 0 and the line shows an empty
        // label.
        Instance& p = host().create(shader, name);
        p.setBoolean("debug", debug);
        if (label) p.setTag("label", host().db().addString(label));
        p.setBoolean("limit", limit);
        p.setInteger("maxCount", maxCount);
        return p;
    }
    std::vector<std::string> infos() const { return tqhost::host().log().texts(Level::Info); }
};

TEST_F(Debug, Layouts) {
    // The switches follow the input at 4-byte steps, starting at the input's size. That size is 4
    // for boolean and scalar, 12 for a vector of three floats and 16 for a colour. Example:
    // fields(12) places debug at 12, label at 16, limit at 20 and maxCount at 24.
    auto fields = [](size_t input) {
        return std::vector<std::pair<std::string, size_t>>{
            {"input", 0}, {"debug", input}, {"label", input + 4}, {"limit", input + 8}, {"maxCount", input + 12}};
    };
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugBoolean_v1", sizeof(_tqDebugBooleanParams), fields(4)));
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugScalar_v1", sizeof(_tqDebugScalarParams), fields(4)));
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugVector_v1", sizeof(_tqDebugVectorParams), fields(12)));
    EXPECT_TRUE(tqtest::layoutMatches("tqDebugColor_v1", sizeof(_tqDebugColorParams), fields(16)));
}

// Each printer's line and its pass-through, from connected inputs.
TEST_F(Debug, LinesAndPassThrough) {
    Instance& b = printer("tqDebugBoolean_v1", "b", 1, "flag", 0, 0);
    b.connect("input", constantInteger("in_b", 7));
    Instance& s = printer("tqDebugScalar_v1", "s", 1, "ratio", 0, 0);
    // -0.0 must come back with its sign and prints as "-0.000".
    s.connect("input", constantScalar("in_s", -0.0f));
    Instance& v = printer("tqDebugVector_v1", "v", 1, "dir", 0, 0);
    // 1e-4 is returned unchanged but prints as 0.000 at three decimals.
    v.connect("input", constantVector("in_v", {1.5f, -2.25f, 1e-4f}));
    // A debug value of 7 is taken as on. The null label gives the empty field in "tqDebugColor :
    // - ".
    Instance& c = printer("tqDebugColor_v1", "c", 7, nullptr, 0, 0);  // label tag 0
    c.connect("input", constantColor("in_c", {0.1f, 0.2f, 0.3f, 0.4f}));
    Instance& off = printer("tqDebugBoolean_v1", "off", 1, "zero", 0, 0);
    off.setBoolean("input", 0);
    tqhost::SampleState st;
    host().beginRender(st.get());
    EXPECT_TRUE(infos().empty());
    // The trace is cleared so that evaluated() lists only what the next call reads.
    tqhost::Host::trace().clear();
    // rb is preset to -1, so a 7 afterwards proves the call wrote it.
    miBoolean rb = -1;
    EXPECT_EQ(miTRUE, host().call(b, rb, st.get()));
    // The boolean input 7 passes through as 7, while its line prints "1.0".
    EXPECT_EQ(7, rb);  // returned unchanged
    EXPECT_EQ((std::vector<std::string>{"b.debug", "b.input"}), evaluated());
    miScalar rs = 1;
    EXPECT_EQ(miTRUE, host().call(s, rs, st.get()));
    EXPECT_TRUE(tqtest::sameFloat(-0.0f, rs));
    miVector rv{};
    EXPECT_EQ(miTRUE, host().call(v, rv, st.get()));
    EXPECT_TRUE(tqtest::sameVector({1.5f, -2.25f, 1e-4f}, rv));
    miColor rc{};
    EXPECT_EQ(miTRUE, host().call(c, rc, st.get()));
    EXPECT_TRUE(tqtest::sameColor({0.1f, 0.2f, 0.3f, 0.4f}, rc));
    EXPECT_EQ(miTRUE, host().call(off, rb, st.get()));
    EXPECT_EQ(0, rb);
    // There is one line per call, in call order. A boolean prints as 1.0 or 0.0.
    EXPECT_EQ((std::vector<std::string>{"tqDebugBoolean : flag - 1.0\n", "tqDebugScalar : ratio - -0.000\n",
                                        "tqDebugVector : dir - 1.500 -2.250 0.000\n",
                                        "tqDebugColor :  - 0.100 0.200 0.300 0.400\n", "tqDebugBoolean : zero - 0.0\n"}),
              infos());
}

// On beginRender a printer reads limit, then maxCount only when limit is set, then label. Each
// call reads debug and then input, whatever the switches are.
TEST_F(Debug, Caps) {
    struct Row {
        int debug, limit, maxCount;
        size_t lines;  // of 10 calls
        bool maxCountRead;
    };
    const std::vector<Row> rows = {
        {0, 0, 0, 0, false},   // off: nothing printed, input still evaluated
        {1, 0, 3, 10, false},  // no limit: every call, the cap not even read
        {1, 1, 0, 10, true},   // a cap of 0 is no cap
        {1, 1, 3, 3, true},
        {1, 1, -1, 0, true},   // a negative cap prints nothing
        {0, 1, 3, 0, true},
    };
    // Each row starts from a reset host with tracing on, so evaluated() records parameter reads.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        host().reset();
        host().setTracing(true);
        Instance& p = printer("tqDebugScalar_v1", "p", r.debug, "x", r.limit, r.maxCount);
        p.setScalar("input", 2.5f);
        tqhost::SampleState st;
        tqhost::Host::trace().clear();
        host().beginRender(st.get());
        std::vector<std::string> init = evaluated();
        std::vector<std::string> expectedInit = {"p.limit"};
        if (r.maxCountRead) expectedInit.push_back("p.maxCount");
        expectedInit.push_back("p.label");
        EXPECT_EQ(expectedInit, init) << "row " << i;
        for (int k = 0; k < 10; ++k) {
            tqhost::Host::trace().clear();
            miScalar out = 0;
            EXPECT_EQ(miTRUE, host().call(p, out, st.get()));
            EXPECT_TRUE(tqtest::sameFloat(2.5f, out));
            EXPECT_EQ((std::vector<std::string>{"p.debug", "p.input"}), evaluated()) << "row " << i;
        }
        EXPECT_EQ(r.lines, infos().size()) << "row " << i;
        for (const auto& line : infos()) EXPECT_EQ("tqDebugScalar : x - 2.500\n", line);
        host().endRender(st.get());
        // Every row must end with no pins and no live memory, including rows that printed nothing.
        EXPECT_EQ(0, host().db().totalPins());
        EXPECT_EQ(0u, host().memory().live());
    }
}

// The count restarts with each render of the instance.
TEST_F(Debug, CapRestartsAfterExit) {
    // With a cap of 2 and five calls per render, each render prints 2 lines. The total of 4 shows
    // the count starting over with the second render.
    Instance& p = printer("tqDebugColor_v1", "p", 1, "c", 1, 2);
    tqhost::SampleState st;
    for (int render = 0; render < 2; ++render) {
        host().beginRender(st.get());
        miColor out;
        for (int k = 0; k < 5; ++k) host().call(p, out, st.get());
        host().endRender(st.get());
    }
    EXPECT_EQ(4u, infos().size());
}

// There are 8 threads of 200 calls, each thread with its own sample state. The capped printer must
// print exactly 25 lines under contention; the uncapped one prints all 1600. The inputs are unset,
// so the lines show zeros.
TEST_F(Debug, CapConcurrency) {
    Instance& capped = printer("tqDebugVector_v1", "capped", 1, "v", 1, 25);
    Instance& open = printer("tqDebugBoolean_v1", "open", 1, "b", 0, 0);
    tqhost::SampleState st;
    host().beginRender(st.get());
    constexpr int kThreads = 8, kCalls = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
            tqhost::SampleState s;
            for (int k = 0; k < kCalls; ++k) {
                miVector v;
                miBoolean b;
                host().call(capped, v, s.get());
                host().call(open, b, s.get());
            }
        });
    for (auto& th : pool) th.join();
    size_t cappedLines = 0, openLines = 0;
    for (const auto& line : infos()) {
        if (line == "tqDebugVector : v - 0.000 0.000 0.000\n") ++cappedLines;
        if (line == "tqDebugBoolean : b - 0.0\n") ++openLines;
    }
    EXPECT_EQ(25u, cappedLines);
    EXPECT_EQ(size_t(kThreads) * kCalls, openLines);
}

}  // namespace
