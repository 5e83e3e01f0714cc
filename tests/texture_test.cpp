// Image file textures: the same lookups as an image in memory, PNGs read
// with libpng giving the values the image library gives, header limits
// checked before any pixel is read, read failures said once, the memory
// bound, and lookups from many threads on a cold cache.
#include <OpenImageIO/imageio.h>
#include <png.h>

#include <boost/crc.hpp>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
    // `compression` (OpenEXR) or `rowsPerStrip` (TIFF) when given.
    std::string write(const std::string& name, int width, int height, int n, OIIO::TypeDesc format, int tile = 0,
                      int originX = 0, int originY = 0, const char* compression = nullptr, int rowsPerStrip = 0) {
        std::vector<float> px(static_cast<size_t>(width) * height * n);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 37 + i / 7) % 251) / 250.0f;
        OIIO::ImageSpec spec(width, height, n, format);
        spec.x = originX;
        spec.y = originY;
        if (tile) spec.tile_width = spec.tile_height = tile;
        if (compression) spec.attribute("compression", compression);
        if (rowsPerStrip) spec.attribute("tiff:RowsPerStrip", rowsPerStrip);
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

    // A scene-mode scene `name` whose environment looks up texture `texture`
    // of `file` (relative to the scene); it writes short.exr.
    std::string environmentScene(const std::string& name, const std::string& texture, const std::string& file) {
        std::ofstream(path(name)) << R"({"mode": "scene", "libraries": ["utilnodes"],
            "textures": [{"name": ")" + texture + R"(", "file": ")" + file + R"("}],
            "instances": [{"name": "sky", "shader": "tqEnvironmentPanoramic_v1",
                           "params": {"mapping": 0, "texture": {"tag": ")" + texture + R"("}}}],
            "camera": {"resolution": [8, 4]}, "environment": "sky", "objects": [], "output": "short.exr"})";
        return path(name);
    }

    // A scene-mode scene `name` whose environment is the sum of one
    // panoramic environment per texture file (named t0, t1, ...), with
    // `options`; it writes sum.exr.
    std::string sumScene(const std::string& name, const std::vector<std::string>& files, const std::string& options,
                         const std::string& resolution = "[32, 16]") {
        std::string textures, instances, last;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string t = "t" + std::to_string(i), env = "env" + std::to_string(i);
            textures += std::string(i ? ", " : "") + R"({"name": ")" + t + R"(", "file": ")" + files[i] + R"("})";
            instances += std::string(i ? ", " : "") + R"({"name": ")" + env +
                         R"(", "shader": "tqEnvironmentPanoramic_v1", "params": {"mapping": 0, "texture": {"tag": ")" +
                         t + R"("}}})";
            if (i) {
                const std::string sum = "sum" + std::to_string(i);
                instances += R"(, {"name": ")" + sum + R"(", "shader": "tqAddColor_v2", "params": {"input1": {"connect": ")" +
                             last + R"("}, "input1UseAlpha": true, "input2": {"connect": ")" + env +
                             R"("}, "input2UseAlpha": true}})";
                last = sum;
            } else {
                last = env;
            }
        }
        std::ofstream(path(name)) << R"({"mode": "scene", "libraries": ["utilnodes"], "textures": [)" + textures +
                                         R"(], "instances": [)" + instances + R"(], "camera": {"resolution": )" +
                                         resolution + R"(, "fov": 120}, "environment": ")" + last +
                                         R"(", "objects": [], "options": )" + options + R"(, "output": "sum.exr"})";
        return path(name);
    }

    // An image of one colour, `channels` of (0.25, 0.5, 0.75, 1) in `format`.
    std::string constant(const std::string& name, int width, int height, int channels, OIIO::TypeDesc format,
                         int tile = 0, int rowsPerStrip = 0) {
        const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        std::vector<float> px(static_cast<size_t>(width) * height * channels);
        for (size_t i = 0; i < px.size(); ++i) px[i] = colour[i % channels];
        OIIO::ImageSpec spec(width, height, channels, format);
        if (tile) spec.tile_width = spec.tile_height = tile;
        if (rowsPerStrip) spec.attribute("tiff:RowsPerStrip", rowsPerStrip);
        auto out = OIIO::ImageOutput::create(path(name));
        EXPECT_TRUE(out && out->open(path(name), spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                    out->close());
        return path(name);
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
        const char* compression;
        int rowsPerStrip;
    };
    const Row rows[] = {
        {"rgba.exr", 5, 3, 4, OIIO::TypeDesc::FLOAT, 0, 0, 0, nullptr, 0},
        {"rgba8.png", 7, 4, 4, OIIO::TypeDesc::UINT8, 0, 0, 0, nullptr, 0},  // unassociated alpha
        {"rgb16.png", 3, 6, 3, OIIO::TypeDesc::UINT16, 0, 0, 0, nullptr, 0},
        {"grey.png", 4, 4, 1, OIIO::TypeDesc::UINT8, 0, 0, 0, nullptr, 0},
        {"greyalpha.png", 2, 5, 2, OIIO::TypeDesc::UINT8, 0, 0, 0, nullptr, 0},
        {"onetexel.png", 1, 1, 3, OIIO::TypeDesc::UINT8, 0, 0, 0, nullptr, 0},
        {"tiled.tif", 37, 21, 4, OIIO::TypeDesc::HALF, 16, 0, 0, nullptr, 0},  // lookups across tile borders
        {"window.exr", 6, 4, 4, OIIO::TypeDesc::HALF, 0, 10, -3, nullptr, 0},  // data window off the origin
        {"many.tif", 3, 2, 6, OIIO::TypeDesc::UINT8, 0, 0, 0, nullptr, 0},     // channels past alpha unused
        // Untiled files read in bands of rows, across band borders, the last
        // band short: blocks of 16, 32 and 256 rows compressed together, a
        // data window off the origin, strips of 8 rows.
        {"bands.exr", 19, 150, 4, OIIO::TypeDesc::HALF, 0, 0, 0, "zip", 0},
        {"piz.exr", 7, 200, 3, OIIO::TypeDesc::FLOAT, 0, 0, 0, "piz", 0},
        {"dwab.exr", 5, 300, 4, OIIO::TypeDesc::HALF, 0, 0, 0, "dwab", 0},
        {"bandwindow.exr", 9, 140, 4, OIIO::TypeDesc::HALF, 0, 5, -70, "zip", 0},
        {"strips.tif", 23, 200, 3, OIIO::TypeDesc::UINT16, 0, 0, 0, nullptr, 8},
    };
    tqhost::SampleState s;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = write(r.name, r.width, r.height, r.channels, r.format, r.tile, r.originX, r.originY,
                                 r.compression, r.rowsPerStrip);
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

// Every format the host reads is read by the reader of the format its
// first bytes show, whatever the file's name says: under its own name, a
// name of another format and no extension alike, it looks up what the image
// library reads of it.
TEST_F(Texture, EveryFormatIsReadByWhatItsFirstBytesShow) {
    // Formats the image library cannot write: a DDS of 32-bit BGRA texels
    // and a PSD of three raw 8-bit planes, each 64 x 34, made here.
    std::string dds("DDS ", 4), psd("8BPS\0\1", 6);
    auto little = [](std::string& s, uint32_t v) {
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
    };
    auto big = [](std::string& s, uint32_t v, int bytes) {
        for (int k = bytes - 1; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k)));
    };
    for (uint32_t v : {124u, 0x100fu, 34u, 64u, 256u, 0u, 0u}) little(dds, v);
    dds += std::string(44, '\0');
    for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xff0000u, 0xff00u, 0xffu, 0xff000000u, 0x1000u, 0u, 0u, 0u, 0u})
        little(dds, v);
    psd += std::string(6, '\0');
    big(psd, 3, 2);
    big(psd, 34, 4);
    big(psd, 64, 4);
    big(psd, 8, 2);
    big(psd, 3, 2);
    psd += std::string(14, '\0');  // no colour data, resources or layers; raw planes
    for (int i = 0; i < 64 * 34 * 4; ++i) dds.push_back(static_cast<char>(i * 7 + i / 64));
    for (int i = 0; i < 64 * 34 * 3; ++i) psd.push_back(static_cast<char>(i * 13 + i / 64));
    const std::map<std::string, std::string> made = {{"a.dds", dds}, {"a.psd", psd}};
    struct Row {
        const char* name;
        int channels;  // 0: made above, or the file of that name in tests/data
        OIIO::TypeDesc format;
    };
    const Row rows[] = {
        {"a.exr", 4, OIIO::TypeDesc::HALF},  {"a.tif", 3, OIIO::TypeDesc::UINT16}, {"a.png", 4, OIIO::TypeDesc::UINT8},
        {"a.jpg", 3, OIIO::TypeDesc::UINT8}, {"a.hdr", 3, OIIO::TypeDesc::FLOAT},   {"a.tga", 4, OIIO::TypeDesc::UINT8},
        {"a.bmp", 4, OIIO::TypeDesc::UINT8}, {"a.gif", 4, OIIO::TypeDesc::UINT8},   {"a.ppm", 3, OIIO::TypeDesc::UINT8},
        {"a.sgi", 4, OIIO::TypeDesc::UINT8}, {"a.dpx", 4, OIIO::TypeDesc::UINT16},  {"a.iff", 4, OIIO::TypeDesc::UINT8},
        {"a.webp", 4, OIIO::TypeDesc::UINT8}, {"a.jp2", 4, OIIO::TypeDesc::UINT8},
        {"a.fits", 3, OIIO::TypeDesc::FLOAT}, {"a.ico", 4, OIIO::TypeDesc::UINT8}, {"a.rla", 4, OIIO::TypeDesc::UINT8},
        {"a.zfile", 1, OIIO::TypeDesc::FLOAT},
        {"a.dds", 0, {}}, {"a.psd", 0, {}},
        // Made once: the image library's HEIF writer reads past the pixels it
        // is given, and its encoder leaks.
        {"texture.heif", 0, {}},
    };
    tqhost::SampleState s;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = path(r.name);
        if (r.channels) write(r.name, 64, 34, r.channels, r.format);
        else if (made.count(r.name)) std::ofstream(file, std::ios::binary) << made.at(r.name);
        else fs::copy_file(tqtest::sourceDir() + "/tests/data/" + r.name, file);
        tqhost::Image image = tqhost::readImage(file);
        ASSERT_EQ(64, image.width);
        miTag memory = tqhost::addImageTexture(host(), image);
        const std::string bytes = tqtest::readFile(file);
        for (const std::string& name : {std::string(r.name), std::string(r.name) + ".png",
                                        std::string(r.name) + ".exr", std::string(r.name) + "-"}) {
            SCOPED_TRACE(name);
            if (name != r.name) std::ofstream(path(name), std::ios::binary) << bytes;
            miTag read = tqhost::loadImageTexture(host(), path(name), "t");
            for (miVector at : probes(64, 34)) {
                miColor want{}, got{};
                miVector a = at, b = at;
                ASSERT_EQ(miTRUE, mi_lookup_color_texture(&want, s.get(), memory, &a));
                ASSERT_EQ(miTRUE, mi_lookup_color_texture(&got, s.get(), read, &b));
                ASSERT_TRUE(tqtest::sameColor(want, got)) << at.x << "," << at.y;
            }
        }
    }
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

