// Whole renders at 1, 2, 4 and 8 threads: a scene-mode scene (shapes,
// textures, environment, lens chain) and a grid-mode network, each from the
// examples at a larger resolution. Prints pixels per second per thread count,
// the scaling from 1 to 8 threads and whether every thread count gives the
// same image; then what one parameter read costs through the host against a
// direct read of the record.
//
// Two more measures of what a user waits for:
//   first    the first render of the process (a cold one: fresh memory,
//            first calls) against warm renders of the same scene;
//   process  tqrender as a user runs it, the whole process: the shapes scene
//            written as EXR, its sky the PNG texture and procedural, at 1
//            and at 8 threads in turn (pairs, so that a drift of the
//            machine's speed hits both), with the phases tqrender -v prints
//            and whether both give the same image; the runs that need no
//            image file (help, a scene refused at load) and the small grid
//            render writing PNG, EXR and TIFF, against oiiotool --help.
//
//   memory   tqrender's peak resident memory, in bytes a pixel, for the
//            README's first scene (examples/first-scene.json: an image, two
//            user frame buffers, one multipass EXR) and its step 1 (objects
//            and a PNG) at 4096 x 4096, against what its check counts; with
//            --before, another build's tqrender (main's) in turn; and the
//            largest square each renders with 15 GiB available (a machine of
//            16 GB), from its check, or else from its bytes a pixel.
//
//   render_bench [--repetitions N] [--scale S] [--only first|scene|grid|reads|process|memory] [--threads T]
//                [--process-scale S] [--before TQRENDER]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pixelmemory.h"
#include "image/library.h"
#include "render/render.h"

extern char** environ;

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
std::string scaledExample(const std::string& name, int scale,
                          const std::function<void(nlohmann::json&)>& edit = nullptr) {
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
    if (edit) edit(doc);
    fs::path out = fs::temp_directory_path() / ("render_bench_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(out) << doc.dump();
    return out.string();
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The scaled example loaded into a host made new.
std::unique_ptr<tqhost::RenderMode> loadExample(tqhost::Host& host, const std::string& example, int scale) {
    host.reset();
    std::string path = scaledExample(example, scale);
    std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, path);
    std::filesystem::remove(path);
    return mode;
}

void renderAtEveryThreadCount(const char* title, const std::string& example, int scale, int repetitions) {
    tqhost::Host& host = tqhost::host();
    std::unique_ptr<tqhost::RenderMode> mode = loadExample(host, example, scale);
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

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first render of a process against warm ones: renderImage as tqrender
// calls it (inits, set-up, pixels, exits), timed by itself.
void firstRender(const std::string& example, int scale, int repetitions, int threads) {
    tqhost::Host& host = tqhost::host();
    std::unique_ptr<tqhost::RenderMode> mode = loadExample(host, example, scale);
    tqhost::RenderContext context;
    context.threads = threads;
    tqhost::RenderResult cold = tqhost::renderImage(host, *mode, context);
    std::vector<double> warm;
    bool same = true;
    for (int r = 0; r < std::max(repetitions, 3); ++r) {
        tqhost::RenderResult again = tqhost::renderImage(host, *mode, context);
        warm.push_back(again.seconds);
        same = same && again.image.pixels.size() == cold.image.pixels.size() &&
               std::memcmp(again.image.pixels.data(), cold.image.pixels.data(), cold.image.pixels.size() * 4) == 0;
    }
    std::printf("\nfirst render of the process: %s at %d x %d on %d threads\n", example.c_str(), mode->width(),
                mode->height(), threads);
    std::printf("first (cold) %.4f s (set-up %.4f, pixels %.4f, exits %.4f); warm median %.4f s of %zu\n",
                cold.seconds, cold.beginSeconds, cold.renderSeconds, cold.endSeconds, median(warm), warm.size());
    std::printf("first / warm: %.2f (goal at most 1.3); same image: %s\n", cold.seconds / median(warm),
                same ? "yes" : "NO");
}

// ---------------------------------------------------------------- whole processes

struct Run {
    double wall = 0, cpu = 0, peakMB = 0;
    int status = -1;
    std::map<std::string, double> phases;  // tqrender -v's "time: PHASE S s"
    std::string errors;                    // what it printed on standard error
};

// The system's accounting of a child: its processor time and its peak
// memory. A child spawned straight from this process would inherit this
// process's peak at its exec (the kernel counts the memory it replaces), so
// children are run through `render_bench --child`, a small new process
// that starts the program, waits for it and writes "wall cpu peakKB status".
int childMain(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open("/dev/null", O_WRONLY), err = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[4], argv + 4);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 1;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec * 1e-6;
    std::ofstream(argv[2]) << wall << " " << cpu << " " << usage.ru_maxrss << " "
                           << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n";
    return 0;
}

// Runs a program with its standard error in a file, timed as a user waits
// for it; reads the phases tqrender -v printed.
Run runProcess(const std::vector<std::string>& args, const std::string& errFile) {
    const std::string figures = errFile + ".figures";
    std::vector<std::string> all = {"/proc/self/exe", "--child", figures, errFile};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Run run;
    double peakKB = 0;
    std::ifstream in(figures);
    if (!(in >> run.wall >> run.cpu >> peakKB >> run.status)) throw std::runtime_error("cannot run " + args[0]);
    run.peakMB = peakKB / 1024;
    std::ifstream err(errFile);
    std::string line;
    while (std::getline(err, line)) {
        run.errors += line + "\n";
        if (line.rfind("time: ", 0) != 0) continue;
        std::istringstream words(line.substr(6));
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.size() < 3) continue;
        std::string phase = w[0];
        for (size_t i = 1; i + 2 < w.size(); ++i) phase += " " + w[i];
        run.phases[phase] = std::atof(w[w.size() - 2].c_str());
    }
    return run;
}

