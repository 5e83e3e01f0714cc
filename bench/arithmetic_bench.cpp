// A library shader called through its entry point by the host, against a
// plain C shader function that reads the same parameters through the same
// host, and against the addition inline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "core/host.h"
#include "utilnodes/add.h"

namespace {

// The plain C shader: the same reads and the same sum, no framework.
extern "C" miBoolean plainAddColor(miColor* result, miState* state, _tqAddColor_v2Params* p) {
    // The reads go through mi_eval the same way the library shader's do, and each alpha is
    // replaced only when its use-alpha flag is false. With Setup's values, a.a becomes 0.5 and b.a
    // stays 1, so the result is (0.75, 0.75, 0.875, 1.5).
    miColor a = *static_cast<miColor*>(mi_eval(state, &p->input1));
    miColor b = *static_cast<miColor*>(mi_eval(state, &p->input2));
    miBoolean useA = *static_cast<miBoolean*>(mi_eval(state, &p->input1UseAlpha));
    miBoolean useB = *static_cast<miBoolean*>(mi_eval(state, &p->input2UseAlpha));
    if (!useA) a.a = *static_cast<miScalar*>(mi_eval(state, &p->input1Alpha));
    if (!useB) b.a = *static_cast<miScalar*>(mi_eval(state, &p->input2Alpha));
    result->r = a.r + b.r;
    result->g = a.g + b.g;
    result->b = a.b + b.b;
    result->a = a.a + b.a;
    return miTRUE;
}

// One fixture serves all three host benchmarks. It resets the host, creates the instances, and
// begins the render that main ends after every benchmark has run.
struct Setup {
    tqhost::Host& h = tqhost::host();
    tqhost::SampleState state;
    tqhost::Instance* library = nullptr;
    tqhost::Instance* plain = nullptr;
    tqhost::Instance* network = nullptr;

    Setup() {
        h.reset();
        h.setTracing(false);
        h.loadDeclarations(tqhost::declarationsPath());
        h.loadLibrary(tqhost::libraryPath("utilnodes"));
        library = &h.create("tqAddColor_v2", "library");
        // The library's declaration is copied and renamed, so the plain instance is declared with
        // the same parameters that plainAddColor reads through its params struct.
        tqhost::Declaration d = *h.declaration("tqAddColor_v2");
        d.name = "plainAddColor";
        auto& fn = h.addBuiltin(d, nullptr);
        fn.main = reinterpret_cast<tqhost::MainFn>(&plainAddColor);
        fn.builtin = nullptr;
        plain = &h.create(fn, "plain");
        // Both instances get identical values, so their per-call times compare the same reads and
        // the same sum.
        for (tqhost::Instance* i : {library, plain}) {
            i->setColor("input1", {0.25f, 0.5f, 0.75f, 1});
            i->setColor("input2", {0.5f, 0.25f, 0.125f, 1});
            i->setBoolean("input1UseAlpha", 0);
            i->setScalar("input1Alpha", 0.5f);
            i->setBoolean("input2UseAlpha", 1);
        }
        // Two nodes: a multiply feeding the add.
        auto& mult = h.create("tqMultColor_v2", "mult");
        mult.setColor("input1", {1, 2, 3, 4});
        mult.setColor("input2", {0.5f, 0.5f, 0.5f, 0.5f});
        mult.setBoolean("input1UseAlpha", 1);
        mult.setBoolean("input2UseAlpha", 1);
        // The network's input1 is connected to mult, so each call on this instance also evaluates
        // the multiply; net / lib measures that extra cost.
        network = &h.create("tqAddColor_v2", "network");
        network->connect("input1", mult);
        network->setColor("input2", {1, 1, 1, 1});
        network->setBoolean("input1UseAlpha", 1);
        network->setBoolean("input2UseAlpha", 1);
        // Every host.call in the benchmarks depends on this render having begun.
        h.beginRender(state.get());
    }
};

// The function-local static is built on the first call, which happens before any timed loop, so
// setup time is never measured.
Setup& setup() {
    static Setup s;
    return s;
}

void callInstance(benchmark::State& st, tqhost::Instance* inst) {
    Setup& s = setup();
    miColor r;
    // DoNotOptimize keeps r live, so the call cannot be dropped as having no effect.
    for (auto _ : st) {
        s.h.call(*inst, &r, s.state.get());
        benchmark::DoNotOptimize(r);
    }
}

void BM_LibraryShader(benchmark::State& st) { callInstance(st, setup().library); }
void BM_PlainCShader(benchmark::State& st) { callInstance(st, setup().plain); }
void BM_TwoNodeNetwork(benchmark::State& st) { callInstance(st, setup().network); }

void BM_InlineAddition(benchmark::State& st) {
    miColor a{0.25f, 0.5f, 0.75f, 1}, b{0.5f, 0.25f, 0.125f, 1};
    for (auto _ : st) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        // The 0.5 plays the part of input1Alpha. Passing a and b through DoNotOptimize first keeps
        // the compiler from folding the sums into constants.
        miColor r{a.r + b.r, a.g + b.g, a.b + b.b, 0.5f + b.a};
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_LibraryShader);
BENCHMARK(BM_PlainCShader);
BENCHMARK(BM_InlineAddition);
BENCHMARK(BM_TwoNodeNetwork);

// Prints the ratios of the per-call times after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Each run's adjusted real time is stored under its benchmark name, for Finalize to read.
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // operator[] yields 0 for a name that never ran. The guard only skips printing when the
        // plain or inline time is missing, so a missing library or network time shows up as a
        // ratio of 0.
        double lib = times_["BM_LibraryShader"], plain = times_["BM_PlainCShader"];
        double inl = times_["BM_InlineAddition"], net = times_["BM_TwoNodeNetwork"];
        if (plain > 0 && inl > 0)
            std::printf("library shader / plain C shader: %.2f (goal at most 1.5)\n"
                        "library shader / inline addition: %.1f\n"
                        "plain C shader (six parameter reads) / inline addition: %.1f (goal at most 20)\n"
                        "two-node network / library shader: %.2f\n",
                        lib / plain, lib / inl, plain / inl, net / lib);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // If no host benchmark ran, calling setup() here builds the fixture first and then ends its
    // render.
    setup().h.endRender(setup().state.get());
    benchmark::Shutdown();
    return 0;
}