// The format a file's first bytes show: signatures, the header fields of
// formats without one, and files that end within a signature.
TEST(TextureFormat, IsTheOneTheFirstBytesShow) {
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int c : b) s.push_back(static_cast<char>(c));
        return s;
    };
    // Targa's header: colour-map type, image type, pixel depth and
    // descriptor are checked; 64 x 48 pixels.
    auto targa = [&](int mapType, int type, int depth, int descriptor) {
        return bytes({0, mapType, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 48, 0, depth, descriptor});
    };
    auto bmp = [&](int headerSize) { return "BM" + std::string(12, '\0') + bytes({headerSize, 0, 0, 0}); };
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    struct Row {
        std::string head;
        const char* format;  // null: none
    };
    const Row rows[] = {
        {png + "rest", "PNG"},
        {png.substr(0, 5), "PNG"},  // ends within the signature
        {png.substr(0, 1), "PNG"},
        {"\x89PNG\r\n\x1a\r", nullptr},
        {std::string(32, '\0'), nullptr},
        {std::string("\x76\x2f\x31\x01", 4) + "...", "OpenEXR"},
        {std::string("II*\0", 4) + "....", "TIFF"},
        {std::string("MM\0*", 4) + "....", "TIFF"},
        {std::string("II+\0", 4) + "....", "TIFF"},  // BigTIFF
        {std::string("II*\1", 4), nullptr},
        {"I", "TIFF"},
        {"\xff\xd8\xff\xe0", "JPEG"},
        {std::string("\xff\xd8\0", 3), nullptr},
        {"#?RADIANCE\n", "Radiance HDR"},
        {"#?RGBE\n", "Radiance HDR"},
        {targa(0, 2, 32, 8), "Targa"},
        {targa(1, 1, 8, 0), "Targa"},
        {targa(0, 0, 32, 8), nullptr},   // no image
        {targa(0, 1, 8, 0), nullptr},    // colour-mapped without a map
        {targa(0, 2, 31, 8), nullptr},   // no such depth
        {targa(0, 2, 32, 0xc0), nullptr},
        {targa(0, 2, 32, 8).substr(0, 17), nullptr},
        {bmp(40), "BMP"},
        {bmp(124), "BMP"},
        {bmp(41), nullptr},
        {"BM", "BMP"},
        {"GIF89a", "GIF"},
        {"GIF87a", "GIF"},
        {"GIF90a", nullptr},
        {"P6\n64 48\n255\n", "PNM"},
        {"Pf 64 48", "PNM"},
        {"P7\n", nullptr},
        {"P6x", nullptr},
        {std::string("\x01\xda\0\x01", 4), "SGI"},
        {"SDPX", "DPX"},
        {"XPDS", "DPX"},
        {std::string("FOR4\0\0\1\xc8" "CIMG", 12), "IFF"},
        {std::string("FOR4\0\0\1\xc8" "ILBM", 12), nullptr},
        {std::string("RIFF\x12\x01\0\0WEBPVP8X", 16), "WebP"},
        {std::string("RIFF\x12\x01\0\0WAVEfmt ", 16), nullptr},
        {bytes({0, 0, 0, 12}) + "jP  \r\n\x87\n", "JPEG 2000"},
        {"\xff\x4f\xff\x51", "JPEG 2000"},
        {bytes({0, 0, 0, 28}) + "ftypheic", "HEIF"},
        {bytes({0, 0, 0, 28}) + "ftypavif", "HEIF"},
        {bytes({0, 0, 0, 28}) + "ftypcrx ", nullptr},  // a camera's raw file
        {bytes({0, 0, 0, 28}) + "ftyp", "HEIF"},
        {std::string("8BPS\0\1", 6), "PSD"},
        {std::string("8BPS\0\2", 6), "PSD"},  // a large document
        {std::string("8BPS\0\3", 6), nullptr},
        {"DDS |", "DDS"},
        {"DDS_", nullptr},
        {"\x80\x2a\x5f\xd7", "Cineon"},
        {"\xd7\x5f\x2a\x80", "Cineon"},  // written little-endian
        {"SIMPLE  =                    T", "FITS"},
        {"SIMPLE =", nullptr},
        {bytes({0, 0, 1, 0, 1, 0, 64, 34}), "ICO"},
        {bytes({0, 0, 1, 0, 0, 0}), nullptr},  // no image
        {bytes({0, 0, 2, 0, 1, 0}), nullptr},  // a cursor
        {std::string(26, '\0') + "\xff\xfe", "RLA"},
        {std::string(26, '\0') + "\xff\xff", nullptr},
        {"\x53\x80\xf6\x34", "Softimage PIC"},
        {"\xab\x67\x08\x2f", "zfile"},
        {"\x2f\x08\x67\xab", "zfile"},
        {"no pixels here", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.head));
        const tqhost::TextureFormat* format = tqhost::textureFormatOf(r.head);
        if (!r.format) {
            EXPECT_EQ(nullptr, format) << format->name;
        } else {
            ASSERT_NE(nullptr, format);
            EXPECT_STREQ(r.format, format->name);
        }
    }
}

