// tqrender convert: raw files and pass files into OpenEXR, read back through
// OpenImageIO with every sample bit for bit (floats as 32-bit floats, tags
// as 32-bit unsigned integers), and the files it refuses.

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fixture.h"
#include "output/passfiles.h"
#include "output/raw.h"
#include "sceneRender.h"
#include "testFiles.h"

namespace {

namespace fs = std::filesystem;
using tqhost::RawImage;

// Runs tqrender convert on raw and pass files and checks the OpenEXR it writes. Each channel is
// read back through OpenImageIO in the type it is stored in, so floats and tags are compared as
// the same 32-bit words that were written. The fixture builds inputs with raw, opens an output
// with open, and reads one channel with channel and the matching source channel with expected;
// expectLayer ties these together for a list of channel names. Refused inputs are checked by exit
// status 1, a message naming the file, and no output left behind.
class Convert : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // 3 x 2 samples of `channels` channels, every one distinct, with the
    // values a conversion through another type would change.
    static RawImage raw(uint32_t channels, uint32_t type) {
        // With channels = 3 there are 18 values, stored sample by sample: value 8 is sample 2,
        // channel 2, and is either tags[2] - 1 = 16777216 or floats[2] + 1, which stays infinity.
        RawImage r;
        r.width = 3, r.height = 2, r.channels = channels, r.sampleType = type;
        const float floats[] = {0.1f, -0.0f, std::numeric_limits<float>::infinity(), 1e-40f, 3.4e38f, -7.25f};
        const uint32_t tags[] = {0, 1, 16777217, 0x7fffffff, 0x80000000, 0xffffffff};
        for (uint32_t i = 0; i < 6 * channels; ++i) {
            // Unsigned subtraction wraps modulo 2^32, so tags[0] - 1 is 0xffffffff.
            if (type == tqhost::rawUnsigned) r.values.push_back(tags[i % 6] - i / 6);
            else r.floats.push_back(floats[i % 6] + static_cast<float>(i / 6));
        }
        return r;
    }

    struct Exr {
        std::vector<std::string> names;
        std::vector<OIIO::TypeDesc> formats;
        int width = 0, height = 0;
        std::unique_ptr<OIIO::ImageInput> in;
    };
    // It uses EXPECT rather than ASSERT because it returns a value; a failed open returns an Exr
    // with no input, which callers then ASSERT on.
    static Exr open(const std::string& p) {
        Exr e;
        e.in = OIIO::ImageInput::open(p);
        EXPECT_TRUE(e.in) << p << ": " << OIIO::geterror();
        if (!e.in) return e;
        const OIIO::ImageSpec& spec = e.in->spec();
        e.names = spec.channelnames;
        e.width = spec.width, e.height = spec.height;
        for (int c = 0; c < spec.nchannels; ++c) e.formats.push_back(spec.channelformat(c));
        return e;
    }
    // One channel's samples, read in the type it is stored in, as words.
    static std::vector<uint32_t> channel(Exr& e, const std::string& name) {
        auto it = std::find(e.names.begin(), e.names.end(), name);
        EXPECT_NE(e.names.end(), it) << "no channel " << name;
        if (it == e.names.end()) return {};
        int c = static_cast<int>(it - e.names.begin());
        std::vector<uint32_t> words(static_cast<size_t>(e.width) * e.height);
        EXPECT_TRUE(e.in->read_image(0, 0, c, c + 1, e.formats[c], words.data())) << e.in->geterror();
        return words;
    }
    // Channel `c` of `image`, as words.
    static std::vector<uint32_t> expected(const RawImage& image, uint32_t c) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
            uint32_t w;
            if (image.sampleType == tqhost::rawUnsigned) w = image.values[i * image.channels + c];
            else std::memcpy(&w, &image.floats[i * image.channels + c], 4);
            words.push_back(w);
        }
        return words;
    }
    // The names must match the image's channel count exactly; each must exist, be stored as UINT
    // for tag images and FLOAT otherwise, and match the source word for word.
    void expectLayer(Exr& e, const RawImage& image, const std::vector<std::string>& names) {
        ASSERT_EQ(image.channels, names.size());
        for (uint32_t c = 0; c < image.channels; ++c) {
            SCOPED_TRACE(names[c]);
            auto it = std::find(e.names.begin(), e.names.end(), names[c]);
            ASSERT_NE(e.names.end(), it);
            EXPECT_EQ(image.sampleType == tqhost::rawUnsigned ? OIIO::TypeDesc::UINT : OIIO::TypeDesc::FLOAT,
                      e.formats[it - e.names.begin()]);
            EXPECT_EQ(expected(image, c), channel(e, names[c]));
        }
    }
    tqtest::TempDir dir{"convert"};
};