// Whether two image files hold the same pixels.
bool sameImage(const std::string& a, const std::string& b) {
    tqhost::Image x = tqhost::readImage(a), y = tqhost::readImage(b);
    return x.width == y.width && x.height == y.height &&
           std::memcmp(x.pixels.data(), y.pixels.data(), x.pixels.size() * sizeof(float)) == 0;
}

std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return {};
}

std::string tqrenderPath() { return std::string(TQ_BUILD_DIR) + "/host/tqrender"; }

std::filesystem::path processWork() {
    return std::filesystem::temp_directory_path() / ("render_bench_process_" + std::to_string(::getpid()));
}

// The scaled example, edited, at 1 and 8 threads; `goal` the ratio asked for.
void wholeProcess(const std::string& example, const char* variant, int scale, int repetitions, double goal,
                  const std::function<void(nlohmann::json&)>& edit) {
    namespace fs = std::filesystem;
    const std::string tqrender = tqrenderPath();
    const fs::path work = processWork();
    fs::create_directories(work);
    const std::string scene = scaledExample(example, scale, edit);
    const std::string log = (work / "stderr.txt").string();
    const int counts[2] = {1, 8};
    std::vector<Run> runs[2];
    std::vector<double> ratios;
    bool identical = true;
    std::string image;
    for (int r = -1; r < repetitions; ++r) {  // the first pair warms the file cache, not counted
        Run pair[2];
        for (int k = 0; k < 2; ++k) {
            const std::string out = (work / ("t" + std::to_string(counts[k]))).string();
            pair[k] = runProcess({tqrender, scene, "-o", out, "-t", std::to_string(counts[k]), "-v"}, log);
            if (pair[k].status != 0) throw std::runtime_error("tqrender failed:\n" + pair[k].errors);
        }
        if (r < 0) continue;
        for (int k = 0; k < 2; ++k) runs[k].push_back(pair[k]);
        ratios.push_back(pair[0].wall / pair[1].wall);
    }
    for (const auto& entry : fs::directory_iterator(work / "t1"))
        if (tqhost::isImageFileName(entry.path().string())) {
            image = entry.path().filename().string();
            identical = identical && sameImage(entry.path().string(), (work / "t8" / image).string());
        }
    std::printf("\ntqrender as a user runs it: %s (%s) at %dx scale, %d pairs of whole processes (1 then 8 threads)\n",
                example.c_str(), variant, scale, repetitions);
    std::printf("%-26s %12s %12s\n", "median", "1 thread", "8 threads");
    auto row = [&](const char* name, auto value) {
        std::vector<double> v[2];
        for (int k = 0; k < 2; ++k)
            for (const Run& run : runs[k]) v[k].push_back(value(run));
        std::printf("%-26s %12.3f %12.3f\n", name, median(v[0]), median(v[1]));
    };
    row("whole process, wall s", [](const Run& run) { return run.wall; });
    row("processor time s", [](const Run& run) { return run.cpu; });
    row("peak memory MB", [](const Run& run) { return run.peakMB; });
    // Phases in the order the first run printed them.
    std::vector<std::pair<double, std::string>> order;
    for (const auto& kv : runs[0].front().phases) order.push_back({0, kv.first});
    const char* known[] = {"start-up", "arguments", "load", "checks", "set-up", "render", "exits", "summary"};
    for (auto& o : order) {
        o.first = 100;
        for (size_t i = 0; i < sizeof known / sizeof *known; ++i)
            if (o.second == known[i]) o.first = static_cast<double>(i);
        if (o.second.rfind("write ", 0) == 0) o.first = 50;
        if (o.second == "main") o.first = 99;
    }
    std::sort(order.begin(), order.end());
    for (const auto& o : order) {
        std::string name = "  " + o.second + " s";
        row(name.c_str(), [&](const Run& run) {
            auto it = run.phases.find(o.second);
            return it == run.phases.end() ? 0.0 : it->second;
        });
    }
    std::printf("whole process 1 / 8 threads: %.2f, median of the pairs (goal at least %g)\n", median(ratios), goal);
    std::printf("same image (%s) at 1 and 8 threads: %s\n", image.c_str(), identical ? "yes" : "NO");
    std::filesystem::remove(scene);
    std::filesystem::remove_all(work);
}

