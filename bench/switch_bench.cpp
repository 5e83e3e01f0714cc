// Cached calls of the shaders that decide by instance scene name, at 1 to 8
// threads: once an instance has been matched, a call should neither take a
// lock that serialises threads nor cost more with more patterns. Baseline in
// the same run: a two-operand node through the same host call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/host.h"
#include "utilnodes/tagCache.h"

namespace {
using tqhost::Instance;

constexpr int kObjects = 50;
constexpr int kRunaways = 200;
std::vector<miTag> objects;
std::vector<miTag> runaways;  // 3000 letters a each: no match for the runaway patterns
std::map<std::string, Instance*> shaders;

miTag sceneInstance(const std::string& name) {
    tqhost::Database& db = tqhost::host().db();
    miInstance leaf{};
    leaf.parentTag = db.addInstance(miInstance{}, name);
    return db.addInstance(leaf);
}

Instance& patternSwitch(const std::string& name, const std::vector<std::string>& patterns) {
    tqhost::Host& h = tqhost::host();
    Instance& sw = h.create("tqSwitchColor_v4", name);
    sw.setArray("patterns", static_cast<int>(patterns.size()));
    sw.setArray("values", static_cast<int>(patterns.size()));
    for (size_t k = 0; k < patterns.size(); ++k) {
        sw.setTag("patterns[" + std::to_string(k) + "]", h.db().addString(patterns[k]));
        sw.setColor("values[" + std::to_string(k) + "]", miColor{float(k), 0, 0, 1});
    }
    return sw;
}

void setUp() {
    tqhost::Host& h = tqhost::host();
    h.loadDeclarations(tqhost::declarationsPath());
    h.loadLibrary(tqhost::libraryPath("utilnodes"));
    for (int i = 0; i < kObjects; ++i) objects.push_back(sceneInstance("obj" + std::to_string(i)));
    for (int i = 0; i < kRunaways; ++i) runaways.push_back(sceneInstance(std::string(3000, 'a')));
    // The last pattern matches every object; the others none.
    std::vector<std::string> patterns;
    for (int k = 0; k < 99; ++k) patterns.push_back("nothing" + std::to_string(k) + "*");
    patterns.push_back("obj*");
    shaders["pattern1"] = &patternSwitch("pattern1", {"obj*"});
    shaders["pattern100"] = &patternSwitch("pattern100", patterns);
    shaders["runawayPlain"] = &patternSwitch("runawayPlain", {"*a*a*a*a*a*a*a*a*a*b"});
    shaders["runawayExpression"] = &patternSwitch("runawayExpression", {"(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)b"});
    Instance& is = h.create("tqIsObject_v1", "object");
    is.setTag("name", h.db().addString("OBJ7"));
    shaders["object"] = &is;
    Instance& add = h.create("tqAddColor_v2", "add");
    add.setColor("input1", miColor{1, 2, 3, 4});
    shaders["add"] = &add;
    h.log().setEcho(false);
    h.beginRender();
    // Every instance matched once, so that the runs measure the cached path.
    tqhost::SampleState s;
    miColor c;
    for (const auto& kv : shaders)
        for (miTag o : objects) {
            if (kv.first.rfind("runaway", 0) == 0) continue;
            s->instanceTag = o;
            h.call(*kv.second, c, s.get());
        }
}

void cachedCall(benchmark::State& state, const char* shader) {
    Instance& inst = *shaders.at(shader);
    tqhost::SampleState s;
    miColor result;
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        s->instanceTag = objects[i++ % objects.size()];
        tqhost::host().call(inst, &result, s.get());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void threads(benchmark::internal::Benchmark* b) { b->ThreadRange(1, 8)->UseRealTime(); }
BENCHMARK_CAPTURE(cachedCall, add, "add")->Apply(threads);
BENCHMARK_CAPTURE(cachedCall, object, "object")->Apply(threads);
BENCHMARK_CAPTURE(cachedCall, pattern1, "pattern1")->Apply(threads);
BENCHMARK_CAPTURE(cachedCall, pattern100, "pattern100")->Apply(threads);

// First evaluations with a pattern whose backtracking search runs away on a
// long name: answered by the direct scan, or given up by the engine.
void firstMatch(benchmark::State& state, const char* shader) {
    Instance& inst = *shaders.at(shader);
    tqhost::SampleState s;
    miColor result;
    size_t i = 0;
    for (auto _ : state) {
        s->instanceTag = runaways[i++];
        tqhost::host().call(inst, &result, s.get());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(firstMatch, plain, "runawayPlain")->Iterations(kRunaways)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(firstMatch, expression, "runawayExpression")->Iterations(kRunaways)->Unit(benchmark::kMicrosecond);

// The cache alone: the lock-free table the shaders use, against a map under
// a reader lock, whose shared lock word every thread writes.
tq::TagCache lockFree;
std::unordered_map<miTag, int> lockedMap;
std::shared_mutex mapLock;

void lookup(benchmark::State& state, bool locked) {
    if (state.thread_index() == 0 && lockedMap.empty())
        for (miTag o : objects) {
            lockFree.insert(o, 1);
            lockedMap[o] = 1;
        }
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        miTag o = objects[i++ % objects.size()];
        int v = 0;
        if (locked) {
            std::shared_lock<std::shared_mutex> hold(mapLock);
            v = lockedMap.find(o)->second;
        } else {
            lockFree.find(o, v);
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(lookup, tagCache, false)->Apply(threads);
BENCHMARK_CAPTURE(lookup, sharedMutex, true)->Apply(threads);

// Keeps the calls per second of each run and prints the ratios at the end.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tqhost::host().endRender();
    auto rate = [&](const std::string& run, int threads) {
        auto it = reporter.rates.find(run + "/real_time/threads:" + std::to_string(threads));
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    std::printf("\n%-12s %14s %14s %14s %14s   scaling 8/1\n", "calls/s", "1 thread", "2 threads", "4 threads", "8 threads");
    for (const char* shader : {"add", "object", "pattern1", "pattern100"}) {
        std::string s = std::string("cachedCall/") + shader;
        std::printf("%-12s", shader);
        for (int t : {1, 2, 4, 8}) std::printf(" %14.0f", rate(s, t));
        std::printf("   %.2fx\n", rate(s, 1) > 0 ? rate(s, 8) / rate(s, 1) : 0.0);
    }
    for (const char* lookup : {"tagCache", "sharedMutex"}) {
        std::string s = std::string("lookup/") + lookup;
        std::printf("%-12s", lookup);
        for (int t : {1, 2, 4, 8}) std::printf(" %14.0f", rate(s, t));
        std::printf("   %.2fx\n", rate(s, 1) > 0 ? rate(s, 8) / rate(s, 1) : 0.0);
    }
    if (rate("cachedCall/pattern1", 1) > 0)
        std::printf("cached call, 100 patterns / 1 pattern (1 thread): %.2f of the speed\n",
                    rate("cachedCall/pattern100", 1) / rate("cachedCall/pattern1", 1));
    return 0;
}