// Without --as, a single float channel becomes Z and a single unsigned one becomes tag; three
// float channels take their names from --as.
TEST_F(Convert, RawFilesBecomeNamedChannelsBitForBit) {
    struct Case {
        const char* name;
        uint32_t channels, type;
        const char* as;
        std::vector<std::string> exr;
    };
    const Case cases[] = {
        {"depth", 1, tqhost::rawFloat, "", {"Z"}},
        {"normals", 3, tqhost::rawFloat, "--as normal", {"N.X", "N.Y", "N.Z"}},
        {"motion", 3, tqhost::rawFloat, "--as motion", {"M.X", "M.Y", "M.Z"}},
        {"tags", 1, tqhost::rawUnsigned, "", {"tag"}},
        {"tags named", 1, tqhost::rawUnsigned, "--as tag", {"tag"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawImage image = raw(c.channels, c.type);
        tqhost::writeRawImage(path("in.raw"), image);
        // The output is removed so that each case reads the file its own run wrote.
        fs::remove(path("out.exr"));
        tqtest::Outcome r = tqtest::tqrender("convert '" + path("in.raw") + "' '" + path("out.exr") + "' " + c.as);
        ASSERT_EQ(0, r.status) << r.output;
        // Without -q the command reports the file it wrote.
        EXPECT_NE(std::string::npos, r.output.find("wrote " + path("out.exr"))) << r.output;
        Exr e = open(path("out.exr"));
        ASSERT_TRUE(e.in);
        EXPECT_EQ(3, e.width);
        EXPECT_EQ(2, e.height);
        EXPECT_EQ(c.exr.size(), e.names.size());
        expectLayer(e, image, c.exr);
    }
}

// Buffers 0 to 4 and 15 each get the channel count and sample type that passBufferLayout gives
// them; the output has one layer per buffer, in buffer order.
TEST_F(Convert, APassFileBecomesOneFileWithALayerPerBuffer) {
    tqhost::PassFile f;
    f.width = 3, f.height = 2;
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 15u}) {
        tqhost::PassFileBuffer b;
        b.number = n;
        uint32_t channels = 0, type = 0;
        ASSERT_TRUE(tqhost::passBufferLayout(n, channels, type));
        b.data = raw(channels, type);
        if (type == tqhost::rawFloat)
            for (float& v : b.data.floats) v += 100.0f * n;  // each buffer its own values
        f.buffers.push_back(b);
    }
    tqhost::writePassFile(path("in.samples"), f);
    // With -q the command prints nothing on success.
    tqtest::Outcome r = tqtest::tqrender("convert '" + path("in.samples") + "' '" + path("out.exr") + "' -q");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ("", r.output);
    Exr e = open(path("out.exr"));
    ASSERT_TRUE(e.in);
    // 4 + 1 + 3 + 3 + 1 + 4 = 16 channels, one group per buffer.
    EXPECT_EQ(4u + 1 + 3 + 3 + 1 + 4, e.names.size());
    const std::vector<std::vector<std::string>> layers = {{"R", "G", "B", "A"},     {"Z"}, {"N.X", "N.Y", "N.Z"},
                                                          {"M.X", "M.Y", "M.Z"},    {"tag"},
                                                          {"fb3.R", "fb3.G", "fb3.B", "fb3.A"}};
    for (size_t i = 0; i < layers.size(); ++i) expectLayer(e, f.buffers[i].data, layers[i]);
}

TEST_F(Convert, FilesItCannotConvertAreRefusedNamingThem) {
    tqhost::writeRawImage(path("normals.nt"), raw(3, tqhost::rawFloat));
    tqhost::writeRawImage(path("depth.zt"), raw(1, tqhost::rawFloat));
    RawImage two = raw(1, tqhost::rawFloat);
    // Claiming 2 channels and padding the 6 floats to 12 with zeros gives a consistent 2-channel
    // file, a layout that no buffer has.
    two.channels = 2, two.floats.resize(12);
    tqhost::writeRawImage(path("two.raw"), two);
    std::ofstream(path("text.txt")) << "not a raw file";
    fs::create_directory(path("folder"));
    tqhost::PassFile empty;
    empty.width = 1, empty.height = 1;
    tqhost::writePassFile(path("none.samples"), empty);
    // q single-quotes a path and adds the space before the next argument.
    auto q = [this](const std::string& name) { return "'" + path(name) + "' "; };
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {q("normals.nt") + q("out.exr"),
         "normals.nt: holds 3 float channels, normals or motion: say which with --as normal or --as motion"},
        {q("depth.zt") + q("out.exr") + "--as tag", "depth.zt: holds 1 float channel, not a buffer of tag"},
        {q("depth.zt") + q("out.exr") + "--as colour", "--as takes depth, normal, motion or tag, not 'colour'"},
        {q("two.raw") + q("out.exr"), "two.raw: holds 2 float channels, which is no buffer of depth, normals, motion or tags"},
        {q("text.txt") + q("out.exr"), "text.txt: neither a raw file (TQRB) nor a pass file (TQPF)"},
        {q("missing.zt") + q("out.exr"), "missing.zt: cannot open the raw or pass file: No such file or directory"},
        {q("folder") + q("out.exr"), "folder: is a directory, not a raw or pass file"},
        {q("depth.zt") + q("none/out.exr"), "cannot write '" + path("none/out.exr") + "': No such file or directory"},
        {q("depth.zt") + q("out.png"), "out.png: the converted file is an OpenEXR file, named .exr"},
        {q("none.samples") + q("out.exr"), "none.samples: holds no buffer"},
        {q("none.samples") + q("out.exr") + "--as depth", "a pass file names its own buffers; --as is for raw files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        tqtest::Outcome r = tqtest::tqrender("convert " + c.args);
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
        // No case writes output, so neither file exists after any of them.
        EXPECT_FALSE(fs::exists(path("out.exr")));
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
}

}  // namespace