// The README's first scene and its step 1 at `side` x `side`, written for
// tqrender.
std::vector<std::pair<std::string, std::string>> firstScenes(int side) {
    namespace fs = std::filesystem;
    std::ifstream in(fs::path(TQ_SOURCE_DIR) / "examples" / "first-scene.json");
    nlohmann::json first = nlohmann::json::parse(in);
    first["camera"]["resolution"] = {side, side};
    // Step 1 as the README gives it: two constant colours, a PNG.
    nlohmann::json step1 = nlohmann::json::parse(R"({
      "mode": "scene",
      "libraries": ["utilnodes"],
      "instances": [
        {"name": "red", "shader": "tqConstColor_v2", "params": {"input": [0.8, 0.15, 0.1, 1], "inputUseAlpha": true}},
        {"name": "grey", "shader": "tqConstColor_v2", "params": {"input": [0.6, 0.6, 0.6, 1], "inputUseAlpha": true}}
      ],
      "camera": {"resolution": [320, 200], "fov": 50,
                 "transform": {"position": [0, 1.5, 5], "lookAt": [0, 0, -2], "up": [0, 1, 0]}},
      "objects": [
        {"type": "sphere", "name": "ball", "material": "red", "center": [0, 0, -2], "radius": 1},
        {"type": "plane", "name": "floor", "material": "grey", "point": [0, -1, 0], "normal": [0, 1, 0]}
      ],
      "output": "first.png"
    })");
    step1["camera"]["resolution"] = {side, side};
    std::vector<std::pair<std::string, std::string>> scenes;
    for (const auto& [name, doc] : {std::make_pair("first scene", first), std::make_pair("its step 1 (PNG)", step1)}) {
        const fs::path path = processWork() / (std::to_string(scenes.size()) + "-" + std::to_string(side) + ".json");
        std::ofstream(path) << doc.dump();
        scenes.push_back({name, path.string()});
    }
    return scenes;
}