// A PNG of every layout libpng writes, as asked: `bitDepth` bits of colour
// type `colourType`, a palette where it has one, a transparency key (tRNS)
// with `key`, interlaced, a gAMA chunk of `gamma` (0: none), an sRGB chunk.
struct PngKind {
    const char* name;
    int colourType, bitDepth;
    bool key, interlaced;
    double gamma;
    bool srgb;
};

// The steps that may longjmp, in a frame of their own.
bool writePngSteps(png_structp png, png_infop info, FILE* file, const PngKind& k, int width, int height,
                   const unsigned char* rows, size_t rowBytes, png_color* palette, png_byte* alphas,
                   png_color_16* keyColour) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, k.bitDepth, k.colourType,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (k.colourType == 3) png_set_PLTE(png, info, palette, 1 << k.bitDepth);
    if (k.key && k.colourType == 3) png_set_tRNS(png, info, alphas, 1 << k.bitDepth, nullptr);
    if (k.key && k.colourType != 3) png_set_tRNS(png, info, nullptr, 0, keyColour);
    if (k.gamma > 0) png_set_gAMA(png, info, k.gamma);
    if (k.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const int passes = k.interlaced ? png_set_interlace_handling(png) : 1;
    for (int p = 0; p < passes; ++p)
        for (int y = 0; y < height; ++y) png_write_row(png, rows + y * rowBytes);
    png_write_end(png, info);
    return true;
}

