// Loading scene files with large shader networks: building the instances,
// making the connections and checking the graph (cycles, chain depth) should
// cost time in proportion to the instances and connections. Goal: networks
// of 100,000 instances in about a second. Baseline in the same run: parsing
// the same file as JSON alone ("vsParse" is load time over parse time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;

std::string name(long layer, long k) { return "n" + std::to_string(layer) + "_" + std::to_string(k); }

// `depth` layers of `width` tqAddColor_v2 instances; each instance reads
// input1 from the instance at the same place in the layer before and input2
// from its neighbour there (itself when `width` is 1: the two inputs of a
// chain's link name the same instance, the shape that made the old cycle
// check walk every path).
std::string network(long width, long depth) {
    std::string s = R"({"libraries": ["utilnodes"], "resolution": [1, 1], "output": "x.png", "instances": [)";
    for (long layer = 0; layer < depth; ++layer)
        for (long k = 0; k < width; ++k) {
            if (layer || k) s += ",\n";
            s += R"({"name": ")" + name(layer, k) + R"(", "shader": "tqAddColor_v2")";
            if (layer)
                s += R"(, "params": {"input1": {"connect": ")" + name(layer - 1, k) + R"("}, "input2": {"connect": ")" +
                     name(layer - 1, (k + 1) % width) + R"("}})";
            s += "}";
        }
    s += "],\n" R"("root": ")" + name(depth - 1, 0) + "\"}";
    return s;
}

std::string sceneFile(long width, long depth) {
    static std::map<std::pair<long, long>, std::string> files;
    auto key = std::make_pair(width, depth);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    fs::path p = fs::temp_directory_path() /
                 ("tq_load_bench_" + std::to_string(::getpid()) + "_" + std::to_string(width) + "x" +
                  std::to_string(depth) + ".json");
    std::ofstream(p) << network(width, depth);
    return files[key] = p.string();
}

double parseSeconds(const std::string& file) {
    auto start = std::chrono::steady_clock::now();
    std::ifstream in(file);
    nlohmann::json j = nlohmann::json::parse(in);
    benchmark::DoNotOptimize(j);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: width, depth. A network deeper than the limit is refused after
// the whole graph is built: its time is the time to that message.
void BM_Load(benchmark::State& state) {
    const long width = state.range(0), depth = state.range(1);
    const std::string file = sceneFile(width, depth);
    const bool refused = depth > tqhost::kMaxConnectionDepth;
    tqhost::Host& host = tqhost::host();
    double parse = parseSeconds(file), total = 0;
    for (auto _ : state) {
        host.reset();
        auto start = std::chrono::steady_clock::now();
        try {
            std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, file);
            benchmark::DoNotOptimize(mode);
            if (refused) state.SkipWithError("a chain beyond the limit was accepted");
        } catch (const tqhost::SceneError& e) {
            if (!refused) state.SkipWithError(e.what());
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    host.reset();
    state.counters["instances"] = static_cast<double>(width * depth);
    state.counters["vsParse"] = total / static_cast<double>(state.iterations()) / parse;
}
BENCHMARK(BM_Load)
    ->Args({1, 1000})
    ->Args({1, 10000})       // a chain at the limit
    ->Args({10, 10000})      // 100,000 instances, 200,000 connections, every path shared
    ->Args({1000, 100})      // 100,000 instances, wide and shallow
    ->Args({1, 100000})      // a chain of 100,000: refused for its depth
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& f : fs::directory_iterator(fs::temp_directory_path()))
        if (f.path().filename().string().rfind("tq_load_bench_" + std::to_string(::getpid()) + "_", 0) == 0)
            fs::remove(f.path());
    return 0;
}
