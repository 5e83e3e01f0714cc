// Image files written through their formats' own libraries hold the values
// OpenImageIO's writers give the same pixels (as the host wrote them before):
// PNG in bands on many threads, edge values and unassociated alpha included,
// at any number of threads; EXR and TIFF of every channel layout and
// precision.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "fixture.h"
#include "image/image.h"

namespace {

namespace fs = std::filesystem;

// Each process gets its own temporary directory named after its process id, and it is removed
// after every test.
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
    // A missing or unreadable file yields an empty vector.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file opened to be read as it holds its values: no association of the
// alpha on reading.
std::unique_ptr<OIIO::ImageInput> openAsHeld(const std::string& file) {
    // The attribute keeps OpenImageIO from associating alpha on reading, so the values compared
    // are the stored ones. When opening fails, a test failure is recorded and null is returned.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    EXPECT_TRUE(in) << file << ": " << OIIO::geterror();
    return in;
}

// On success this sets `width` and `height` and returns every pixel as interleaved 8-bit RGBA;
// when opening fails it returns an empty vector and leaves both untouched.
std::vector<unsigned char> pixelsOf(const std::string& file, int& width, int& height) {
    auto in = openAsHeld(file);
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    width = spec.width;
    height = spec.height;
    EXPECT_EQ(4, spec.nchannels);
    EXPECT_EQ(OIIO::TypeDesc::UINT8, spec.format);
    EXPECT_EQ(3, spec.alpha_channel);
    // The width is widened to size_t before multiplying, so the product is computed in that type.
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
    // The linear congruential sequence makes the noise the same on every run. `random` scales the
    // top 24 bits of the seed into [0, 1) and then into [−0.1, 1.1).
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
        // With 18 colours and 10 alphas, the first 180 pixels hold edge values; the smaller images
        // hold only the first part of them.
        const size_t nc = sizeof colours / sizeof *colours, na = sizeof alphas / sizeof *alphas;
        for (size_t i = 0; i < image.pixels.size() / 4; ++i) {
            float* p = &image.pixels[i * 4];
            // Every edge value in every channel first, then noise and smooth
            // runs, as renders have.
            const bool edge = i < nc * na;
            // Channel c takes colours[(i + 5c) mod 18]: pixel 0 gets 0, 0.5/255 and 2. The alpha
            // changes every 18 pixels, so pixels 0–17 have alpha 1 and pixels 18–35 have alpha 0.
            // After the edge pixels, blocks of 97 alternate between a ramp and noise, and two
            // alpha blocks of 131 in every three are opaque.
            for (int c = 0; c < 3; ++c) p[c] = edge ? colours[(i + 5 * c) % nc] : (i / 97) % 2 ? random() : (i % 301) / 300.0f;
            p[3] = edge ? alphas[i / nc] : (i / 131) % 3 ? 1.0f : random();
        }
        const std::string reference = path("reference.png");
        {
            // The reference is OpenImageIO's own PNG writer turning the float pixels into 8 bits,
            // with channel 3 marked as alpha.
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
        // At 1, 3 and 8 threads the PNG must decode to the reference pixels, and it must also be
        // byte-identical across thread counts.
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
        // EXR and TIFF, compressed on many threads too: the same file
        // whatever the threads.
        for (const char* name : {"ours.exr", "ours.tif"}) {
            std::vector<char> one;
            for (int threads : {1, 3, 8}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(threads));
                tqhost::writeImage(image, path(name), threads, tqhost::Precision::Float);
                if (one.empty()) one = bytesOf(path(name));
                else EXPECT_EQ(one, bytesOf(path(name)));
            }
        }
    }
}

// Every value of a file as floats, with its layout, through OpenImageIO.
struct FileValues {
    int width = 0, height = 0;
    std::vector<std::string> names;
    // Each channel's stored type is recorded, while every value is read back as float.
    std::vector<OIIO::TypeDesc> types;  // per channel
    std::vector<float> values;
};

FileValues valuesOf(const std::string& file) {
    auto in = openAsHeld(file);
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    FileValues v;
    v.width = spec.width;
    v.height = spec.height;
    v.names = spec.channelnames;
    for (int c = 0; c < spec.nchannels; ++c) v.types.push_back(spec.channelformat(c));
    v.values.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, v.values.data()));
    return v;
}