bool writePngKind(const std::string& path, const PngKind& k, int width, int height) {
    const int channels = k.colourType == 6 ? 4 : k.colourType == 2 ? 3 : k.colourType == 4 ? 2 : 1;
    const size_t rowBytes = (static_cast<size_t>(width) * channels * k.bitDepth + 7) / 8;
    std::vector<unsigned char> rows(rowBytes * height);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 73 + i / 11 + 5);
    png_color palette[256];
    png_byte alphas[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)};
        alphas[i] = static_cast<png_byte>(i * 37);
    }
    png_color_16 keyColour{};  // the first pixel's, so that some pixels are transparent
    const bool sixteen = k.bitDepth == 16;
    auto sample = [&](int n) { return sixteen ? png_uint_16(rows[2 * n] << 8 | rows[2 * n + 1]) : png_uint_16(rows[n]); };
    keyColour.gray = keyColour.red = sample(0);
    keyColour.green = sample(1);
    keyColour.blue = sample(2);
    if (k.colourType == 0 && k.bitDepth < 8) keyColour.gray = 1;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = writePngSteps(png, info, file, k, width, height, rows.data(), rowBytes, palette, alphas, &keyColour);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

// Every layout of PNG, and the gammas by which the image library multiplies
// colours by alpha, looks up exactly what that library's reader gives.
TEST_F(Texture, PngTexturesLookUpTheImageLibrarysValues) {
    const PngKind kinds[] = {
        {"palette 8", 3, 8, false, false, 0, false},
        {"palette 4, transparency", 3, 4, true, false, 0, false},
        {"palette 1, transparency, interlaced", 3, 1, true, true, 0, false},
        {"grey 1", 0, 1, false, false, 0, false},
        {"grey 2", 0, 2, false, false, 0, false},
        {"grey 4, interlaced, key", 0, 4, true, true, 0, false},
        {"grey 8, key", 0, 8, true, false, 0, false},
        {"grey 16, key", 0, 16, true, false, 0, false},
        {"grey and alpha 8", 4, 8, false, false, 0, false},
        {"grey and alpha 16, gamma 2.2", 4, 16, false, false, 0.45455, false},
        {"rgb 8, key", 2, 8, true, false, 0, false},
        {"rgb 16, gamma 2.2", 2, 16, false, false, 0.45455, false},
        {"rgba 8", 6, 8, false, false, 0, false},
        {"rgba 8, gamma 2.2", 6, 8, false, false, 0.45455, false},
        {"rgba 8, sRGB", 6, 8, false, false, 0.45455, true},
        {"rgba 8, gamma 1", 6, 8, false, false, 1.0, false},
        {"rgba 8, gamma 1.43", 6, 8, false, false, 0.7, false},
        {"rgba 16", 6, 16, false, false, 0, false},
        {"rgba 16, gamma 2, interlaced", 6, 16, false, true, 0.5, false},
    };
    tqhost::SampleState s;
    for (const PngKind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int width = 61, height = 37;
        const std::string file = path("kind.png");
        ASSERT_TRUE(writePngKind(file, k, width, height));
        // What the image library's cache held: the reader's samples in their
        // own format, each texel converted to float.
        auto in = OIIO::ImageInput::open(file);
        ASSERT_TRUE(in);
        const OIIO::ImageSpec spec = in->spec();
        std::vector<unsigned char> native(spec.image_bytes(true));
        ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, spec.format, native.data()));
        tqhost::Image expected;
        expected.width = width;
        expected.height = height;
        expected.pixels.resize(static_cast<size_t>(width) * height * 4);
        const size_t texelBytes = spec.pixel_bytes(true);
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            float raw[4];
            OIIO::convert_pixel_values(spec.format, native.data() + i * texelBytes, OIIO::TypeDesc::FLOAT, raw,
                                       spec.nchannels);
            tqhost::rgbaFromChannels(raw, spec.nchannels, &expected.pixels[i * 4]);
        }
        miTag memory = tqhost::addImageTexture(host(), expected);
        miTag read = tqhost::loadImageTexture(host(), file, "kind");
        EXPECT_EQ(spec.nchannels, static_cast<const tqhost::TextureRecord*>(host().db().peek(read))->channels);
        int wrong = 0;
        for (miVector at : probes(width, height)) {
            miColor want{}, got{};
            miVector a = at, b = at;
            ASSERT_EQ(miTRUE, mi_lookup_color_texture(&want, s.get(), memory, &a));
            ASSERT_EQ(miTRUE, mi_lookup_color_texture(&got, s.get(), read, &b));
            if (!tqtest::sameColor(want, got) && ++wrong <= 3) ADD_FAILURE() << at.x << "," << at.y << ": " << tqtest::sameColor(want, got).message();
        }
        EXPECT_EQ(0, wrong);
    }
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