// What the check before the pixels counts for a scene file: the megabytes
// it needs, from its refusal with no room at all (nothing is allocated).
double checkedMB(const std::string& scene) {
    tqhost::Host& host = tqhost::host();
    host.reset();
    std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, scene);
    tqhost::RenderContext context;
    context.threads = 8;
    context.outputDir = (processWork() / "never").string();
    tqhost::setMemoryRoomForTests(0);
    double needed = -1;
    try {
        tqhost::renderImage(host, *mode, context);
    } catch (const tqhost::SceneError& e) {
        std::string text = e.what();
        const size_t at = text.find("it needs ");
        if (at != std::string::npos) needed = std::atof(text.c_str() + at + 9);
    }
    tqhost::setMemoryRoomForTests(std::nullopt);
    host.reset();
    return needed;
}

void memoryPerPixel(int repetitions, const std::string& before) {
    namespace fs = std::filesystem;
    fs::create_directories(processWork());
    const int side = 4096;
    const double pixels = static_cast<double>(side) * side, available = 15.0 * 1024;  // MB
    const std::string log = (processWork() / "stderr.txt").string();
    std::vector<std::pair<std::string, std::string>> programs = {{"this build", tqrenderPath()}};
    if (!before.empty()) programs.insert(programs.begin(), {"before", before});
    std::printf("\ntqrender's peak resident memory at %d x %d on 8 threads, median of %d runs\n", side, side,
                repetitions);
    std::printf("%-18s %-12s %10s %12s %14s %16s\n", "scene", "tqrender", "peak MB", "bytes/pixel", "checked MB",
                "largest square");
    const auto scenes = firstScenes(side), limitScenes = firstScenes(16384);
    for (size_t s = 0; s < scenes.size(); ++s) {
        for (const auto& [who, program] : programs) {
            std::vector<double> peaks;
            std::string checked = "-";
            for (int r = 0; r < repetitions; ++r) {
                Run run = runProcess({program, scenes[s].second, "-o", (processWork() / "out").string(), "-t", "8", "-v"},
                                     log);
                if (run.status != 0) throw std::runtime_error(who + " failed:\n" + run.errors);
                peaks.push_back(run.peakMB);
                // "memory: the render needs N MB more than the M MB it holds"
                const size_t at = run.errors.find("memory: the render needs ");
                if (at != std::string::npos) {
                    const double needs = std::atof(run.errors.c_str() + at + 25);
                    const size_t held = run.errors.find("more than the ", at);
                    checked = std::to_string(static_cast<long>(needs + std::atof(run.errors.c_str() + held + 14)));
                }
            }
            const double peak = median(peaks), perPixel = peak * 1048576 / pixels;
            // The largest square: this build's check where it fits the
            // limit of 16384 a side, else what the bytes a pixel give.
            std::string largest =
                std::to_string(std::min(16384L, static_cast<long>(std::sqrt(available * 1048576 / perPixel))));
            if (program == tqrenderPath()) {
                const double atLimit = checkedMB(limitScenes[s].second);
                if (atLimit > 0 && atLimit <= available)
                    largest = "16384 (" + std::to_string(static_cast<long>(atLimit)) + " MB)";
            }
            std::printf("%-18s %-12s %10.0f %12.1f %14s %16s\n", scenes[s].first.c_str(), who.c_str(), peak, perPixel,
                        checked.c_str(), largest.c_str());
        }
    }
    std::printf("(checked: what the check before the pixels counts, with what the process held then; the largest\n"
                "square with 15 GiB available, at most the resolution limit 16384: where the check fits it there,\n"
                "with what it counts, or else from the bytes a pixel)\n");
    fs::remove_all(processWork());
}

