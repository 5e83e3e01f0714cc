// Texture lookups at 1 to 8 threads: an image file through the image cache
// against the same image held in the texture record (the way every texture
// was looked up before the cache), on scattered and on coherent coordinates.
//
// environments/MB: a scene of five untiled 4096 x 2048 RGBA half OpenEXR
// environments summed, 64 x 32 pixels seeing most of them (170 degrees) at
// 8 threads, loaded and rendered (every file read anew) with a texture cache
// of MB megabytes: the default 256, which holds a part of them, and 4096,
// which holds them all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/host.h"
#include "image/texture.h"
#include "render/render.h"

namespace {

miTag inMemory = miNULLTAG, cached = miNULLTAG;
std::vector<miVector> scattered, coherent;

void setUp() {
    tqhost::Host& h = tqhost::host();
    h.log().setEcho(false);
    const int width = 1024, height = 512;
    tqhost::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<float>((i * 37) % 255) / 255.0f;
    std::string file = (std::filesystem::temp_directory_path() / ("tq-texture-bench-" + std::to_string(getpid()) + ".png")).string();
    tqhost::writeImage(image, file);
    image = tqhost::readImage(file);  // the 8-bit values the file holds
    inMemory = tqhost::addImageTexture(h, image, "memory");
    cached = tqhost::loadImageTexture(h, file, "file");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (int i = 0; i < 4096; ++i) scattered.push_back({unit(rng), unit(rng), 0});
    // A scanline of an environment: neighbouring lookups a fraction of a texel apart.
    for (int i = 0; i < 4096; ++i) coherent.push_back({i / 4096.0f, 0.5f + (i % 64) / 65536.0f, 0});
    tqhost::SampleState s;
    miColor c;
    miVector at{0.5f, 0.5f, 0};
    mi_lookup_color_texture(&c, s.get(), cached, &at);  // the file read once, outside the runs
    std::filesystem::remove(file);
}

void lookup(benchmark::State& state, const miTag* texture, const std::vector<miVector>* coords) {
    tqhost::SampleState s;
    miColor c;
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        miVector at = (*coords)[i++ % coords->size()];
        benchmark::DoNotOptimize(mi_lookup_color_texture(&c, s.get(), *texture, &at));
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}

// The scene's folder, made on first use and removed at exit.
struct Environments {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tq-texture-bench-" + std::to_string(getpid()));
    Environments() {
        std::filesystem::create_directories(dir);
        tqhost::Image image;
        image.width = 4096;
        image.height = 2048;
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        std::string textures, instances, last;
        for (int k = 0; k < 5; ++k) {
            // Values that vary as a photograph's do, differently in each file.
            std::mt19937 rng(k);
            std::uniform_real_distribution<float> unit(0, 1);
            for (float& v : image.pixels) v = unit(rng);
            const std::string n = std::to_string(k);
            tqhost::writeImage(image, (dir / ("sky" + n + ".exr")).string(), 8);
            textures += std::string(k ? ", " : "") + R"({"name": "t)" + n + R"(", "file": "sky)" + n + R"(.exr"})";
            instances += std::string(k ? ", " : "") + R"({"name": "env)" + n +
                         R"(", "shader": "tqEnvironmentPanoramic_v1", "params": {"mapping": 0, "texture": {"tag": "t)" +
                         n + R"("}}})";
            if (k) {
                instances += R"(, {"name": "sum)" + n + R"(", "shader": "tqAddColor_v2", "params": {"input1": {"connect": ")" +
                             last + R"("}, "input1UseAlpha": true, "input2": {"connect": "env)" + n +
                             R"("}, "input2UseAlpha": true}})";
                last = "sum" + n;
            } else {
                last = "env0";
            }
        }
        for (int mb : {256, 4096})
            std::ofstream(scene(mb)) << R"({"mode": "scene", "libraries": ["utilnodes"], "textures": [)" + textures +
                                            R"(], "instances": [)" + instances +
                                            R"(], "camera": {"resolution": [64, 32], "fov": 170}, "environment": ")" + last +
                                            R"(", "objects": [], "options": {"textureCacheMB": )" + std::to_string(mb) +
                                            R"(}, "output": "sum.exr"})";
    }
    ~Environments() { std::filesystem::remove_all(dir); }
    std::string scene(int mb) const { return (dir / ("five-" + std::to_string(mb) + ".json")).string(); }
};

void environments(benchmark::State& state) {
    static const Environments files;
    tqhost::Host& h = tqhost::host();
    const std::string scene = files.scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        h.reset();
        benchmark::DoNotOptimize(tqhost::renderFile(h, scene, 8));
    }
    h.reset();
}
BENCHMARK(environments)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void threads(benchmark::internal::Benchmark* b) { b->ThreadRange(1, 8)->UseRealTime(); }
BENCHMARK_CAPTURE(lookup, memory_scattered, &inMemory, &scattered)->Apply(threads);
BENCHMARK_CAPTURE(lookup, cache_scattered, &cached, &scattered)->Apply(threads);
BENCHMARK_CAPTURE(lookup, memory_coherent, &inMemory, &coherent)->Apply(threads);
BENCHMARK_CAPTURE(lookup, cache_coherent, &cached, &coherent)->Apply(threads);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
