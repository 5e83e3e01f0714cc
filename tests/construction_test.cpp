// Host modules of multipass rendering: type lists, strings handed over to
// scene construction, lists, frame buffers and mi_fb_put, per-sample shader
// state, and output statements with the raw buffer format.
#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <limits>
#include <fstream>

#include "fixture.h"
#include "testFiles.h"
#include "core/construction.h"
#include "core/framebuffers.h"
#include "output/statements.h"
#include "core/sample.h"
#include "output/raw.h"

namespace {

namespace fs = std::filesystem;
using tqtest::throughHalf;

// Tests the host's construction and output functions as a renderer would call them. It covers
// parsing type lists into type and interpolation masks, taking over strings allocated through the
// renderer's allocator, appending to tag lists, refusing shader-call functions outside a call,
// keeping shader state per sample, putting values into user frame buffers, round-tripping raw
// images, and writing output statements with their warnings. The fixture's handed allocates each
// string through mi_mem_int_strdup, so the host's memory tracker sees it as live until a call
// takes it over. hostErrors reads and clears the host-level log, so each check counts only the
// errors since the previous one.
class Construction : public tqtest::HostTest {
protected:
    char* handed(const char* text) { return mi_mem_int_strdup(__FILE__, __LINE__, text); }
    // Host errors are what these tests look for; they are read and cleared.
    std::vector<std::string> hostErrors() {
        std::vector<std::string> e = host().log().texts(tqhost::Level::Host);
        host().log().clear();
        return e;
    }
};

// Builds a mask with only bit k set, shifted in miOutputMask's own width so that bits up to 63
// fit; the rows below put fb<k> at bit 32 + k, e.g. fb7 at bit 39 and fb31 at bit 63.
constexpr miOutputMask bit(int k) { return miOutputMask(1) << k; }

TEST_F(Construction, TypeLists) {
    // One list per row: a '+' item sets its bit in both masks, a '-' item only in types, and an
    // item without a sign such as 'rgba' counts as '+'. On failure both masks come back 0 and bad
    // names the refused item: an unknown name, fb32 past fb31, the leading zero of fb07, a bare
    // fb. A trailing comma or an empty list fails with bad left empty.
    struct Row {
        const char* list;
        bool ok;
        miOutputMask types, interpolation;
        const char* bad;
    };
    const Row rows[] = {
        {"+rgba_fp,+fb0,-z", true, bit(13) | bit(32) | bit(10), bit(13) | bit(32), ""},
        {"rgba", true, bit(0), bit(0), ""},
        {"-tag", true, bit(12), 0, ""},
        {"+fb31,-fb7", true, bit(63) | bit(39), bit(63), ""},
        {"+rgb_h,-cov,+m,+n", true, bit(22) | bit(17) | bit(14) | bit(11), bit(22) | bit(14) | bit(11), ""},
        {"+rgba,+nope", false, 0, 0, "+nope"},
        {"+fb32", false, 0, 0, "+fb32"},
        {"fb07", false, 0, 0, "fb07"},
        {"fb", false, 0, 0, "fb"},
        {"+rgba,", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Row& r : rows) {
        // Starting both masks at 99 shows that the parser overwrites them even when it fails,
        // setting them to 0.
        miOutputMask types = 99, interpolation = 99;
        std::string bad;
        EXPECT_EQ(r.ok, tqhost::parseTypeList(r.list, types, interpolation, bad)) << r.list;
        EXPECT_EQ(r.types, types) << r.list;
        EXPECT_EQ(r.interpolation, interpolation) << r.list;
        EXPECT_EQ(r.bad, bad) << r.list;
    }
    // Through the renderer function, an unknown name is a host error naming it.
    miOutputMask types = 0, interpolation = 0;
    // The renderer entry point returns false on the same refusal and logs exactly one host error,
    // quoting both the item and the whole list.
    EXPECT_FALSE(mi_api_output_type_identify(&types, &interpolation, handed("+rgba,+fbx")));
    EXPECT_EQ(std::vector<std::string>{"mi_api_output_type_identify: unknown type '+fbx' in '+rgba,+fbx'"},
              hostErrors());
}

// mi_api_framebuffer takes over the type string and releases it. A pointer that is not live in the
// allocator (already taken, released by the caller, or never allocated) is a memory error and
// declares nothing.
TEST_F(Construction, StringsHandedOverAreTheRenderersOnce) {
    miOptions options{};
    char* type = handed("+rgba");
    EXPECT_TRUE(mi_api_framebuffer(&options, 3, type));
    EXPECT_EQ(0u, host().memory().live());  // taken over and released by the host
    // The same string again, a string the caller released, one never allocated.
    EXPECT_FALSE(mi_api_framebuffer(&options, 4, type));
    char* released = handed("+rgba");
    mi_mem_int_release(__FILE__, __LINE__, released);
    EXPECT_FALSE(mi_api_framebuffer(&options, 5, released));
    char literal[] = "+rgba";
    EXPECT_FALSE(mi_api_framebuffer(&options, 6, literal));
    // There is one memory error per misuse, three in all, and none of them declared a buffer, so
    // the map holds only number 3.
    EXPECT_EQ(3u, host().memory().errors().size());
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(1u, fbs.size());
    // Code 0 is the bit number TypeLists gives 'rgba'.
    EXPECT_EQ(0, fbs.at(3).code);
    // Clearing the memory errors leaves the live() check below counting only what the refused
    // declarations hand in.
    host().memory().clear();
    // Bad declarations are host errors.
    EXPECT_FALSE(mi_api_framebuffer(&options, 32, handed("+rgba")));
    EXPECT_FALSE(mi_api_framebuffer(&options, 0, handed("+rgba,+z")));
    EXPECT_FALSE(mi_api_framebuffer(nullptr, 0, handed("+rgba")));
    EXPECT_EQ(3u, hostErrors().size());
    // Refused declarations still release the strings handed in, so nothing stays live.
    EXPECT_EQ(0u, host().memory().live());
}

// An append returns the list's head. Appending to miNULLTAG starts a list headed by the item
// itself, and appending miNULLTAG changes nothing and logs nothing. Appending an item already in
// the list is refused with one host error, leaving the list as it was; the list of miNULLTAG is
// empty.
TEST_F(Construction, ListsAppendInOrderAndRefuseCycles) {
    miTag a = host().db().addString("a"), b = host().db().addString("b"), c = host().db().addString("c");
    miTag list = mi_api_function_append(miNULLTAG, a);
    EXPECT_EQ(a, list);
    EXPECT_EQ(a, mi_api_function_append(list, b));
    EXPECT_EQ(a, mi_api_function_append(list, c));
    EXPECT_EQ(a, mi_api_function_append(list, miNULLTAG));
    EXPECT_EQ((std::vector<miTag>{a, b, c}), tqtest::world().construction.list(list));
    EXPECT_EQ(a, mi_api_function_append(list, b));
    EXPECT_EQ(1u, hostErrors().size());
    EXPECT_EQ((std::vector<miTag>{a, b, c}), tqtest::world().construction.list(list));
    EXPECT_EQ(std::vector<miTag>{}, tqtest::world().construction.list(miNULLTAG));
}

// Each function that needs an open shader call fails with one host error when none is open, and so
// does opening a call for an unknown shader: six failures, six errors.
TEST_F(Construction, CallsOutsideAShaderCallFail) {
    EXPECT_FALSE(mi_api_parameter_name(handed("x")));
    int v = 1, size = 4;
    EXPECT_FALSE(mi_api_parameter_value(paramTypeBoolean, &v, nullptr, &size));
    EXPECT_FALSE(mi_api_new_array_element());
    EXPECT_FALSE(mi_api_parameter_pop());
    EXPECT_EQ(miNULLTAG, mi_api_function_call_end(miNULLTAG));
    EXPECT_FALSE(mi_api_function_call(handed("noSuchShader")));
    EXPECT_EQ(6u, hostErrors().size());
    // A call finished outside an instance's init makes nothing.
    EXPECT_TRUE(mi_api_function_call(handed("tqMultColor_v2")));
    EXPECT_EQ(miNULLTAG, mi_api_function_call_end(miNULLTAG));
    EXPECT_EQ(1u, hostErrors().size());
    EXPECT_EQ(nullptr, host().find("tqMultColor_v2#1"));
    // Every string handed in, by failing and succeeding calls alike, has been released.
    EXPECT_EQ(0u, host().memory().live());
}

// Shader state exists only while a sample is open: outside a SampleScope, set fails and get
// returns null with size 0, and leaving the scope clears state.renderer.
TEST_F(Construction, ShaderStateBelongsToTheSample) {
    tqhost::SampleState s;
    int value = 42;
    EXPECT_FALSE(mi_shaderstate_set(s.get(), "k", &value, sizeof value, 1));  // no sample
    int size = -1;
    EXPECT_EQ(nullptr, mi_shaderstate_get(s.get(), "k", &size));
    EXPECT_EQ(0, size);
    {
        tqhost::SampleScope sample(s.state, 3, 4);
        EXPECT_TRUE(mi_shaderstate_set(s.get(), "k", &value, sizeof value, 1));
        value = 7;  // the entry holds a copy
        // These copies of the state stand for child and grandchild shader states, and both reach
        // the entry set through s, so an entry belongs to the sample rather than to one miState
        // object.
        miState child = s.state, grandchild = child;
        void* got = mi_shaderstate_get(&grandchild, "k", &size);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(4, size);
        EXPECT_EQ(42, *static_cast<int*>(got));
        // Setting a null pointer of size 0 through the child removes the entry for the whole
        // sample, as the get through s then shows.
        EXPECT_TRUE(mi_shaderstate_set(&child, "k", nullptr, 0, 1));  // withdrawn
        EXPECT_EQ(nullptr, mi_shaderstate_get(s.get(), "k", &size));
        EXPECT_EQ(0, size);
    }
    EXPECT_EQ(nullptr, s.state.renderer);
}

TEST_F(Construction, FrameBufferPutsAtTheSamplesPixel) {
    // The frame is 4 by 3; buffer 1 has code 13 and buffer 2 code 10, the bit numbers TypeLists
    // gives rgba_fp and z.
    tqtest::world().frameBuffers.allocate(4, 3, {{1, tqhost::UserFrameBuffer{13, true}}, {2, tqhost::UserFrameBuffer{10, true}}});
    tqhost::SampleState s;
    miColor c{1, 2, 3, 4};
    // Without a sample scope the pixel comes from the raster position: x 2.5 falls in column 2,
    // and y 0.5 is the bottom row, index 2 of 3, so blue (3) lands at user(1, 2, 2)[2].
    s.state.rasterX = 2.5f;
    s.state.rasterY = 0.5f;  // bottom row
    EXPECT_TRUE(mi_fb_put(s.get(), 1, &c));
    EXPECT_EQ(3.0f, tqtest::world().frameBuffers.user(1, 2, 2)[2]);
    EXPECT_FALSE(mi_fb_put(s.get(), 0, &c));  // not declared
    {
        // Inside a scope the value lands at user(2, 0, 0), not at the raster position still set
        // above.
        tqhost::SampleScope sample(s.state, 0, 0);
        float depth = 9;
        // The z buffer takes one float from the pointer, so the next word stays 0.
        EXPECT_TRUE(mi_fb_put(s.get(), 2, &depth));
        EXPECT_EQ(9.0f, tqtest::world().frameBuffers.user(2, 0, 0)[0]);
        EXPECT_EQ(0.0f, tqtest::world().frameBuffers.user(2, 0, 0)[1]);
    }
    // Column 4 is past a width of 4, and NaN lies in no column; both are refused.
    s.state.rasterX = 4.0f;
    EXPECT_FALSE(mi_fb_put(s.get(), 1, &c));
    s.state.rasterX = std::nanf("");
    EXPECT_FALSE(mi_fb_put(s.get(), 1, &c));
}

// A 2 by 1 single-channel unsigned image round-trips through writeRawImage and readRawImage,
// including 4000000000, which does not fit a signed 32-bit word.
TEST_F(Construction, RawImagesRoundTripAndBadFilesAreRefused) {
    tqtest::TempDir dir("raw");
    tqhost::RawImage tags;
    tags.width = 2;
    tags.height = 1;
    tags.channels = 1;
    tags.sampleType = tqhost::rawUnsigned;
    tags.values = {7, 4000000000u};
    std::string path = (dir / "t.tt").string();
    tqhost::writeRawImage(path, tags);
    tqhost::RawImage back = tqhost::readRawImage(path);
    EXPECT_EQ(tags.values, back.values);
    // The header is little-endian words after the magic.
    const std::string file = tqtest::readFile(path);
    std::vector<unsigned char> bytes(file.begin(), file.end());
    // 4 magic bytes, plus five 4-byte header words, plus two 4-byte values, makes 32 bytes.
    ASSERT_EQ(4u + 5 * 4 + 2 * 4, bytes.size());
    EXPECT_EQ(std::string("TQRB"), std::string(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(2, bytes[8]);   // width
    EXPECT_EQ(2, bytes[20]);  // sample type
    EXPECT_EQ(7, bytes[24]);
    // Cut short, or with a word more.
    std::ofstream(dir / "short.tt", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
    EXPECT_THROW(tqhost::readRawImage((dir / "short.tt").string()), tqhost::SceneError);
    // Appending five bytes to the full image, one and then four, makes a file longer than its
    // header says, and that too throws.
    bytes.push_back(0);
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    std::ofstream(dir / "long.tt", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_THROW(tqhost::readRawImage((dir / "long.tt").string()), tqhost::SceneError);
}

// writeOutputs goes on past a failing statement: of four statements only b.png is written, and
// each of the three failures is one host error, in list order.
TEST_F(Construction, AnUnwritableStatementIsNamedAndTheOthersAreWritten) {
    tqtest::TempDir dir("outputs");
    // A 2 by 2 frame with no user buffers; the colour image is 2 x 2 pixels x 4 channels = 16
    // floats, all 0.5.
    tqtest::world().frameBuffers.allocate(2, 2, {});
    tqhost::Image colour;
    colour.width = colour.height = 2;
    colour.pixels.assign(16, 0.5f);
    miOutputMask types = 0, interpolation = 0;
    mi_api_output_type_identify(&types, &interpolation, handed("+rgba"));
    miTag bad = mi_api_output_file_def(types, interpolation, handed("nosuchformat"), handed("a.xyz"));
    miTag good = mi_api_output_file_def(types, interpolation, handed("png"), handed("b.png"));
    miTag depth = mi_api_output_file_def(types, interpolation, handed("zt"), handed("c.zt"));  // no z in it
    miTag escape = mi_api_output_file_def(types, interpolation, handed("png"), handed("../d.png"));
    // Each append returns the head, so the nested calls chain bad, good, depth and escape into one
    // list headed by bad.
    miTag list = mi_api_function_append(mi_api_function_append(mi_api_function_append(bad, good), depth), escape);
    tqhost::WriteReport report;
    tqhost::writeOutputs(host().log(), tqtest::world().construction, list, tqtest::world().frameBuffers, colour,
                         dir.string(), report);
    // The written path is the statement's file joined to the directory passed in.
    EXPECT_EQ(std::vector<std::string>{(dir / "b.png").string()}, report.written);
    EXPECT_EQ(3u, report.failures.size());
    std::vector<std::string> errors = hostErrors();
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ("output statement (format 'nosuchformat', file 'a.xyz'): unknown output format 'nosuchformat' (the "
              "formats are exr, png, tif and tiff)",
              errors[0]);
    EXPECT_NE(std::string::npos, errors[1].find("file 'c.zt'): format 'zt' writes type 'z'"));
    EXPECT_NE(std::string::npos, errors[2].find("'../d.png'): the file must be a relative path"));
    tqhost::Image back = tqhost::readImage((dir / "b.png").string());
    // 0.5 is stored in 8 bits as 128/255, which is within 1/255 of 0.5.
    EXPECT_NEAR(0.5f, back.at(1, 1)[0], 1.0f / 255);
}

// A statement's file warns, with counts, of the values it cannot hold: by
// its type (8 and 16 bits clamped, half infinite beyond 65504) or by its
// format (PNG holds no floats: 8 bits); the file holds what the warning says.
TEST_F(Construction, StatementsWarnOfValuesTheirFilesCannotHold) {
    tqtest::TempDir dir("lost");
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* format;
        const char* types;
        float value, alpha;  // rendered, in R, G and B; in A
        float back, backAlpha;  // read from the file (a PNG's colour times its alpha)
        std::string lost;   // the warning before the keeper, after the path
    };
    // Both pixels carry the same value in R, G and B, so an out-of-range value is counted 2 x 3 =
    // 6 times; alpha, 1 or 0.25, is never counted.
    const std::string six = "6 values ";
    // An alpha of 0.25 in 8 bits is 64/255 (0.25 x 255 = 63.75 rounds to 64). A PNG read back
    // gives its colour times that alpha, so both the clamped 0.5 / 0.25 = 2 and the unclamped 0.25
    // / 0.25 = 1 read as 1 x 64/255.
    const float q64 = 64.0f / 255;
    const Row rows[] = {
        {"exr", "+rgba_h", 70000, 1, inf, 1, six + "beyond half's range (65504) written as infinite"},
        {"exr", "+rgba_h", -70000, 1, -inf, 1, six + "beyond half's range (65504) written as infinite"},
        {"tif", "+rgba_h", 70000, 1, 70000, 1, ""},  // TIFF holds half as float
        {"exr", "+rgba_fp", 70000, 1, 70000, 1, ""},
        {"tif", "+rgba_fp", 70000, 1, 70000, 1, ""},
        {"png", "+rgba_fp", 2, 1, 1, 1, six + "outside 0 to 1 clamped to 8 bits"},
        {"png", "+rgba_h", 70000, 1, 1, 1, six + "outside 0 to 1 clamped to 8 bits"},
        {"png", "+rgba_16", -0.5f, 1, 0, 1, six + "outside 0 to 1 clamped to 16 bits"},
        {"exr", "+rgba_16", 1.5f, 1, 1, 1, six + "outside 0 to 1 clamped to 16 bits"},
        {"exr", "+rgba", 0.5f, 1, throughHalf(128.0f / 255), 1, ""},
        {"exr", "+rgba_h", 65504, 1, 65504, 1, ""},
        // PNG stores the colour divided by the alpha: 0.5 / 0.25 is clamped.
        {"png", "+rgba", 0.5f, 0.25f, q64, q64, six + "outside 0 to 1 clamped to 8 bits"},
        {"png", "+rgba", 0.25f, 0.25f, q64, q64, ""},
        {"tif", "+rgba", 0.5f, 0.25f, 128.0f / 255, q64, ""},
    };
    // Every row writes the same 2 by 1 frame with no user buffers, so only the colour image
    // changes.
    tqtest::world().frameBuffers.allocate(2, 1, {});
    tqhost::Image colour;
    colour.width = 2;
    colour.height = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + r.types + " " + std::to_string(r.value));
        // Two RGBA pixels, each with R = G = B = value and A = alpha.
        colour.pixels = {r.value, r.value, r.value, r.alpha, r.value, r.value, r.value, r.alpha};
        tqhost::OutputStatement s;
        std::string bad;
        ASSERT_TRUE(tqhost::parseTypeList(r.types, s.types, s.interpolation, bad));
        s.format = r.format;
        const std::string path = (dir / (std::string("lost.") + r.format)).string();
        // The log is cleared for each row so that the warnings compared are this write's alone.
        host().log().clear();
        tqhost::writeOutput(host().log(), s, tqtest::world().frameBuffers, colour, path, 2);
        // A row that loses nothing expects no warning; otherwise it expects one warning made of
        // the path, the counts, and the hint naming the float types that keep such values.
        EXPECT_EQ(r.lost.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{path + ": " + r.lost +
                                                            "; a float type ('rgba_fp', 'rgb_fp', 'a_fp', 's_fp') in "
                                                            "format 'exr' or 'tif' keeps them"},
                  host().log().texts(tqhost::Level::Warning));
        const tqhost::Image read = tqhost::readImage(path);
        // Pixel (1, 0) is read back; both pixels hold the same values.
        const float* back = read.at(1, 0);
        // Channels 0 to 2 are compared with back, and the alpha with backAlpha.
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(c < 3 ? r.back : r.backAlpha, back[c]) << c;
    }
}

// One EXR of several types: the colour as R, G, B, A and each user buffer as
// its layer fb<k>, each channel at its type's precision (8 bits kept as
// half, the values an 8-bit buffer holds).
TEST_F(Construction, OneExrHoldsEveryTypeAtItsPrecision) {
    tqtest::TempDir dir("exr");
    const OIIO::TypeDesc F = OIIO::TypeDesc::FLOAT, H = OIIO::TypeDesc::HALF;
    // These are the values an 8-bit buffer holds, stored as half: 0.3 x 255 = 76.5 rounds to 77
    // and 0.5 x 255 = 127.5 to 128, each then rounded through half.
    const float q77 = throughHalf(77.0f / 255), q128 = throughHalf(128.0f / 255);
    struct Row {
        const char* list;
        std::vector<std::string> names;  // empty: refused, naming the channel below
        std::vector<OIIO::TypeDesc> formats;
        std::vector<float> pixel;  // at (1, 0)
        const char* error;
        std::string lost;  // the warning of values the types cannot hold, after the path
    };
    const std::string keeper = "; a float type ('rgba_fp', 'rgb_fp', 'a_fp', 's_fp') in format 'exr' or 'tif' keeps them";
    const Row rows[] = {
        {"+rgba_fp,+fb0,-fb3",
         {"R", "G", "B", "A", "fb0.R", "fb0.G", "fb0.B", "fb0.A", "fb3.R", "fb3.G", "fb3.B", "fb3.A"},
         {F, F, F, F, H, H, H, H, F, F, F, F},
         {0.25f, 0.5f, 0.75f, 1, q77, q128, 1, 0, 2, -1, 0.1f, 1e30f},
         "", "2 values outside 0 to 1 clamped to 8 bits" + keeper},
        // Two user buffers alone are layers as well.
        {"fb0,fb5", {"fb0.R", "fb0.G", "fb0.B", "fb0.A", "fb5.R", "fb5.G", "fb5.B"},
         {H, H, H, H, H, H, H}, {q77, q128, 1, 0, throughHalf(0.3f), throughHalf(1e6f), -2}, "",
         "1 value beyond half's range (65504) written as infinite; 2 values outside 0 to 1 clamped to 8 bits" +
             keeper},
        {"+rgb_h,-z", {"R", "G", "B", "Z"}, {H, H, H, F}, {throughHalf(0.25f), 0.5f, 0.75f, 6.5f}, "", ""},
        {"+rgba,+rgb_fp", {}, {}, {}, "two types of the statement give the channel 'R'", ""},
    };
    // Buffer 0 has code 0 (rgba), buffer 3 code 13 (rgba_fp) and buffer 5 code 22 (rgb_h), the bit
    // numbers TypeLists gives these names. So fb0 is stored as half at 8-bit values, fb3 as full
    // floats, and fb5 as three half channels.
    tqtest::world().frameBuffers.allocate(2, 1, {{0, tqhost::UserFrameBuffer{0, true}}, {3, tqhost::UserFrameBuffer{13, false}},
                                   {5, tqhost::UserFrameBuffer{22, true}}});
    // fb0's 1.5 and -1 clamp to 1 and 0 in 8 bits: these are the 2 clamped values of the first two
    // rows. fb5's 1e6 is past half's 65504, the 1 infinite value of the second row. fb3 keeps 2,
    // -1 and 1e30 as floats.
    const miColor fb0{0.3f, 0.5f, 1.5f, -1}, fb3{2, -1, 0.1f, 1e30f}, fb5{0.3f, 1e6f, -2, 1};
    EXPECT_TRUE(tqtest::world().frameBuffers.put(0, 1, 0, &fb0));
    EXPECT_TRUE(tqtest::world().frameBuffers.put(3, 1, 0, &fb3));
    EXPECT_TRUE(tqtest::world().frameBuffers.put(5, 1, 0, &fb5));
    // The eye hit at (1, 0) with depth 6.5 is what the third row reads in its Z channel.
    tqtest::world().frameBuffers.putEyeHit(1, 0, 6.5f, miVector{0, 0, 1}, miVector{0, 0, 0}, 0);
    tqhost::Image colour;
    colour.width = 2;
    colour.height = 1;
    // The colour is zero except at pixel (1, 0), which lets the check after reading require 0 in
    // every channel at (0, 0).
    colour.pixels.assign(8, 0.0f);
    const float c[4] = {0.25f, 0.5f, 0.75f, 1};
    std::copy(c, c + 4, colour.at(1, 0));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.list);
        tqhost::OutputStatement s;
        std::string bad;
        ASSERT_TRUE(tqhost::parseTypeList(r.list, s.types, s.interpolation, bad));
        s.format = "exr";
        std::string path = (dir / "all.exr").string();
        // The file is removed first so that a refused row can show writeOutput left no file, and a
        // written row is never read from an earlier one.
        fs::remove(path);
        // An empty names list marks a row that writeOutput must refuse with SceneError, such as
        // '+rgba,+rgb_fp', whose two types both give channel R.
        if (r.names.empty()) {
            try {
                tqhost::writeOutput(host().log(), s, tqtest::world().frameBuffers, colour, path);
                ADD_FAILURE() << "written";
            } catch (const tqhost::SceneError& e) {
                EXPECT_EQ(r.error, std::string(e.what()));
            }
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        host().log().clear();
        tqhost::writeOutput(host().log(), s, tqtest::world().frameBuffers, colour, path);
        EXPECT_EQ(r.lost.empty() ? std::vector<std::string>{} : std::vector<std::string>{path + ": " + r.lost},
                  host().log().texts(tqhost::Level::Warning));
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_EQ(r.names, spec.channelnames);
        std::vector<OIIO::TypeDesc> formats;
        for (int i = 0; i < spec.nchannels; ++i) formats.push_back(spec.channelformat(i));
        EXPECT_EQ(r.formats, formats);
        std::vector<float> all(2 * spec.nchannels);
        // All channels of both pixels are read as float, pixel (0, 0) first, so pixel (1, 0)
        // starts at index nchannels.
        ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, F, all.data()));
        // Exact equality holds because the expected values were already put through half wherever
        // the file stores half.
        EXPECT_EQ(r.pixel, std::vector<float>(all.begin() + spec.nchannels, all.end()));
        for (int i = 0; i < spec.nchannels; ++i) EXPECT_EQ(0.0f, all[i]) << i;  // nothing put at (0, 0)
    }
}

}  // namespace
