/*
 * Renders scenes for tests in three ways: from JSON text through a temporary file, from a loaded
 * scene or grid job at several thread counts, and by running the built tqrender in a shell through
 * popen. tqrenderLoading adds the loader's debug variables to tqrender's environment. It then
 * collects the report files the loader wrote in a folder made for that call.
 */
#include "sceneRender.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture.h"
#include "testFiles.h"
#include "render/gridmode.h"
#include "render/render.h"

namespace tqtest {

tqhost::Image renderScene(const std::string& json, int threads) {
    // The process id plus a per-process counter gives each call its own file name, so repeated
    // calls and test programs running at once do not collide.
    static std::atomic<int> serial{0};
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("tq_scene_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".json");
    std::ofstream(file) << json;
    tqhost::Image image;
    // The file is removed whether the render returns or throws; the exception is rethrown.
    try {
        image = tqhost::renderFile(tqhost::host(), file.string(), threads);
    } catch (...) {
        std::filesystem::remove(file);
        throw;
    }
    std::filesystem::remove(file);
    return image;
}

std::vector<tqhost::Image> renderAtThreadCounts(const std::string& path, const std::vector<int>& threads) {
    std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(tqhost::host(), path);
    tqhost::RenderContext context;
    std::vector<tqhost::Image> images;
    // One begin and one end bracket every render; only the thread count changes between them, so
    // state set up at begin serves each thread count's render.
    mode->begin(context);
    for (int t : threads) {
        context.threads = t;
        images.push_back(mode->render(context));
    }
    mode->end();
    return images;
}

std::vector<tqhost::Image> renderGridAtThreadCounts(const std::string& path, const std::vector<int>& threads) {
    tqhost::Host& host = tqhost::host();
    std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, path);
    // A reference dynamic_cast throws std::bad_cast when the file is not a grid-mode scene.
    auto& job = dynamic_cast<tqhost::GridMode&>(*mode);
    host.setTracing(false);
    host.beginRender();
    std::vector<tqhost::Image> images;
    for (int t : threads) images.push_back(tqhost::renderGrid(host, job.root(), job.width(), job.height(), t));
    host.endRender();
    return images;
}

std::string shellQuoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

Outcome tqrender(const std::string& args, const std::string& environment) {
    // The program path is single-quoted after any environment assignments, e.g. environment "A=1"
    // gives "A=1 '<build dir>/host/tqrender' args 2>&1", so standard error joins the output.
    std::string cmd = environment + (environment.empty() ? "'" : " '") + buildDir() + "/host/tqrender' " + args + " 2>&1";
    // Status -1 and empty output stand when popen fails.
    Outcome r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    r.output = readAll(p);
    int st = pclose(p);
    // A child ended by a signal gives -1, not an exit code.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

LoadedOutcome tqrenderLoading(const std::string& args) {
    static std::atomic<int> serial{0};
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
        ("tq-loader-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    // remove_all clears a folder left by an earlier process with the same id before the folder is
    // made again.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The loader writes its report to FILE.PID; a later option overrides an
    // earlier one in ASAN_OPTIONS.
    LoadedOutcome r;
    // The shell expands the existing ASAN_OPTIONS and adds a colon only when it is set, so
    // detect_leaks=0 comes last either way.
    static_cast<Outcome&>(r) = tqrender(args, "LD_DEBUG=files LD_DEBUG_OUTPUT=" + shellQuoted(folder / "ld") +
                                                  " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"");
    // The loader may write several report files; all are concatenated in the directory's iteration
    // order.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        r.loaderReport += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder);
    return r;
}

}  // namespace tqtest
