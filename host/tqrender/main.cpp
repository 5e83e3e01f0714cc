// tqrender SCENE.json [-o DIR] [-t THREADS]: renders a scene file to images.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tqhost/passfiles.h"
#include "tqhost/render.h"

namespace {
int usage() {
    std::fprintf(stderr, "usage: tqrender SCENE.json [-o DIR] [-t THREADS]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string scene, outDir = ".";
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) outDir = argv[++i];
        else if (a == "-t" && i + 1 < argc) {
            char* end = nullptr;
            long t = std::strtol(argv[++i], &end, 10);
            if (!end || *end || t < 1 || t > 1024) return usage();
            threads = static_cast<int>(t);
        } else if (!a.empty() && a[0] == '-') return usage();
        else if (scene.empty()) scene = a;
        else return usage();
    }
    if (scene.empty()) return usage();
    if (threads < 1) threads = 1;

    tqhost::Host& host = tqhost::host();
    host.log().setEcho(true);
    try {
        // Merges read their input pass files from the output folder.
        tqhost::setPassDirectory(outDir);
        tqhost::SceneJob job = tqhost::loadScene(host, scene);
        miState* life = job.lifeState ? job.lifeState->get() : nullptr;
        host.beginRender(life);
        tqhost::Image image;
        try {
            job.render(image, threads);
        } catch (...) {
            host.endRender(life);
            throw;
        }
        host.endRender(life);
        // Shaders must give back what they took; say so when they did not.
        if (size_t live = host.memory().live())
            host.log().write(tqhost::Level::Host, std::to_string(live) + " blocks of renderer memory not released");
        for (const std::string& e : host.memory().errors()) host.log().write(tqhost::Level::Host, e);
        if (long pins = host.db().totalPins())
            host.log().write(tqhost::Level::Host, std::to_string(pins) + " database records left pinned");
        for (const std::string& e : host.db().errors()) host.log().write(tqhost::Level::Host, e);
        for (const tqhost::Output& o : job.outputs) {
            std::string path = (std::filesystem::path(outDir) / o.path).string();
            tqhost::writeImage(image, path);
            std::printf("wrote %s\n", path.c_str());
        }
        if (job.writeFiles) {
            size_t failures = host.log().count(tqhost::Level::Host);
            for (const std::string& path : job.writeFiles(image, outDir)) std::printf("wrote %s\n", path.c_str());
            if (host.log().count(tqhost::Level::Host) > failures) {
                std::fprintf(stderr, "tqrender: some output files could not be written\n");
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tqrender: %s\n", e.what());
        return 1;
    }
    return 0;
}
