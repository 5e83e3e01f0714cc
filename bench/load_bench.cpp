// Loading scene files with large shader networks: building the instances,
// making the connections and checking the graph (cycles, chain depth) should
// cost time in proportion to the instances and connections. Goal: networks
// of 100,000 instances in about a second. Baseline in the same run: parsing
// the same file as JSON alone ("vsParse" is load time over parse time).
// Many lights whose shaders share one network load in about the time of as
// many lights with networks of their own: the search for lights that sample
// themselves walks the shared network once, not once a light.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A scene of `lights` point lights and `nodes` tqAddColor_v2 instances in
// chains: with `shared`, one chain whose end every light's shader reads;
// otherwise a chain of its own for each light's shader.
std::string lightsScene(long lights, long nodes, bool shared) {
    std::string s = R"({"mode": "scene", "libraries": ["utilnodes"], "camera": {"resolution": [1, 1]},
  "output": "x.png", "instances": [{"name": "black", "shader": "tqConstColor_v2"})";
    const long chains = shared ? 1 : lights, links = std::max(1L, nodes / chains);
    for (long c = 0; c < chains; ++c)
        for (long k = 0; k < links; ++k) {
            s += R"(,
  {"name": ")" + name(c, k) + R"(", "shader": "tqAddColor_v2")";
            if (k) s += R"(, "params": {"input1": {"connect": ")" + name(c, k - 1) + R"("}})";
            s += "}";
        }
    s += R"(],
  "objects": [{"type": "sphere", "name": "ball", "material": "black", "center": [0, 0, -5], "radius": 1}],
  "lights": [)";
    for (long l = 0; l < lights; ++l)
        s += std::string(l ? ",\n" : "") + R"({"name": "l)" + std::to_string(l) + R"(", "position": [0, 5, 0], )" +
             R"("shader": ")" + name(shared ? 0 : l, links - 1) + R"("})";
    return s + "]}";
}

// The file of `text`, written once a run under `key`.
std::string sceneFile(const std::string& key, const std::function<std::string()>& text) {
    static std::map<std::string, std::string> files;
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    fs::path p = fs::temp_directory_path() / ("tq_load_bench_" + std::to_string(::getpid()) + "_" + key + ".json");
    std::ofstream(p) << text();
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
// Loads `file` once an iteration; gives the seconds of all of them.
double timeLoads(benchmark::State& state, const std::string& file, bool refused) {
    tqhost::Host& host = tqhost::host();
    double total = 0;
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
    return total;
}

void BM_Load(benchmark::State& state) {
    const long width = state.range(0), depth = state.range(1);
    const std::string file = sceneFile(std::to_string(width) + "x" + std::to_string(depth),
                                       [&] { return network(width, depth); });
    const bool refused = depth > tqhost::kMaxConnectionDepth;
    const double parse = parseSeconds(file), total = timeLoads(state, file, refused);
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

// Arguments: lights, colour nodes, whether the lights' shaders share them.
void BM_LoadLights(benchmark::State& state) {
    const long lights = state.range(0), nodes = state.range(1);
    const bool shared = state.range(2) != 0;
    const std::string file = sceneFile(
        "lights" + std::to_string(lights) + "x" + std::to_string(nodes) + (shared ? "shared" : "own"),
        [&] { return lightsScene(lights, nodes, shared); });
    const double parse = parseSeconds(file), total = timeLoads(state, file, false);
    state.counters["vsParse"] = total / static_cast<double>(state.iterations()) / parse;
}
BENCHMARK(BM_LoadLights)
    ->Args({3000, 9000, 0})
    ->Args({3000, 9000, 1})  // every light's search would walk the chain again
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
