// Image file textures through the image cache: the same lookups as an image
// in memory, header limits checked before any pixel is read, read failures
// said once, and lookups from many threads on a cold cache.
#include <OpenImageIO/imageio.h>

#include <boost/crc.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fixture.h"
#include "testFiles.h"
#include "sceneRender.h"
#include "render/render.h"
#include "scenefile/reader.h"
#include "image/texture.h"

namespace {

namespace fs = std::filesystem;

class Texture : public tqtest::HostTest {
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Writes width x height pixels of n channels in `format`, tiled when
    // tile > 0; the values are a pattern that differs in every texel and channel.
    std::string write(const std::string& name, int width, int height, int n, OIIO::TypeDesc format, int tile = 0,
                      int originX = 0, int originY = 0) {
        std::vector<float> px(static_cast<size_t>(width) * height * n);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 37 + i / 7) % 251) / 250.0f;
        OIIO::ImageSpec spec(width, height, n, format);
        spec.x = originX;
        spec.y = originY;
        if (tile) spec.tile_width = spec.tile_height = tile;
        std::string p = path(name);
        auto out = OIIO::ImageOutput::create(p);
        EXPECT_TRUE(out && out->open(p, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close())
            << p;
        return p;
    }

    // A PNG with the given header and a tiny, valid data stream that holds
    // far fewer pixels than the header claims.
    std::string pngClaiming(const std::string& name, uint32_t width, uint32_t height, int bitDepth, int colourType) {
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        auto be32 = [](std::string& s, uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
        };
        auto chunk = [&](const char* type, const std::string& data) {
            be32(bytes, static_cast<uint32_t>(data.size()));
            std::string body = std::string(type, 4) + data;
            boost::crc_32_type crc;
            crc.process_bytes(body.data(), body.size());
            bytes += body;
            be32(bytes, crc.checksum());
        };
        std::string ihdr;
        be32(ihdr, width);
        be32(ihdr, height);
        ihdr += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
        chunk("IHDR", ihdr);
        chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));  // zlib of one zero byte
        chunk("IEND", "");
        std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    std::string text(const std::string& name, const std::string& content) {
        std::ofstream(path(name)) << content;
        return path(name);
    }

    tqtest::TempDir dir{"texture"};
};

// Coordinates over and beyond the unit square: texel centres, edges, corners,
// points between texels and far outside.
std::vector<miVector> probes(int width, int height) {
    std::vector<miVector> at;
    for (int i = -2; i <= 2 * width + 2; ++i)
        for (int j = -2; j <= 2 * height + 2; ++j)
            at.push_back({static_cast<float>(i) / (2 * width), static_cast<float>(j) / (2 * height), 0});
    for (float u : {-1e30f, -1.0f, 0.0f, 1e-7f, 0.3337f, 0.9999999f, 1.0f, 2.5f, 1e30f})
        for (float v : {-1e30f, 0.0f, 0.61f, 1.0f, 1e30f}) at.push_back({u, v, 0});
    return at;
}

TEST_F(Texture, FileLookupsAreThoseOfTheImageInMemory) {
    struct Row {
        const char* name;
        int width, height, channels;
        OIIO::TypeDesc format;
        int tile, originX, originY;
    };
    const Row rows[] = {
        {"rgba.exr", 5, 3, 4, OIIO::TypeDesc::FLOAT, 0, 0, 0},
        {"rgba8.png", 7, 4, 4, OIIO::TypeDesc::UINT8, 0, 0, 0},  // unassociated alpha
        {"rgb16.png", 3, 6, 3, OIIO::TypeDesc::UINT16, 0, 0, 0},
        {"grey.png", 4, 4, 1, OIIO::TypeDesc::UINT8, 0, 0, 0},
        {"greyalpha.png", 2, 5, 2, OIIO::TypeDesc::UINT8, 0, 0, 0},
        {"onetexel.png", 1, 1, 3, OIIO::TypeDesc::UINT8, 0, 0, 0},
        {"tiled.tif", 37, 21, 4, OIIO::TypeDesc::HALF, 16, 0, 0},  // lookups across tile borders
        {"window.exr", 6, 4, 4, OIIO::TypeDesc::HALF, 0, 10, -3},  // data window off the origin
        {"many.tif", 3, 2, 6, OIIO::TypeDesc::UINT8, 0, 0, 0},     // channels past alpha unused
    };
    tqhost::SampleState s;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = write(r.name, r.width, r.height, r.channels, r.format, r.tile, r.originX, r.originY);
        tqhost::Image image = tqhost::readImage(file);
        ASSERT_EQ(r.width, image.width);
        miTag memory = tqhost::addImageTexture(host(), image);
        miTag cached = tqhost::loadImageTexture(host(), file, r.name);
        for (miVector at : probes(r.width, r.height)) {
            miColor want{}, got{};
            miVector a = at, b = at;
            ASSERT_EQ(miTRUE, mi_lookup_color_texture(&want, s.get(), memory, &a));
            ASSERT_EQ(miTRUE, mi_lookup_color_texture(&got, s.get(), cached, &b));
            ASSERT_TRUE(tqtest::sameColor(want, got)) << at.x << "," << at.y;
        }
    }
    // Grey fills r, g and b; without alpha the texture is opaque; grey and
    // alpha keep the alpha (PNG stores it unassociated; it is read associated).
    tqhost::Image grey = tqhost::readImage(path("grey.png")), greyAlpha = tqhost::readImage(path("greyalpha.png"));
    const float* g = grey.at(0, 0);
    EXPECT_TRUE(tqtest::sameColor({g[0], g[0], g[0], 1}, {g[0], g[1], g[2], g[3]}));
    const float* ga = greyAlpha.at(1, 2);
    EXPECT_EQ(ga[0], ga[1]);
    EXPECT_EQ(ga[0], ga[2]);
    EXPECT_NE(1.0f, ga[3]);
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

