// Whole renders at 1, 2, 4 and 8 threads: a scene-mode scene (shapes,
// textures, environment, lens chain) and a grid-mode network, each from the
// examples at a larger resolution. Prints pixels per second per thread count,
// the scaling from 1 to 8 threads and whether every thread count gives the
// same image; then what one parameter read costs through the host against a
// direct read of the record.
//
//   render_bench [--repetitions N] [--scale S] [--only scene|grid|reads] [--threads T]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/render.h"

namespace {

using Clock = std::chrono::steady_clock;
std::vector<int> threadCounts = {1, 2, 4, 8};

struct Times {
    double min = 0, median = 0;
    double cpu = 0;  // median processor time of all threads
};

double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <class F>
Times timeRuns(int repetitions, F f) {
    std::vector<double> seconds, cpu;
    for (int r = 0; r < repetitions; ++r) {
        auto start = Clock::now();
        double cpuStart = processorSeconds();
        f();
        cpu.push_back(processorSeconds() - cpuStart);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    return {seconds.front(), seconds[seconds.size() / 2], cpu[cpu.size() / 2]};
}

// The example scene with its resolution multiplied and its files found from
// wherever the benchmark runs.
std::string scaledExample(const std::string& name, int scale) {
    namespace fs = std::filesystem;
    fs::path source = fs::path(TQ_SOURCE_DIR) / "examples" / name;
    std::ifstream in(source);
    nlohmann::json doc = nlohmann::json::parse(in);
    nlohmann::json& res = doc.contains("camera") ? doc["camera"]["resolution"] : doc["resolution"];
    res[0] = res[0].get<int>() * scale;
    res[1] = res[1].get<int>() * scale;
    if (doc.contains("textures"))
        for (auto& t : doc["textures"])
            if (t.contains("file")) t["file"] = (source.parent_path() / t["file"].get<std::string>()).string();
    fs::path out = fs::temp_directory_path() / ("render_bench_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(out) << doc.dump();
    return out.string();
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void renderAtEveryThreadCount(const char* title, const std::string& example, int scale, int repetitions) {
    tqhost::Host& host = tqhost::host();
    host.reset();
    std::string path = scaledExample(example, scale);
    std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, path);
    std::filesystem::remove(path);
    tqhost::RenderContext context;
    mode->begin(context);
    const double pixels = static_cast<double>(mode->width()) * mode->height();
    std::printf("\n%s: %s at %d x %d, %d renders per thread count\n", title, example.c_str(), mode->width(),
                mode->height(), repetitions);
    // Processor time that stays flat as threads are added says the work
    // itself divides; wall time then depends on how many cores are free.
    std::printf("%8s %10s %10s %16s %16s %12s %10s\n", "threads", "min s", "median s", "Mpixels/s (min)",
                "Mpixels/s (med)", "cpu s (med)", "same image");
    tqhost::Image first;
    double perSecond[2] = {0, 0}, best[2] = {0, 0}, cpu[2] = {0, 0};  // at 1 and 8 threads
    bool identical = true;
    for (int threads : threadCounts) {
        tqhost::Image image;
        context.threads = threads;
        Times t = timeRuns(repetitions, [&] { image = mode->render(context); });
        bool same = true;
        if (first.pixels.empty()) first = image;
        else same = first.pixels.size() == image.pixels.size() &&
                    std::memcmp(first.pixels.data(), image.pixels.data(), first.pixels.size() * sizeof(float)) == 0;
        identical = identical && same;
        std::printf("%8d %10.4f %10.4f %16.2f %16.2f %12.4f %10s\n", threads, t.min, t.median, pixels / t.min / 1e6,
                    pixels / t.median / 1e6, t.cpu, same ? "yes" : "NO");
        if (threads == 1 || threads == 8) {
            perSecond[threads == 8] = pixels / t.median;
            best[threads == 8] = pixels / t.min;
            cpu[threads == 8] = t.cpu;
        }
    }
    mode->end();
    std::printf("scaling 8 / 1 threads: %.2f from medians, %.2f from minima (goal at least 6)\n"
                "processor time 8 / 1 threads: %.2f (1 when threads add no work of their own)\n"
                "images identical at every thread count: %s\n",
                perSecond[1] / perSecond[0], best[1] / best[0], cpu[1] / cpu[0], identical ? "yes" : "NO");
    if (host.db().totalPins() || !host.db().errors().empty() || host.memory().live())
        std::printf("warning: the renders left pins, database errors or renderer memory behind\n");
}

// Shaders that read one parameter many times, through mi_eval and directly.
struct ReadParams {
    miScalar value;
};
constexpr int kReads = 1000;

extern "C" miBoolean readThroughHost(miScalar* result, miState* state, ReadParams* p) {
    miScalar sum = 0;
    for (int i = 0; i < kReads; ++i) sum += *static_cast<miScalar*>(mi_eval(state, &p->value));
    *result = sum;
    return miTRUE;
}

extern "C" miBoolean readDirectly(miScalar* result, miState*, ReadParams* p) {
    miScalar sum = 0;
    for (int i = 0; i < kReads; ++i) {
        miScalar* value = &p->value;
        benchmark::DoNotOptimize(value);  // a load on every pass, as through mi_eval
        sum += *value;
    }
    *result = sum;
    return miTRUE;
}

void parameterReads(int repetitions) {
    tqhost::Host& host = tqhost::host();
    host.reset();
    host.setTracing(false);
    tqhost::Declaration d;
    d.result = tqhost::Type::scalar();
    d.params.push_back({"value", tqhost::Type::scalar(), 0});
    std::vector<tqhost::Instance*> shaders;
    for (auto fn : {reinterpret_cast<tqhost::MainFn>(&readThroughHost), reinterpret_cast<tqhost::MainFn>(&readDirectly)}) {
        d.name = shaders.empty() ? "readThroughHost" : "readDirectly";
        tqhost::ShaderFunction& f = host.addBuiltin(d, nullptr);
        f.main = fn;
        shaders.push_back(&host.create(f, d.name));
        shaders.back()->setScalar("value", 0.5f);
    }
    tqhost::SampleState s;
    host.beginRender(s.get());
    constexpr int kCalls = 2000;
    std::printf("\nparameter reads (%d calls of %d reads, %d runs)\n", kCalls, kReads, repetitions);
    double median[2];
    for (size_t k = 0; k < shaders.size(); ++k) {
        miScalar r = 0;
        Times t = timeRuns(repetitions, [&] {
            for (int c = 0; c < kCalls; ++c) host.call(*shaders[k], r, s.get());
            benchmark::DoNotOptimize(r);
        });
        // Processor time: a shared machine that takes the processor away
        // for a while does not count.
        double perRead = 1e9 / (static_cast<double>(kCalls) * kReads);
        median[k] = t.cpu * perRead;
        std::printf("%-26s %8.3f ns per read (processor time; wall min %.3f)\n",
                    k == 0 ? "through the host (mi_eval)" : "direct read", t.cpu * perRead, t.min * perRead);
    }
    host.endRender(s.get());
    std::printf("read through the host / direct read: %.1f\n", median[0] / median[1]);
    host.reset();
}

}  // namespace

int main(int argc, char** argv) {
    // 1920 x 1200 and 1536 x 1536: renders long enough at 8 threads that
    // starting the threads is not what is measured.
    int repetitions = 5, scale = 6;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--scale") == 0) scale = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];  // scene, grid or reads, for profiles
        else if (std::strcmp(argv[i], "--threads") == 0) threadCounts = {std::max(1, std::atoi(argv[i + 1]))};
    }
    std::printf("load average at the start: %.2f on %u processors\n", loadAverage(), std::thread::hardware_concurrency());
    try {
        if (only.empty() || only == "scene") renderAtEveryThreadCount("scene mode", "scene-shapes.json", scale, repetitions);
        if (only.empty() || only == "grid") renderAtEveryThreadCount("grid mode", "checker.json", scale, repetitions);
        if (only.empty() || only == "reads") parameterReads(repetitions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 1;
    }
    std::printf("\nload average at the end: %.2f\n", loadAverage());
    return 0;
}
