// Texture lookups at 1 to 8 threads: an image file through the image cache
// against the same image held in the texture record (the way every texture
// was looked up before the cache), on scattered and on coherent coordinates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/host.h"
#include "image/texture.h"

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