TEST_F(Texture, HeadersClaimingTooMuchFailBeforeAnyPixelIsRead) {
    struct Row {
        const char* what;
        std::string file;
        const char* message;
    };
    const Row rows[] = {
        {"30000 square", pngClaiming("a.png", 30000, 30000, 8, 6),
         "claims 30000 x 30000 texels: more than the limit of 268435456 texels (65536 per side)"},
        {"100000 square", pngClaiming("b.png", 100000, 100000, 8, 6), "claims 100000 x 100000 texels"},
        {"one side too long", pngClaiming("c.png", 65537, 1, 8, 0), "claims 65537 x 1 texels"},
        {"too many texels", pngClaiming("d.png", 16385, 16384, 8, 0), "claims 16385 x 16384 texels"},
        {"untiled and too big to read whole", pngClaiming("e.png", 16384, 16384, 16, 6),
         "is untiled with 2147483648 bytes of pixels: more than the limit of 1073741824 read at once"},
        {"too many channels", write("f.tif", 1, 1, 65, OIIO::TypeDesc::UINT8), "claims 65 channels: the limit is 64"},
        {"missing", path("missing.png"), "cannot read"},
        {"not an image", text("g.png", "no pixels here"), "cannot read"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            tqhost::loadImageTexture(host(), r.file, "big");
            ADD_FAILURE() << "loaded";
        } catch (const tqhost::SceneError& e) {
            std::string m = e.what();
            EXPECT_NE(std::string::npos, m.find("texture 'big': image '" + r.file + "'")) << m;
            EXPECT_EQ(std::string::npos, m.find("bad_alloc")) << m;
            EXPECT_NE(std::string::npos, m.find(r.message)) << m;
        }
    }
    // Through a scene file the message also names the scene and the field.
    std::string scene = path("scene.json");
    std::ofstream(scene) << R"({"mode": "scene", "libraries": ["utilnodes"],
        "textures": [{"name": "sky", "file": "a.png"}],
        "instances": [{"name": "n", "shader": "tqStateNormal_v1"}],
        "camera": {"resolution": [4, 4]}, "objects": [], "output": "x.png"})";
    try {
        tqhost::loadScene(host(), scene);
        ADD_FAILURE() << "loaded";
    } catch (const tqhost::SceneError& e) {
        std::string m = e.what();
        EXPECT_NE(std::string::npos, m.find("textures[0].file")) << m;
        EXPECT_NE(std::string::npos, m.find("texture 'sky': image '" + path("a.png") + "' claims 30000 x 30000")) << m;
    }
}

// A header within the limits over too few pixels loads (nothing is read
// then); its lookups fail, said once in the log with the texture and the file.
TEST_F(Texture, PixelsThatCannotBeReadAreSaidOnce) {
    std::string file = pngClaiming("short.png", 64, 64, 8, 2);
    miTag tex = tqhost::loadImageTexture(host(), file, "short");
    tqhost::SampleState s;
    for (int k = 0; k < 3; ++k) {
        miColor c{7, 7, 7, 7};
        miVector at{0.5f, 0.5f, 0};
        EXPECT_EQ(miFALSE, mi_lookup_color_texture(&c, s.get(), tex, &at));
        EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, c));
    }
    std::vector<std::string> said = host().log().texts(tqhost::Level::Host);
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(0u, said[0].find("texture 'short': cannot read '" + file + "': ")) << said[0];
    host().log().clear();
}

// tqrender writes what it rendered but says the render went wrong and exits 1:
// an environment whose texture cannot be read is not the scene's image.
TEST_F(Texture, TqrenderFailsARenderWithAnUnreadableTexture) {
    pngClaiming("short.png", 64, 64, 8, 2);
    std::string scene = path("short.json");
    std::ofstream(scene) << R"({"mode": "scene", "libraries": ["utilnodes"],
        "textures": [{"name": "short", "file": "short.png"}],
        "instances": [{"name": "sky", "shader": "tqEnvironmentPanoramic_v1",
                       "params": {"mapping": 0, "texture": {"tag": "short"}}}],
        "camera": {"resolution": [8, 4]}, "environment": "sky", "objects": [], "output": "short.exr"})";
    tqtest::Outcome r = tqtest::tqrender(scene + " -o " + path("out") + " -t 3");
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("texture 'short': cannot read '")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("tqrender: the render reported 1 error (above); the image may be wrong"))
        << r.output;
    EXPECT_TRUE(fs::exists(path("out/short.exr")));
}

