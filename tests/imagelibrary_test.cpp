// The image library's PNG files: written in bands on many threads, they hold
// the 8-bit values that OpenImageIO's own PNG writer gives the same pixels,
// edge values and unassociated alpha included, at any number of threads.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "fixture.h"
#include "image/image.h"

namespace {

namespace fs = std::filesystem;

class ImageLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tq-imagelibrary-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// The bytes of a file, and its pixels as 8-bit RGBA through OpenImageIO.
std::vector<char> bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> pixelsOf(const std::string& file, int& width, int& height) {
    // As the file holds them: no association of the alpha on reading.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    EXPECT_TRUE(in) << file << ": " << OIIO::geterror();
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    width = spec.width;
    height = spec.height;
    EXPECT_EQ(4, spec.nchannels);
    EXPECT_EQ(OIIO::TypeDesc::UINT8, spec.format);
    EXPECT_EQ(3, spec.alpha_channel);
    std::vector<unsigned char> pixels(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, pixels.data()));
    return pixels;
}

// Written by several threads at once: a concurrency test.
using ImageLibraryConcurrency = ImageLibrary;

TEST_F(ImageLibraryConcurrency, PngFilesOnManyThreadsHoldWhatOpenImageIOWrites) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Values at the steps of the 8-bit scale and past its ends.
    const float colours[] = {0,          -0.0f,  1,     0.5f,     1 / 255.0f, 0.5f / 255, std::nextafter(0.5f / 255, 1.0f),
                             254.5f / 255, 1.0001f, -1,   2,        1e30f,      nan,        inf,
                             -inf,       0.2f,   0.73f, 0.999f};
    // Alphas that divide the colours, leave them, or cap them at 255.
    const float alphas[] = {1, 0, 1 / 255.0f, 0.5f, 0.25f, 2, nan, 0.999f, 0.1f, 0.75f};
    struct Size {
        int width, height;
    };
    // One pixel, one column, and an image of many compressed bands.
    const Size sizes[] = {{1, 1}, {1, 40}, {37, 3}, {300, 1200}};
    uint32_t seed = 12345;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 1.2f - 0.1f;
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        tqhost::Image image;
        image.width = size.width;
        image.height = size.height;
        image.pixels.resize(static_cast<size_t>(size.width) * size.height * 4);
        const size_t nc = sizeof colours / sizeof *colours, na = sizeof alphas / sizeof *alphas;
        for (size_t i = 0; i < image.pixels.size() / 4; ++i) {
            float* p = &image.pixels[i * 4];
            // Every edge value in every channel first, then noise and smooth
            // runs, as renders have.
            const bool edge = i < nc * na;
            for (int c = 0; c < 3; ++c) p[c] = edge ? colours[(i + 5 * c) % nc] : (i / 97) % 2 ? random() : (i % 301) / 300.0f;
            p[3] = edge ? alphas[i / nc] : (i / 131) % 3 ? 1.0f : random();
        }
        const std::string reference = path("reference.png");
        {
            auto out = OIIO::ImageOutput::create(reference);
            OIIO::ImageSpec spec(size.width, size.height, 4, OIIO::TypeDesc::UINT8);
            spec.channelnames = {"R", "G", "B", "A"};
            spec.alpha_channel = 3;
            ASSERT_TRUE(out && out->open(reference, spec) && out->write_image(OIIO::TypeDesc::FLOAT, image.pixels.data()) &&
                        out->close());
        }
        int w = 0, h = 0;
        const std::vector<unsigned char> expected = pixelsOf(reference, w, h);
        std::vector<char> first;
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const std::string file = path("ours.png");
            tqhost::writeImage(image, file, threads);
            int ow = 0, oh = 0;
            EXPECT_EQ(expected, pixelsOf(file, ow, oh));
            EXPECT_EQ(size.width, ow);
            EXPECT_EQ(size.height, oh);
            // The same file whatever the threads.
            if (first.empty()) first = bytesOf(file);
            else EXPECT_EQ(first, bytesOf(file));
        }
    }
}

TEST_F(ImageLibrary, APngThatCannotBeWrittenSaysWhy) {
    tqhost::Image image;
    image.width = image.height = 2;
    image.pixels.assign(16, 0.5f);
    fs::create_directories(dir / "taken.png");
    try {
        tqhost::writeImage(image, path("taken.png"), 4);
        ADD_FAILURE() << "no error";
    } catch (const tqhost::SceneError& e) {
        EXPECT_EQ("cannot write '" + path("taken.png") + "': Is a directory", std::string(e.what()));
    }
}

}  // namespace