// Runs that read no image file load no image library: help, a scene refused
// at load, and the small grid render as a user runs it, writing each format.
void lightRuns(int repetitions) {
    namespace fs = std::filesystem;
    const std::string tqrender = tqrenderPath();
    const fs::path work = processWork();
    fs::create_directories(work);
    const std::string log = (work / "stderr.txt").string();
    const fs::path refused = work / "refused.json";
    std::ofstream(refused) << "{\"mode\": \"grid\", \"libraries\": [\"nosuchlibrary\"]}";
    struct Light {
        std::string what;
        std::vector<std::string> args;
    };
    std::vector<Light> light = {{"tqrender --help", {tqrender, "--help"}},
                                {"a scene refused at load", {tqrender, refused.string()}}};
    const std::vector<std::string> formats = {"png", "exr", "tif"};
    std::vector<std::string> grids;
    for (const std::string& f : formats) {
        grids.push_back(scaledExample("arithmetic.json", 1, [&](nlohmann::json& doc) { doc["output"] = "arithmetic." + f; }));
        light.push_back({"grid 256x256 to " + f, {tqrender, grids.back(), "-o", (work / "grid").string()}});
    }
    const std::string oiiotool = onPath("oiiotool");
    if (!oiiotool.empty()) light.push_back({"oiiotool --help", {oiiotool, "--help"}});
    std::printf("\n%-26s %12s %12s\n", "median of light runs", "wall s", "peak MB");
    std::vector<double> lightWall;
    for (const Light& l : light) {
        std::vector<double> wall, peak;
        for (int r = -1; r < std::max(repetitions, 5); ++r) {
            Run run = runProcess(l.args, log);
            if (run.status != 0 && l.args.size() > 2) throw std::runtime_error(l.what + " failed:\n" + run.errors);
            if (r < 0) continue;
            wall.push_back(run.wall);
            peak.push_back(run.peakMB);
        }
        lightWall.push_back(median(wall));
        std::printf("%-26s %12.4f %12.1f\n", l.what.c_str(), median(wall), median(peak));
    }
    if (!oiiotool.empty()) {
        const double tool = lightWall.back();
        std::printf("help, refused / oiiotool --help: %.3f (goal at most 0.2)\n", std::max(lightWall[0], lightWall[1]) / tool);
        for (size_t f = 0; f < formats.size(); ++f)
            std::printf("grid to %s / oiiotool --help: %.3f (goal at most 0.15)\n", formats[f].c_str(),
                        lightWall[2 + f] / tool);
    } else {
        std::printf("(no oiiotool on the path: no baseline for the light runs)\n");
    }
    for (const std::string& g : grids) std::filesystem::remove(g);
    std::filesystem::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv);
    // 1920 x 1200 and 1536 x 1536: renders long enough at 8 threads that
    // starting the threads is not what is measured.
    int repetitions = 5, scale = 6, processScale = 10;
    std::string only, before;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--scale") == 0) scale = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];  // scene, grid or reads, for profiles
        else if (std::strcmp(argv[i], "--threads") == 0) threadCounts = {std::max(1, std::atoi(argv[i + 1]))};
        else if (std::strcmp(argv[i], "--process-scale") == 0) processScale = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--before") == 0) before = argv[i + 1];
    }
    std::printf("load average at the start: %.2f on %u processors\n", loadAverage(), std::thread::hardware_concurrency());
    try {
        // First, so that its render is the process's first.
        if (only.empty() || only == "first") firstRender("scene-shapes.json", scale, repetitions, threadCounts.back());
        if (only.empty() || only == "scene") renderAtEveryThreadCount("scene mode", "scene-shapes.json", scale, repetitions);
        if (only.empty() || only == "grid") renderAtEveryThreadCount("grid mode", "checker.json", scale, repetitions);
        if (only.empty() || only == "reads") parameterReads(repetitions);
        if (only.empty() || only == "process") {
            // To EXR: its sky a PNG texture (read with libpng), and
            // procedural (no image file read).
            auto exr = [](nlohmann::json& doc) { doc["output"] = "scene-shapes.exr"; };
            wholeProcess("scene-shapes.json", "to EXR, sky a PNG texture", processScale, repetitions, 5, exr);
            wholeProcess("scene-shapes.json", "to EXR, sky procedural", processScale, repetitions, 6,
                         [&](nlohmann::json& doc) {
                             exr(doc);
                             for (auto& t : doc["textures"])
                                 if (t.contains("file")) t = {{"name", t["name"]}, {"procedural", "coordinates"}};
                         });
            lightRuns(repetitions);
        }
        if (only.empty() || only == "memory") memoryPerPixel(std::min(repetitions, 3), before);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 1;
    }
    std::printf("\nload average at the end: %.2f\n", loadAverage());
    return 0;
}