// A file replaced between two loads is read anew.
TEST_F(Texture, ALoadSeesTheFileAsItIsNow) {
    tqhost::SampleState s;
    miVector at{0.5f, 0.5f, 0};
    miColor first{}, second{};
    std::string file = write("t.png", 2, 2, 3, OIIO::TypeDesc::UINT8);
    miTag a = tqhost::loadImageTexture(host(), file);
    ASSERT_EQ(miTRUE, mi_lookup_color_texture(&first, s.get(), a, &at));
    tqhost::Image flat;
    flat.width = flat.height = 3;
    flat.pixels.assign(36, 0.0f);
    tqhost::writeImage(flat, file);
    miTag b = tqhost::loadImageTexture(host(), file);
    EXPECT_EQ(3, static_cast<const tqhost::TextureRecord*>(host().db().peek(b))->width);
    ASSERT_EQ(miTRUE, mi_lookup_color_texture(&second, s.get(), b, &at));
    EXPECT_TRUE(tqtest::sameColor({0, 0, 0, 0}, second));
    EXPECT_FALSE(tqtest::sameColor(first, second));
}

// Threads that all start on a cold cache get the lookups of the image in
// memory; then a scene with the texture as its environment renders the same
// pixels at 8 threads (cold) and 1 (warm).
TEST_F(Texture, ConcurrencyOfLookupsOnAColdCache) {
    std::string file = write("sky.png", 96, 48, 4, OIIO::TypeDesc::UINT8);
    tqhost::Image image = tqhost::readImage(file);
    miTag memory = tqhost::addImageTexture(host(), image);
    miTag cached = tqhost::loadImageTexture(host(), file, "sky");
    const std::vector<miVector> at = probes(96, 48);
    std::vector<miColor> want(at.size());
    tqhost::SampleState s;
    for (size_t i = 0; i < at.size(); ++i) {
        miVector c = at[i];
        mi_lookup_color_texture(&want[i], s.get(), memory, &c);
    }
    const int threads = 8;
    std::vector<int> wrong(threads, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            tqhost::SampleState own;
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            for (size_t k = 0; k < at.size(); ++k) {
                size_t i = (k + t * at.size() / threads) % at.size();
                miVector c = at[i];
                miColor got{};
                if (!mi_lookup_color_texture(&got, own.get(), cached, &c) || !tqtest::sameColor(want[i], got))
                    ++wrong[t];
            }
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;

    write("env.png", 200, 100, 3, OIIO::TypeDesc::UINT8);
    std::string scene = path("env.json");
    std::ofstream(scene) << R"({"mode": "scene", "libraries": ["utilnodes"],
        "textures": [{"name": "sky", "file": "env.png"}],
        "instances": [{"name": "sky", "shader": "tqEnvironmentPanoramic_v1", "params": {"mapping": 0, "texture": {"tag": "sky"}}}],
        "camera": {"resolution": [64, 48], "fov": 100}, "environment": "sky", "objects": [], "output": "x.png"})";
    std::vector<tqhost::Image> images = tqtest::renderAtThreadCounts(scene, {8, 1});
    const tqhost::Image &many = images[0], &one = images[1];
    ASSERT_EQ(one.pixels.size(), many.pixels.size());
    EXPECT_EQ(0, std::memcmp(one.pixels.data(), many.pixels.data(), one.pixels.size() * sizeof(float)));
    float alpha = 0;
    for (size_t i = 3; i < one.pixels.size(); i += 4) alpha += one.pixels[i];
    EXPECT_EQ(64.0f * 48, alpha);  // every pixel from the texture
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

// The cache's size: a scene option, back to the default for a scene without it.
TEST_F(Texture, CacheSizeIsASceneOption) {
    struct Row {
        const char* options;
        float mb;
        const char* error;
    };
    const Row rows[] = {
        {R"("options": {"textureCacheMB": 64},)", 64, nullptr},
        {"", tqhost::kDefaultTextureCacheMB, nullptr},
        {R"("options": {"textureCacheMB": 0.5},)", 0, "options.textureCacheMB: expected megabytes from 1 to 65536"},
        {R"("options": {"textureCacheMB": "big"},)", 0, "options.textureCacheMB: expected megabytes from 1 to 65536"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options);
        std::string scene = path("opt.json");
        std::ofstream(scene) << std::string(R"({"mode": "scene", "libraries": ["utilnodes"],
            "instances": [{"name": "n", "shader": "tqStateNormal_v1"}], )") +
                                    r.options + R"("camera": {"resolution": [4, 4]}, "objects": [], "output": "x.png"})";
        try {
            tqhost::loadScene(host(), scene);
            EXPECT_EQ(nullptr, r.error);
            EXPECT_EQ(r.mb, tqtest::world().textureCacheMB);
        } catch (const tqhost::SceneError& e) {
            ASSERT_NE(nullptr, r.error) << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(r.error)) << e.what();
        }
        host().reset();
    }
}

}  // namespace