// Bitwise, so that NaNs compare.
bool sameValues(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bytes lets NaNs equal themselves and also tells −0 from 0.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(ImageLibrary, ChannelFilesHoldWhatOpenImageIOWrites) {
    using P = tqhost::Precision;
    struct Case {
        std::string format;
        std::vector<tqhost::ImageChannel> channels;
        // When set, each channel may be stored at its own precision.
        bool perChannel;
    };
    const Case cases[] = {
        {"png", {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}, {"A", P::UInt8}}, false},
        {"PNG", {{"R", P::UInt16}, {"G", P::UInt16}, {"B", P::UInt16}, {"A", P::UInt16}}, false},
        {"png", {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}}, false},
        {"png", {{"A", P::UInt8}}, false},
        {"png", {{"Z", P::Float}}, false},
        {"png", {{"N.X", P::Float}, {"N.Y", P::Float}, {"N.Z", P::Float}}, false},
        {"png", {{"R", P::Half}, {"G", P::Half}, {"B", P::Half}, {"A", P::Half}}, false},
        {"tif", {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}, {"A", P::UInt8}}, false},
        {"tiff", {{"R", P::UInt16}, {"G", P::UInt16}, {"B", P::UInt16}}, false},
        {"tif", {{"S", P::UInt8}}, false},
        {"tif", {{"Z", P::Float}}, false},
        {"tif", {{"R", P::Half}, {"G", P::Half}, {"B", P::Half}, {"A", P::Half}}, false},
        {"tif", {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}, {"A", P::UInt8}, {"Z", P::Float}}, true},
        {"exr", {{"R", P::Half}, {"G", P::Half}, {"B", P::Half}, {"A", P::Half}}, false},
        {"exr", {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}}, false},
        {"exr", {{"tag", P::Float}}, false},
        {"exr",
         {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}, {"A", P::UInt8}, {"fb0.R", P::UInt16}, {"Z", P::Float},
          {"fb1.G", P::Half}},
         true},
        {"exr", {{"R", P::UInt8}, {"Z", P::Float}}, false},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float edges[] = {0, -0.0f, 1, 0.5f, 1 / 255.0f, 0.5f / 255, std::nextafter(0.5f / 255, 1.0f), 254.5f / 255,
                           0.5f / 65535, 1.0001f, -1, 2, 1e30f, nan, inf, -inf, 0.2f, 65504, 65520, 1e-8f, 0.1f, 0.999f};
    const int width = 23, height = 45;  // many strips of a TIFF, rows of odd length
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.channels.size()) + " channels, first " + c.channels[0].name);
        const int n = static_cast<int>(c.channels.size());
        std::vector<float> pixels(static_cast<size_t>(width) * height * n);
        uint32_t seed = 99;
        for (size_t i = 0; i < pixels.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const size_t ne = sizeof edges / sizeof *edges;
            // The first 88 values run through the 22 edge values four times, each pass shifted by
            // one: value 22 takes edges[1], so an edge value lands in a different channel on each
            // pass.
            pixels[i] = i < 4 * ne ? edges[(i + i / ne) % ne] : static_cast<float>(seed >> 8) / (1 << 24) * 1.2f - 0.1f;
        }
        // Every case must be a layout its format accepts before anything is written.
        ASSERT_EQ("", tqhost::imageFormatProblem(c.format, c.channels, c.perChannel));
        const std::string ours = path("ours." + c.format), reference = path("reference." + c.format);
        tqhost::writeChannels(ours, c.format, width, height, c.channels, pixels.data(), c.perChannel, 3);
        {
            // The image as the host gave it to OpenImageIO's writers.
            auto out = OIIO::ImageOutput::create(c.format);
            ASSERT_TRUE(out);
            // Per-channel formats apply only when the writer supports them, and then 8- and 16-bit
            // channels are stored as half. For example, the EXR case's fb0.R (UInt16) becomes half
            // in the reference.
            const bool perChannel = c.perChannel && out->supports("channelformats");
            auto typeOf = [&](P p) {
                if (perChannel && (p == P::UInt8 || p == P::UInt16)) p = P::Half;
                return p == P::UInt8 ? OIIO::TypeDesc::UINT8 : p == P::UInt16 ? OIIO::TypeDesc::UINT16
                       : p == P::Half ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT;
            };
            // The spec's default type is the greatest precision in the enum's order among the
            // channels.
            P widest = P::UInt8;
            for (const auto& ch : c.channels) widest = std::max(widest, ch.precision);
            OIIO::ImageSpec spec(width, height, n, typeOf(widest));
            spec.channelnames.clear();
            // Only a channel named exactly "A" is marked as alpha; otherwise the image has none.
            spec.alpha_channel = -1;
            for (int i = 0; i < n; ++i) {
                spec.channelnames.push_back(c.channels[i].name);
                if (perChannel) spec.channelformats.push_back(typeOf(c.channels[i].precision));
                if (c.channels[i].name == "A") spec.alpha_channel = i;
            }
            ASSERT_TRUE(out->open(reference, spec) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close())
                << out->geterror();
        }
        const FileValues expected = valuesOf(reference), got = valuesOf(ours);
        EXPECT_EQ(width, got.width);
        EXPECT_EQ(height, got.height);
        EXPECT_EQ(expected.types, got.types);
        // Channel names are compared only for EXR.
        if (c.format == "exr") {
            EXPECT_EQ(expected.names, got.names);
        }
        EXPECT_TRUE(sameValues(expected.values, got.values));
        // At most the first five differing values are reported, each with the input value it came
        // from.
        for (size_t i = 0, shown = 0; i < expected.values.size() && i < got.values.size() && shown < 5; ++i)
            if (std::memcmp(&expected.values[i], &got.values[i], 4))
                ADD_FAILURE() << "value " << i << " (" << pixels[i] << "): " << expected.values[i] << " != " << got.values[i], ++shown;
    }
}

