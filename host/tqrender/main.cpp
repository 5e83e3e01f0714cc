// tqrender SCENE.json [-o DIR] [-t THREADS]: renders a scene file to images.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/names.h"
#include "render/render.h"

namespace {

constexpr int kMaxThreads = 1024;

const char* kUsage =
    "usage: tqrender SCENE.json [-o DIR] [-t THREADS]\n"
    "  -o DIR      where the output files go (default: the current directory; made when missing)\n"
    "  -t THREADS  render threads, from 1 to 1024 (default: one per processor)\n"
    "  -h, --help  this text\n";

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tqrender: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// The one summary line after a render: how long, how many pixels, and a
// warning when some are not numbers.
void summary(const tqhost::Image& image, double seconds, int threads) {
    char text[160];
    std::snprintf(text, sizeof text, "rendered %dx%d (%zu pixels) in %.2f s on %d thread%s", image.width,
                  image.height, static_cast<size_t>(image.width) * image.height, seconds, threads,
                  threads == 1 ? "" : "s");
    std::string line = text;
    std::string bad = tqhost::nonFiniteText(tqhost::countNonFinite(image.pixels.data(), image.pixels.size(), 4));
    if (!bad.empty()) line += "; warning: " + bad;
    tqhost::Console::standardError().line(line);
}

// Shaders must give back what they took; say so when they did not.
void reportLedgers(tqhost::Host& host) {
    if (size_t live = host.memory().live())
        host.log().write(tqhost::Level::Host, std::to_string(live) + " blocks of renderer memory not released");
    for (const std::string& e : host.memory().errors()) host.log().write(tqhost::Level::Host, e);
    if (long pins = host.db().totalPins())
        host.log().write(tqhost::Level::Host, std::to_string(pins) + " database records left pinned");
    for (const std::string& e : host.db().errors()) host.log().write(tqhost::Level::Host, e);
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene, outDir = ".";
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "-t") {
            if (i + 1 >= argc) return usage(a + " needs a value");
            std::string v = argv[++i];
            if (a == "-o") {
                outDir = v;
                continue;
            }
            char* end = nullptr;
            errno = 0;
            long t = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || t < 1 || t > kMaxThreads)
                return usage("-t takes a number of threads from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                             tqhost::shownName(v) + "'");
            threads = static_cast<int>(t);
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option '" + tqhost::shownName(a) + "'");
        } else if (scene.empty()) {
            scene = a;
        } else {
            return usage("one scene file at a time");
        }
    }
    if (scene.empty()) return usage("");
    if (threads < 1) threads = 1;

    tqhost::Host& host = tqhost::host();
    host.log().setEcho(true);
    tqhost::RenderContext context;
    context.outputDir = outDir;
    context.threads = threads;
    context.progress = true;
    try {
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, scene);
        // Everything that can be checked before the render is, so that a
        // render is not wasted and nothing is left half written.
        tqhost::RenderResult result = tqhost::renderImage(host, *mode, context);
        summary(result.image, result.seconds, threads);
        reportLedgers(host);
        tqhost::WriteReport files;
        mode->write(result.image, context, files);
        for (const std::string& path : files.written) std::printf("wrote %s\n", path.c_str());
        if (!files.failures.empty()) {
            std::fprintf(stderr, "tqrender: some output files could not be written\n");
            return 1;
        }
        // Host errors during the render (an unreadable texture, a call not
        // made for want of stack) mean the image is not what the scene says.
        if (result.errors > 0) {
            tqhost::Console::standardError().line("tqrender: the render reported " + std::to_string(result.errors) +
                                                  (result.errors == 1 ? " error" : " errors") +
                                                  " (above); the image may be wrong");
            return 1;
        }
    } catch (const std::exception& e) {
        tqhost::Console::standardError().line(std::string("tqrender: ") + e.what());
        return 1;
    }
    return 0;
}