// PNG pixels are held within the cache's bound: beyond it the least recently
// looked up is given up and read again when asked for (here it is gone, so
// the lookup fails); within it, it stays.
TEST_F(Texture, PngPixelsAreHeldWithinTheCacheBound) {
    const PngKind rgba{"rgba 8", 6, 8, false, false, 0, false};
    for (float mb : {1.0f, 64.0f}) {
        SCOPED_TRACE(mb);
        tqhost::setTextureCacheMB(host(), mb);
        const std::string a = path("a.png"), b = path("b.png");
        ASSERT_TRUE(writePngKind(a, rgba, 400, 400));  // 640,000 bytes each: two exceed 1 MB
        ASSERT_TRUE(writePngKind(b, rgba, 400, 400));
        miTag ta = tqhost::loadImageTexture(host(), a, "a"), tb = tqhost::loadImageTexture(host(), b, "b");
        tqhost::SampleState s;
        miVector at{0.25f, 0.75f, 0};
        miColor first{}, again{}, other{};
        miVector c = at;
        ASSERT_EQ(miTRUE, mi_lookup_color_texture(&first, s.get(), ta, &c));
        fs::remove(a);
        c = at;
        ASSERT_EQ(miTRUE, mi_lookup_color_texture(&other, s.get(), tb, &c));
        c = at;
        const miBoolean held = mi_lookup_color_texture(&again, s.get(), ta, &c);
        if (mb < 2) {
            EXPECT_EQ(miFALSE, held);
            std::vector<std::string> said = host().log().texts(tqhost::Level::Host);
            ASSERT_EQ(1u, said.size());
            EXPECT_EQ(0u, said[0].find("texture 'a': cannot read '" + a + "': ")) << said[0];
        } else {
            EXPECT_EQ(miTRUE, held);
            EXPECT_TRUE(tqtest::sameColor(first, again));
            EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
        }
        host().log().clear();
    }
    tqhost::setTextureCacheMB(host(), tqhost::kDefaultTextureCacheMB);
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
        {"missing", path("missing.png"), "cannot open the texture image: No such file or directory"},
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

// What a texture file's message says of it: the SceneError of its load or,
// when the load succeeds, the log line of its first lookup (after
// `afterLoad`, given the file, when there is one).
std::string textureMessage(tqhost::Host& host, const std::string& file,
                           const std::function<void(const std::string&)>& afterLoad = {}) {
    try {
        miTag tex = tqhost::loadImageTexture(host, file, "t");
        if (afterLoad) afterLoad(file);
        miColor c{};
        miVector at{0.5f, 0.5f, 0};
        tqhost::SampleState s;
        if (mi_lookup_color_texture(&c, s.get(), tex, &at)) return "read";
        std::vector<std::string> said = host.log().texts(tqhost::Level::Host);
        host.log().clear();
        return said.empty() ? "nothing said" : said[0];
    } catch (const tqhost::SceneError& e) {
        return e.what();
    }
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A file whose first bytes show no format is refused at once, naming it,
// the format its name claims and what its first bytes are; a large one is
// not read (the file is sparse: reading it would take seconds). A file of a
// format whose reader reads the whole file to find the header is refused
// beyond the limit of what is read at once, unread.
TEST_F(Texture, FilesOfNoKnownFormatAreRefusedUnread) {
    const std::string others = "OpenEXR, TIFF, JPEG, Radiance HDR, Targa, BMP, GIF, PNM, SGI, DPX, IFF, WebP, "
                               "JPEG 2000, HEIF, PSD, DDS, Cineon, FITS, ICO, RLA, Softimage PIC, zfile";
    auto sparse = [&](const std::string& name, const std::string& start, uintmax_t size) {
        std::ofstream(path(name), std::ios::binary) << start;
        fs::resize_file(path(name), size);
        return path(name);
    };
    const uintmax_t gigabyte = uintmax_t(1) << 30;
    struct Row {
        std::string file;
        std::string message;  // after "texture 't': image '@'"
    };
    const Row rows[] = {
        {sparse("zeros.png", "", gigabyte),
         "': it is not a PNG file: it does not start with PNG's signature, nor with that of another image format "
         "the host reads (" + others + "); its first bytes are 00 00 00 00 00 00 00 00"},
        {sparse("zeros.EXR", "", gigabyte),
         "': it is not an OpenEXR file: it does not start with OpenEXR's signature, nor with that of another image "
         "format the host reads (PNG, TIFF, JPEG, Radiance HDR, Targa, BMP, GIF, PNM, SGI, DPX, IFF, WebP, JPEG 2000, "
         "HEIF, PSD, DDS, Cineon, FITS, ICO, RLA, Softimage PIC, zfile); its first bytes are 00"},
        {text("words", "no pixels here"),
         "': it is not an image file the host reads: it does not start with the signature of any (PNG, " + others +
             "); its first bytes are 6e 6f 20 70 69 78 65 6c"},
        {sparse("big.ppm", "P6\n16384 16384\n255\n", gigabyte + 1),
         "' is a PNM file of 1073741825 bytes, read whole to find its header: more than the limit of 1073741824 read "
         "at once"},
        {sparse("big.webp", "RIFF\xff\xff\xff\x3fWEBPVP8X", gigabyte + 1), "' is a WebP file of 1073741825 bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string said = textureMessage(host(), r.file);
        EXPECT_NE(std::string::npos, said.find("texture 't': image '" + r.file + r.message)) << said;
    }
    // Through tqrender: the scene, the field and the file, exit 1.
    const std::string scene = environmentScene("zeros.json", "sky", "zeros.png");
    tqtest::Outcome out = tqtest::tqrender(scene + " -o " + path("out"));
    EXPECT_EQ(1, out.status) << out.output;
    EXPECT_NE(std::string::npos, out.output.find("tqrender: " + scene + ": textures[0].file: cannot read texture 'sky': "
                                                 "image '" + path("zeros.png") + "': it is not a PNG file"))
        << out.output;
}

// A damaged PNG says what is wrong with it, whether its header or its pixels
// show it, and names the file once.
TEST_F(Texture, DamagedPngsSayWhatIsWrong) {
    const PngKind rgb{"rgb 8", 2, 8, false, false, 0, false};
    ASSERT_TRUE(writePngKind(path("good.png"), rgb, 64, 64));
    const std::string good = tqtest::readFile(path("good.png"));
    // Chunks: the signature (8 bytes), IHDR at 8 (data at 16, CRC at 29), IDAT at 33.
    uint32_t idatLength = 0;
    for (int k = 0; k < 4; ++k) idatLength = idatLength << 8 | static_cast<unsigned char>(good[33 + k]);
    ASSERT_EQ("IDAT", good.substr(37, 4));
    const size_t idatData = 41, idatCrc = idatData + idatLength;
    // Sets a chunk's CRC to match its (changed) data.
    auto withCrc = [](std::string bytes, size_t chunk) {
        uint32_t length = 0;
        for (int k = 0; k < 4; ++k) length = length << 8 | static_cast<unsigned char>(bytes[chunk + k]);
        boost::crc_32_type crc;
        crc.process_bytes(bytes.data() + chunk + 4, length + 4);
        for (int k = 0; k < 4; ++k)
            bytes[chunk + 8 + length + k] = static_cast<char>((crc.checksum() >> (24 - 8 * k)) & 0xff);
        return bytes;
    };
    auto flip = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Row rows[] = {
        {"cut in the signature", good.substr(0, 5), "the file ends early, in its header (after 5 bytes)"},
        {"its first byte alone", good.substr(0, 1), "the file ends early, in its header (after 1 byte)"},
        {"cut in the header", good.substr(0, 20), "the file ends early, in its header (after 20 bytes)"},
        {"cut in the pixels", good.substr(0, idatData + 100), "the file ends early, in its pixel data (after " +
                                                                  std::to_string(idatData + 100) + " bytes)"},
        {"header checksum", flip(good, 20), "the file is damaged: its IHDR chunk does not match its checksum (CRC)"},
        {"pixel checksum", flip(good, idatCrc), "the file is damaged: its IDAT chunk does not match its checksum (CRC)"},
        {"zero width", withCrc(good.substr(0, 16) + std::string(4, '\0') + good.substr(20), 8),
         "the file is damaged: its header (IHDR) is invalid: Image width is zero in IHDR"},
        {"compressed pixels damaged", withCrc(flip(good, idatData + 2), 33), "the file is damaged (libpng: IDAT: "},
        {"fewer pixels than its header claims", tqtest::readFile(pngClaiming("claims.png", 64, 64, 8, 2)),
         "the file is damaged: its image data ends before the last row"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = path("damaged.png");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << r.bytes;
        const std::string said = textureMessage(host(), file);
        EXPECT_NE(std::string::npos, said.find(r.message)) << said;
        EXPECT_EQ(1u, occurrences(said, file)) << said;
    }
}

// Every message of a texture file names it once, whatever reads it and
// whenever it fails: missing, empty, damaged, or gone after its header was read.
TEST_F(Texture, TextureFileMessagesNameTheFileOnce) {
    auto cut = [&](const std::string& file, size_t bytes) {
        const std::string whole = tqtest::readFile(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, bytes);
        return file;
    };
    const std::string notPng = "it is not a PNG file: it does not start with PNG's signature";
    struct Row {
        const char* what;
        std::string file;
        std::function<void(const std::string&)> afterLoad;
        std::string message;  // after "texture 't': ", the file as @
    };
    fs::create_directory(path("folder.png"));
    const Row rows[] = {
        {"a PNG missing", path("gone.png"), {}, "image '@': cannot open the texture image: No such file or directory"},
        {"a TIFF missing", path("gone.tif"), {}, "image '@': cannot open the texture image: No such file or directory"},
        {"a folder", path("folder.png"), {}, "image '@': is a directory, not a texture image"},
        {"empty", text("empty.tif", ""), {}, "image '@': the file is empty"},
        {"not a PNG's signature", text("words.png", "no pixels here"), {}, "image '@': " + notPng},
        {"a TIFF cut in its header", cut(write("head.tif", 8, 8, 4, OIIO::TypeDesc::UINT8), 20), {}, "image '@': "},
        {"a TIFF cut in its pixels", cut(write("strip.tif", 64, 64, 4, OIIO::TypeDesc::UINT8), 400), {},
         "cannot read '@': "},
        {"an EXR cut", cut(write("cut.exr", 64, 64, 4, OIIO::TypeDesc::HALF), 300), {}, "image '@': OpenEXR exception: Cannot read image file. Unexpected end of file."},
        {"a PNG removed after its header was read", write("removed.png", 4, 4, 3, OIIO::TypeDesc::UINT8),
         [](const std::string& f) { fs::remove(f); },
         "cannot read '@': cannot open the PNG file: No such file or directory"},
        {"a TIFF replaced by words", write("replaced.tif", 4, 4, 3, OIIO::TypeDesc::UINT8),
         [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "no pixels here"; }, "cannot read '@': "},
        {"a PNG replaced by words", write("replaced.png", 4, 4, 3, OIIO::TypeDesc::UINT8),
         [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "no pixels here"; }, "cannot read '@': " + notPng},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string said = textureMessage(host(), r.file, r.afterLoad);
        std::string message = r.message;
        message.replace(message.find('@'), 1, r.file);
        EXPECT_NE(std::string::npos, said.find("texture 't': " + message)) << said;
        EXPECT_EQ(1u, occurrences(said, r.file)) << said;
        host().log().clear();
    }
    // A scene's texture file missing: the message names the scene, the field
    // and the file, once.
    const std::string scene = environmentScene("missing.json", "sky", "textures/sky.png");
    tqtest::Outcome r = tqtest::tqrender(scene + " -o " + path("out"));
    EXPECT_EQ(1, r.status) << r.output;
    const std::string sky = path("textures/sky.png");
    EXPECT_NE(std::string::npos, r.output.find("tqrender: " + scene + ": textures[0].file: texture 'sky': image '" + sky +
                                               "': cannot open the texture image: No such file or directory"))
        << r.output;
    EXPECT_EQ(1u, occurrences(r.output, sky)) << r.output;
}

// tqrender writes what it rendered but says the render went wrong and exits 1:
// an environment whose texture cannot be read is not the scene's image.
TEST_F(Texture, TqrenderFailsARenderWithAnUnreadableTexture) {
    pngClaiming("short.png", 64, 64, 8, 2);
    const std::string scene = environmentScene("short.json", "short", "short.png");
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
// memory, for a file read whole with libpng, one read in bands and one read
// whole through the image library; then a scene with the texture as its
// environment renders the same pixels at 8 threads (cold) and 1 (warm).
TEST_F(Texture, ConcurrencyOfLookupsOnAColdCache) {
    struct Row {
        const char* name;
        int width, height, channels;
        OIIO::TypeDesc format;
    };
    const Row rows[] = {
        {"sky.png", 96, 48, 4, OIIO::TypeDesc::UINT8},
        {"bands.exr", 40, 256, 4, OIIO::TypeDesc::HALF},  // four bands through the cache
        {"sky.jpg", 96, 48, 3, OIIO::TypeDesc::UINT8},    // whole, through the image library
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = write(r.name, r.width, r.height, r.channels, r.format);
        tqhost::Image image = tqhost::readImage(file);
        miTag memory = tqhost::addImageTexture(host(), image);
        miTag cached = tqhost::loadImageTexture(host(), file, "sky");
        const std::vector<miVector> at = probes(r.width, r.height);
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
    }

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

// The smallest cache renders what the largest does, on many threads, for
// every kind of texture file: an untiled OpenEXR (12 MB), a TIFF in strips
// and an OpenEXR of two tiles of 16 MB, each more than the cache holds; the
// image library would abort once what it holds reached ten times its bound.
TEST_F(Texture, AnyCacheSizeRendersEveryTexture) {
    const std::vector<std::string> files = {
        constant("untiled.exr", 2048, 1024, 3, OIIO::TypeDesc::HALF),
        constant("strips.tif", 1024, 1024, 4, OIIO::TypeDesc::UINT8, 0, 16),
        constant("tiles.exr", 2048, 1024, 4, OIIO::TypeDesc::FLOAT, 1024),
    };
    std::vector<tqhost::Image> images;
    for (const char* mb : {"4096", "1"}) {
        SCOPED_TRACE(mb);
        const std::string scene = sumScene("sum.json", files, std::string(R"({"textureCacheMB": )") + mb + "}");
        tqtest::Outcome r = tqtest::tqrender(scene + " -o " + path("out") + " -t 8 -q");
        ASSERT_EQ(0, r.status) << r.output;
        images.push_back(tqhost::readImage(path("out/sum.exr")));
        ASSERT_EQ(32u * 16 * 4, images.back().pixels.size());
        for (size_t i = 3; i < images.back().pixels.size(); i += 4) ASSERT_EQ(3.0f, images.back().pixels[i]) << i;
    }
    EXPECT_EQ(images[0].pixels, images[1].pixels);
    EXPECT_NEAR(0.75f, images[1].pixels[0], 0.002f);  // three times 0.25, one of them in 8 bits
}

// What this process has read from files so far, in bytes.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// An untiled OpenEXR or TIFF file is read in bands of rows: a lookup reads
// the band it falls in, not the file.
TEST_F(Texture, UntiledOpenExrAndTiffAreReadInBands) {
    const std::string files[] = {
        write("plain.exr", 1024, 1024, 4, OIIO::TypeDesc::HALF, 0, 0, 0, "none"),  // 8 MB
        write("plain.tif", 1024, 1024, 4, OIIO::TypeDesc::UINT8, 0, 0, 0, "none", 16),  // 4 MB
    };
    tqhost::SampleState s;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        miTag tex = tqhost::loadImageTexture(host(), file, "plain");
        const long long before = bytesRead();
        miColor c{};
        miVector at{0.3f, 0.6f, 0};
        ASSERT_EQ(miTRUE, mi_lookup_color_texture(&c, s.get(), tex, &at));
        const long long read = bytesRead() - before;
        EXPECT_GT(read, 0);
        EXPECT_LT(read, static_cast<long long>(fs::file_size(file) / 8));
    }
}

// Textures a scene names that are read whole and need more than the cache
// together are said while the scene loads, from their headers alone (these
// claim far more pixels than they hold: none is read), before any pixel; a
// texture no parameter names, and one read in parts, do not count.
TEST_F(Texture, TexturesReadWholeThatDoNotFitTogetherAreSaidAtLoad) {
    const std::vector<std::string> files = {
        pngClaiming("a.png", 1024, 1024, 8, 6),  // 4 MB each
        pngClaiming("b.png", 1024, 512, 16, 6),
        pngClaiming("c.png", 1024, 1024, 8, 6),
        constant("parts.exr", 256, 1024, 4, OIIO::TypeDesc::FLOAT),  // 4 MB, read in bands
    };
    const std::string unused = R"({"name": "unused", "file": "a.png"}, )";
    struct Row {
        const char* mb;
        const char* said;  // null: nothing
    };
    const Row rows[] = {
        {"8", "sum.json: options.textureCacheMB: textures 't0', 't1' and 't2' are read whole (only tiled files, and "
              "OpenEXR and TIFF files, are read in parts) and need 12 MB held together, more than the texture "
              "cache's 8 MB: they are held together beyond it, as this process has the memory to spare; "
              "textureCacheMB 12 would hold them within it"},
        {"12", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mb);
        std::string scene = sumScene("sum.json", files, std::string(R"({"textureCacheMB": )") + r.mb + "}");
        std::string json = tqtest::readFile(scene);
        json.insert(json.find("\"textures\": [") + 13, unused);
        std::ofstream(scene, std::ios::trunc) << json;
        tqhost::loadScene(host(), scene);
        std::vector<std::string> warned;
        for (const std::string& w : host().log().texts(tqhost::Level::Warning))
            if (w.find("textureCacheMB") != std::string::npos) warned.push_back(w);
        if (r.said) {
            ASSERT_EQ(1u, warned.size());
            EXPECT_EQ(path(r.said), warned[0]);
        } else {
            EXPECT_TRUE(warned.empty()) << warned[0];
        }
        EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
        host().reset();
    }
}

// Textures read whole that a render uses together are held together
// beyond the cache's bound: each is read once, and all are still there when
// their files are gone.
TEST_F(Texture, TexturesReadWholeAreHeldTogether) {
    const PngKind rgba{"rgba 8", 6, 8, false, false, 0, false};
    tqhost::setTextureCacheMB(host(), 1);
    std::vector<std::pair<std::string, miTag>> textures;
    for (const char* name : {"a", "b", "c"}) {  // 640,000 bytes each: 2 MB together
        const std::string file = path(std::string(name) + ".png");
        ASSERT_TRUE(writePngKind(file, rgba, 400, 400));
        textures.emplace_back(name, tqhost::loadImageTexture(host(), file, name));
    }
    const std::string said = tqhost::holdWholeTextures(host(), textures);
    EXPECT_NE(std::string::npos, said.find("textures 'a', 'b' and 'c' are read whole")) << said;
    EXPECT_NE(std::string::npos, said.find("need 2 MB held together, more than the texture cache's 1 MB: they are "
                                           "held together beyond it"))
        << said;
    tqhost::SampleState s;
    std::vector<miColor> first;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < textures.size(); ++i) {
            miColor c{};
            miVector at{0.25f, 0.75f, 0};
            ASSERT_EQ(miTRUE, mi_lookup_color_texture(&c, s.get(), textures[i].second, &at)) << pass << " " << i;
            if (pass == 0) {
                first.push_back(c);
                fs::remove(path(textures[i].first + ".png"));
            } else {
                EXPECT_TRUE(tqtest::sameColor(first[i], c));
            }
        }
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
    tqhost::setTextureCacheMB(host(), tqhost::kDefaultTextureCacheMB);
}

// Textures that name one file on disk (by another spelling or a hard link)
// share what is read and held of it: three of a file that the cache holds
// once fit, a copy of it does not.
TEST_F(Texture, TexturesOfOneFileShareItsPixels) {
    const PngKind rgba{"rgba 8", 6, 8, false, false, 0, false};
    const std::string file = path("a.png");  // 640,000 bytes held
    ASSERT_TRUE(writePngKind(file, rgba, 400, 400));
    fs::create_hard_link(file, path("b.png"));
    fs::copy_file(file, path("copy.png"));
    struct Row {
        std::vector<std::string> files;
        const char* said;  // what the load says of the cache; null: nothing
    };
    const Row rows[] = {
        {{file, path("./a.png"), path("b.png")}, nullptr},
        {{file, path("./a.png"), path("copy.png")},
         "textures 't0' and 't2' are read whole (only tiled files, and OpenEXR and TIFF files, are read in parts) "
         "and need 2 MB held together, more than the texture cache's 1 MB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.files.back());
        const std::string scene = sumScene("sum.json", r.files, R"({"textureCacheMB": 1})");
        tqhost::loadScene(host(), scene);
        std::string said;
        for (const std::string& w : host().log().texts(tqhost::Level::Warning))
            if (w.find("textureCacheMB") != std::string::npos) said += w;
        if (r.said) EXPECT_NE(std::string::npos, said.find(r.said)) << said;
        else EXPECT_EQ("", said);
        EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
        host().reset();
    }
    // Shared or not, the pixels are the file's.
    fs::copy_file(file, path("copy2.png"));
    const tqhost::Image shared = tqtest::renderAtThreadCounts(
        sumScene("shared.json", {file, path("./a.png"), path("b.png")}, R"({"textureCacheMB": 1})"), {4})[0];
    host().reset();
    const tqhost::Image copies = tqtest::renderAtThreadCounts(
        sumScene("copies.json", {file, path("copy.png"), path("copy2.png")}, R"({"textureCacheMB": 1})"), {4})[0];
    EXPECT_EQ(copies.pixels, shared.pixels);
    EXPECT_NE(0.0f, shared.at(0, 0)[3]);
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

// Textures read whole that no machine could hold together: the warning says
// what each lookup then costs and what to do, and names the first few.
TEST_F(Texture, TexturesReadWholeThatCannotBeHeldTogetherSayWhatItCosts) {
    const std::string file = pngClaiming("huge.png", 16384, 16384, 8, 6);  // 1 GiB each
    std::vector<std::pair<std::string, miTag>> textures;
    for (int i = 0; i < 4096; ++i) {
        const std::string name = "t" + std::to_string(i);
        textures.emplace_back(name, tqhost::loadImageTexture(host(), file, name));
    }
    const std::string said = tqhost::holdWholeTextures(host(), textures);
    EXPECT_EQ(0u, said.find("textures 't0', 't1', 't2', 't3', 't4', 't5', 't6' and 4089 more are read whole")) << said;
    EXPECT_NE(std::string::npos, said.find("need 4194304 MB held together, more than the texture cache's 256 MB, and "
                                           "more than half of what this process has to spare ("))
        << said;
    EXPECT_NE(std::string::npos, said.find(" MB): a lookup of one not held reads its whole file again, which can make "
                                           "the render many times slower; store them as tiled or OpenEXR or TIFF "
                                           "files, which are read in parts"))
        << said;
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