// The main image in each format, EXR in half or float.
TEST_F(ImageLibrary, ImagesHoldWhatOpenImageIOWrites) {
    tqhost::Image image;
    image.width = 17;
    image.height = 70;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    // The values (i·7919 mod 1000)/800 − 0.1 run from −0.1 to about 1.15, so some of them fall
    // outside [0, 1].
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<float>((i * 7919) % 1000) / 800.0f - 0.1f;
    struct Case {
        std::string file;
        OIIO::TypeDesc type;
        tqhost::Precision exr;
    };
    // The TIFF files are expected at 8 bits whatever precision is passed; the precision argument
    // sets only the EXR type. The extension "b.EXR" is in upper case.
    const Case cases[] = {{"a.exr", OIIO::TypeDesc::HALF, tqhost::Precision::Half},
                          {"b.EXR", OIIO::TypeDesc::FLOAT, tqhost::Precision::Float},
                          {"c.tif", OIIO::TypeDesc::UINT8, tqhost::Precision::Float},
                          {"d.tiff", OIIO::TypeDesc::UINT8, tqhost::Precision::Half}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tqhost::writeImage(image, path(c.file), 4, c.exr);
        // The reference keeps the case's extension, so OpenImageIO picks the same format.
        const std::string reference = path("reference" + fs::path(c.file).extension().string());
        auto out = OIIO::ImageOutput::create(reference);
        OIIO::ImageSpec spec(image.width, image.height, 4, c.type);
        spec.channelnames = {"R", "G", "B", "A"};
        spec.alpha_channel = 3;
        ASSERT_TRUE(out->open(reference, spec) && out->write_image(OIIO::TypeDesc::FLOAT, image.pixels.data()) && out->close());
        const FileValues expected = valuesOf(reference), got = valuesOf(path(c.file));
        EXPECT_EQ(expected.types, got.types);
        EXPECT_EQ(expected.names, got.names);
        EXPECT_TRUE(sameValues(expected.values, got.values));
    }
}

// What each format holds is said before any pixel is written.
TEST_F(ImageLibrary, FormatsRefuseWhatTheyCannotHold) {
    using P = tqhost::Precision;
    const std::vector<tqhost::ImageChannel> five = {{"R", P::UInt8}, {"G", P::UInt8}, {"B", P::UInt8}, {"A", P::UInt8},
                                                    {"Z", P::Float}};
    struct Case {
        std::string format;
        size_t channels;
        std::string problem;
    };
    // Checking a format name reports a bare "jpg", while `writeImage` below reports the file's
    // extension ".jpg" with its dot.
    const Case cases[] = {
        {"png", 5, "the format 'png' cannot hold these channels: PNG holds 1 to 4 channels, not 5"},
        {"png", 4, ""},
        {"tif", 5, ""},
        {"exr", 5, ""},
        {"jpg", 3, "unknown output format 'jpg' (the formats are exr, png, tif and tiff)"},
        {"openexr", 3, "unknown output format 'openexr' (the formats are exr, png, tif and tiff)"},
        {"png", 0, "the format 'png' cannot hold these channels: there are none"},
    };
    for (const Case& c : cases) {
        const std::vector<tqhost::ImageChannel> channels(five.begin(), five.begin() + c.channels);
        EXPECT_EQ(c.problem, tqhost::imageFormatProblem(c.format, channels, true)) << c.format << " " << c.channels;
    }
    tqhost::Image image;
    image.width = image.height = 2;
    image.pixels.assign(16, 0.5f);
    try {
        tqhost::writeImage(image, path("x.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const tqhost::SceneError& e) {
        EXPECT_EQ("unknown output format '.jpg' (the formats are exr, png, tif and tiff)", std::string(e.what()));
    }
    // A refused format leaves no file behind.
    EXPECT_FALSE(fs::exists(path("x.jpg")));
}

TEST_F(ImageLibrary, APngThatCannotBeWrittenSaysWhy) {
    tqhost::Image image;
    image.width = image.height = 2;
    image.pixels.assign(16, 0.5f);
    // A directory at the target path makes the write fail, and the message carries the system's
    // error text.
    fs::create_directories(dir / "taken.png");
    try {
        tqhost::writeImage(image, path("taken.png"), 4);
        ADD_FAILURE() << "no error";
    } catch (const tqhost::SceneError& e) {
        EXPECT_EQ("cannot write '" + path("taken.png") + "': Is a directory", std::string(e.what()));
    }
}

}  // namespace
