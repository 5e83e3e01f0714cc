// passnodes: the multipass geometry set-ups tqMultipassGeometry_v5, _v6 and
// tqMultipassGeometry8_v5 through the host's scene construction: the buffers
// they declare, their output statements, the lens they insert, and every
// construction call made to fail.
#include <algorithm>

#include "multipass.h"
#include "core/construction.h"
#include "core/sample.h"

namespace {

using tqhost::Level;
using tqtest::fbEnable;
using tqtest::masks;
using tqtest::onlyLens;
using tqtest::outputs;
using tqtest::userBuffer;

// Fixture adding geometry(), which creates a set-up named "setup" with user buffers on, filled
// from parallel enable, name and type vectors.
class Multipass : public tqtest::PassnodesTest {
protected:
    // A geometry set-up with the given user buffers (the arrays of _v5 and
    // _v6, the fb<k> fields of the eight-buffer one); standard outputs off.
    tqhost::Instance& geometry(const std::string& shader, const std::vector<int>& enable,
                               const std::vector<std::string>& names, const std::vector<int>& types) {
        tqhost::Instance& g = host().create(shader, "setup");
        g.setBoolean("userFrameBuffersEnable", 1);
        // The eight-buffer shader has separate fields fb<k>Enable. The other two index arrays as
        // fbEnable[k].
        const bool eight = shader == "tqMultipassGeometry8_v5";
        auto field = [eight](const char* name, size_t k) {
            return eight ? "fb" + std::to_string(k) + name : std::string("fb") + name + "[" + std::to_string(k) + "]";
        };
        // Array lengths are set before the elements, each from its own vector's length. Vectors of
        // different lengths therefore give arrays of different lengths.
        if (!eight) {
            g.setArray("fbEnable", static_cast<int>(enable.size()));
            g.setArray("fbFileName", static_cast<int>(names.size()));
            g.setArray("fbType", static_cast<int>(types.size()));
        }
        for (size_t k = 0; k < enable.size(); ++k) g.setBoolean(field("Enable", k), enable[k]);
        for (size_t k = 0; k < names.size(); ++k) g.setTag(field("FileName", k), text(names[k]));
        for (size_t k = 0; k < types.size(); ++k) g.setInteger(field("Type", k), types[k]);
        return g;
    }
};

TEST_F(Multipass, ArraySetUpDeclaresBuffersOutputsAndLens) {
    // Buffer 0 gets type 113 and buffer 2 gets type 2. Buffer 1 is disabled, so its name "unused"
    // is never turned into an output.
    tqhost::Instance& g = geometry("tqMultipassGeometry_v6", {1, 0, 1}, {"pass0.###.exr", "unused", "p2.#.tif"},
                                        {113, 0, 2});
    // Frame 42 is padded to the number of # marks: "###" gives 042 and "#" gives 42, as the
    // expected lines show.
    g.setInteger("frame", 42);
    g.setBoolean("depthEnable", 1);
    g.setTag("depthFileName", text("depth.###.zt"));
    // With depthInterpolate 0 the depth statement reads "400/0". Any nonzero value, such as 7 for
    // normals, counts as on and gives "800/800".
    g.setBoolean("depthInterpolate", 0);
    g.setBoolean("normalsEnable", 1);
    g.setTag("normalsFileName", text("n.nt"));
    g.setBoolean("normalsInterpolate", 7);
    g.setBoolean("tagEnable", 1);  // enabled with no name: disabled by its message
    tqhost::SampleState s;
    host().beginRender(s.get());
    // The expected order is: the header lines, the enabled user buffers in index order (buffer 1
    // left out), then depth, normals and tag, then the lens insertion and the set-up's end. The
    // lens's own init lines come after the set-up's end.
    const std::vector<std::string> expected = {
        "tqMultipassGeometry_v6 - init begin\n",
        "tqMultipassGeometry_v6 - user frame buffers enabled \n",
        "tqMultipassGeometry_v6 - frame number : 0042 \n",
        "tqMultipassGeometry    - adding frame buffer  0 output.\n",
        "tqMultipassGeometry    -        frame buffer type        : -rgba_fp\n",
        "tqMultipassGeometry    -        frame buffer file name   : pass0.042.exr\n",
        "tqMultipassGeometry    -        frame buffer file format : exr\n",
        "tqMultipassGeometry    - adding frame buffer  2 output.\n",
        "tqMultipassGeometry    -        frame buffer type        : +rgb\n",
        "tqMultipassGeometry    -        frame buffer file name   : p2.42.tif\n",
        "tqMultipassGeometry    -        frame buffer file format : tif\n",
        "tqMultipassGeometry    - adding Depth frame buffer output   : depth.042.zt\n",
        "tqMultipassGeometry    - adding Normals frame buffer output : n.nt\n",
        "tqMultipassGeometry    - disabling Object Tag frame buffer\n",
        "tqMultipassGeometry_v6 - adding lens shader : tqMultipassLens_v5 - begin\n",
        "tqMultipassGeometry_v6 - init end\n",
        "tqMultipassLens_v5 - init begin\n",
        "tqMultipassLens_v5 - user frame buffer evaluation enabled\n",
        "tqMultipassLens_v5 - user frame buffer 0 evaluation enabled\n",
        "tqMultipassLens_v5 - user frame buffer 1 evaluation disabled\n",
        "tqMultipassLens_v5 - user frame buffer 2 evaluation enabled\n",
        "tqMultipassLens_v5 - init end\n",
    };
    EXPECT_EQ(expected, lines(Level::Info));
    EXPECT_TRUE(lines(Level::Warning).empty());
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(2u, fbs.size());
    // Buffers are keyed by index, so buffer 2 is at(2). Type 113 is declared as code 13, not
    // interpolated. Type 2 is declared as code 2, interpolated.
    EXPECT_EQ(13, fbs.at(0).code);
    EXPECT_FALSE(fbs.at(0).interpolated);
    EXPECT_EQ(2, fbs.at(2).code);
    EXPECT_TRUE(fbs.at(2).interpolated);
    // A user buffer's list "fb0" has no sign: interpolated in the statement.
    const std::vector<std::string> statements = {masks(userBuffer(0), userBuffer(0)) + " exr pass0.042.exr",
                                                 masks(userBuffer(2), userBuffer(2)) + " tif p2.42.tif",
                                                 "400/0 zt depth.042.zt", "800/800 nt n.nt"};
    // Statements follow the same order as the log: user buffers, then depth, then normals.
    EXPECT_EQ(statements, outputs(s.camera));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ("tqMultipassLens_v5", lens->decl().name);
    EXPECT_EQ(1, lens->at<int>("userFrameBuffersEnable"));
    // The lens gets the enable array exactly as set, including buffer 1's 0.
    EXPECT_EQ((std::vector<int>{1, 0, 1}), fbEnable(*lens));
    host().endRender(s.get());
    std::vector<std::string> exits = lines(Level::Info);
    // On endRender the lens logs its exit just before the set-up's, so they are the last two info
    // lines.
    EXPECT_EQ("tqMultipassLens_v5 - exit\n", exits[exits.size() - 2]);
    EXPECT_EQ("tqMultipassGeometry_v6 - exit\n", exits.back());
}

TEST_F(Multipass, ShortNameAndTypeArraysAreNotReadBeyondTheirEnds) {
    // Three enables but one name and no types. Buffer 0's type is read from an empty array and is
    // logged as "+rgba_fp". Buffers 1 and 2 have no name element and are disabled.
    geometry("tqMultipassGeometry_v5", {1, 1, 1}, {"a.exr"}, {});
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(),
                                    "tqMultipassGeometry    -        frame buffer type        : +rgba_fp\n"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  1\n"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  2\n"));
    // Only buffer 0 is declared.
    EXPECT_EQ(1u, tqtest::world().construction.frameBuffers().size());
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // Disabled by the missing name, yet on for the lens.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), fbEnable(*lens));
}

// A user buffer whose file name has no format stops the set-up there: the
// buffers before it are declared and their statements added, and no lens is
// inserted.
TEST_F(Multipass, NameWithoutFormatStopsTheSetUp) {
    struct Row {
        const char* what;
        const char* shader;
        std::vector<std::string> names;
        std::vector<int> types;
        std::string statement;  // of buffer 0, the only one added
    };
    const Row rows[] = {
        {"NameWithoutFormatStopsTheSetUp", "tqMultipassGeometry_v5", {"a.tif", "noextension", "c.tif"}, {13, 13, 13},
         masks(userBuffer(0), userBuffer(0)) + " tif a.tif"},
        {"EightBufferNameWithoutFormatStopsTheSetUp", "tqMultipassGeometry8_v5", {"a.exr", "image.", "c.tif"}, {},
         masks(userBuffer(0), userBuffer(0)) + " exr a.exr"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        tqhost::Instance& g = geometry(r.shader, {1, 1, 1}, r.names, r.types);
        g.setBoolean("depthEnable", 1);
        g.setTag("depthFileName", text("d.zt"));
        tqhost::SampleState s;
        host().beginRender(s.get());
        auto fbs = tqtest::world().construction.frameBuffers();
        // Buffer 1 is declared before its format is parsed, so both 0 and 1 appear. Yet only
        // buffer 0's statement is added.
        ASSERT_EQ(2u, fbs.size());
        EXPECT_TRUE(fbs.count(0) && fbs.count(1));
        EXPECT_EQ(std::vector<std::string>{"tqMultipassGeometry    - Unable to parse output file format for frame buffer  1.\n"},
                  lines(Level::Warning));
        EXPECT_EQ(std::vector<std::string>{r.statement}, outputs(s.camera));
        // The stop also skips the enabled depth output and the lens: the camera has no lens list
        // and holds a single statement.
        EXPECT_EQ(miNULLTAG, s.camera.lensList);
        EXPECT_FALSE(logged(Level::Info, std::string(r.shader) + " - init end\n"));
        expectBalanced();
    }
}

// The results of declaring a buffer, identifying a type list and defining an
// output file are passed on untested: the set-up goes on to its end.
TEST_F(Multipass, SetUpPassesOnFailedBufferAndOutputCalls) {
    // The depth statement reads "400/400" because depthInterpolate is 1 in each row's set-up.
    const std::string user = masks(userBuffer(0), userBuffer(0)) + " tif a.tif", depth = "400/400 zt d.zt";
    // "after" counts the earlier calls of that function that succeed: the user buffer's call comes
    // first (0), then depth's (1). A failed type identify zeroes only that statement's masks. A
    // failed file definition or append drops only that statement.
    const FailedCall rows[] = {
        {"mi_api_framebuffer", 0, 0, {user, depth}},
        {"mi_api_output_type_identify", 0, 1, {"0/0 tif a.tif", depth}},
        {"mi_api_output_type_identify", 1, 1, {user, "0/0 zt d.zt"}},
        {"mi_api_output_file_def", 0, 1, {depth}},
        {"mi_api_output_file_def", 1, 1, {user}},
        {"mi_api_function_append", 0, 1, {depth}},
    };
    for (const FailedCall& r : rows) {
        SCOPED_TRACE(std::string(r.function) + " after " + std::to_string(r.after));
        expectSetUpGoesOn(
            r,
            [this] {
                tqhost::Instance& g = geometry("tqMultipassGeometry_v5", {1}, {"a.tif"}, {13});
                g.setBoolean("depthEnable", 1);
                g.setTag("depthFileName", text("d.zt"));
                g.setBoolean("depthInterpolate", 1);
            },
            {"tqMultipassGeometry    - adding frame buffer  0 output.\n",
             "tqMultipassGeometry    - adding Depth frame buffer output   : d.zt\n", "tqMultipassGeometry_v5 - init end\n"});
    }
}

// A connected enable flag is evaluated once and its value both decides the
// declaration and goes to the lens.
TEST_F(Multipass, ConnectedEnableDecidesDeclarationAndLensFlag) {
    // The enables are set to {1, 1, 0}, then elements 1 and 2 are connected to constants that
    // reverse them.
    tqhost::Instance& g = geometry("tqMultipassGeometry_v5", {1, 1, 0}, {"a.tif", "b.tif", "c.tif"}, {13, 13, 13});
    const miBoolean off = miFALSE, on = miTRUE;
    g.connect("fbEnable[1]", constant("off", tqhost::Type::boolean(), &off));
    g.connect("fbEnable[2]", constant("on", tqhost::Type::boolean(), &on));
    tqhost::Host::trace().clear();
    tqhost::SampleState s;
    host().beginRender(s.get());
    auto fbs = tqtest::world().construction.frameBuffers();
    // The declared buffers follow the connected values (0 and 2), not the set ones.
    EXPECT_EQ(2u, fbs.size());
    EXPECT_TRUE(fbs.count(0) && fbs.count(2));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ((std::vector<int>{1, 0, 1}), fbEnable(*lens));
    // Each constant ran exactly once, so the value given to the lens is the one already read for
    // the declaration.
    std::vector<std::string> r = ran();
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "off"));
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "on"));
}

// A file name tag that names no string record (none at all, or another kind)
// disables its buffer as an empty name does, without an access of the tag.
TEST_F(Multipass, NameTagThatIsNoStringDisablesTheBuffer) {
    tqhost::Instance& g = geometry("tqMultipassGeometry_v5", {1, 1, 1}, {"a.tif", "b.tif", "c.tif"}, {13, 13, 13});
    miInstance leaf{};
    // 4242 is a tag with no record behind it.
    g.setTag("fbFileName[0]", 4242);
    // An instance record, which is not a string.
    g.setTag("fbFileName[1]", host().db().addInstance(leaf, "x.tif"));
    // A data record, a kind other than a string.
    g.setTag("fbFileName[2]", host().db().addRecord(tqhost::dbTypeData, "d.tif", 6));
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    for (const char* line : {"tqMultipassGeometry    - disabling frame buffer  0\n",
                             "tqMultipassGeometry    - disabling frame buffer  1\n",
                             "tqMultipassGeometry    - disabling frame buffer  2\n"})
        EXPECT_NE(info.end(), std::find(info.begin(), info.end(), line)) << line;
    EXPECT_TRUE(tqtest::world().construction.frameBuffers().empty());
    EXPECT_TRUE(host().db().errors().empty());
}

// An empty name disables the buffer before its type is evaluated.
TEST_F(Multipass, EmptyNameDisablesWithoutEvaluatingTheType) {
    // Buffer 0 has an empty name. The types are connected to constants so their evaluations can be
    // counted.
    tqhost::Instance& g = geometry("tqMultipassGeometry_v5", {1, 1}, {"", "b.tif"}, {13, 13});
    g.connect("fbType[0]", constantInteger("type0", 2));
    g.connect("fbType[1]", constantInteger("type1", 2));
    tqhost::Host::trace().clear();
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  0\n"));
    std::vector<std::string> r = ran();
    // type0 never ran, because the empty name disabled buffer 0 first. type1 ran once.
    EXPECT_EQ(0, std::count(r.begin(), r.end(), "type0"));
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "type1"));
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(1u, fbs.size());
    // Buffer 1's type 2 becomes code 2.
    EXPECT_EQ(2, fbs.at(1).code);
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // Buffer 0 stays on for the lens, although it was disabled for the declaration.
    EXPECT_EQ((std::vector<int>{1, 1}), fbEnable(*lens));
}

TEST_F(Multipass, UserBuffersOffStillAddOutputsAndTheLens) {
    // Created without the fixture, so userFrameBuffersEnable is left unset. fb0 is enabled and
    // named, yet declares nothing.
    tqhost::Instance& g = host().create("tqMultipassGeometry8_v5", "setup");
    g.setBoolean("fb0Enable", 1);
    g.setTag("fb0FileName", text("never.tif"));
    g.setBoolean("motionEnable", 1);
    g.setTag("motionFileName", text("m.mt"));
    g.setBoolean("motionInterpolate", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_TRUE(tqtest::world().construction.frameBuffers().empty());
    // Motion with interpolation on gives the "4000/4000" masks.
    EXPECT_EQ(std::vector<std::string>{"4000/4000 mt m.mt"}, outputs(s.camera));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ("tqMultipassLens8_v5", lens->decl().name);
    EXPECT_EQ(0, lens->at<int>("userFrameBuffersEnable"));
    // Every lens flag is 0, fb0 included, although it was set to 1.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(0, lens->at<int>("fb" + std::to_string(k) + "Enable"));
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry8_v5 - user frame buffers disabled \n"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassLens8_v5 - user frame buffer evaluation disabled\n"));
}

// Every construction call of the lens insertion, made to fail in turn.
TEST_F(Multipass, LensInsertionFailures) {
    const std::string p = "tqMultipassGeometry_v5 - addLensShader - ";
    struct Row {
        const char* function;
        int after;
        std::string warning;  // empty: none
        bool appended;
        std::vector<int> lensFlags;  // the lens's fbEnable when appended
        int lensOn;
    };
    // Parameter calls come in this order: userFrameBuffersEnable's name and value, then fbEnable's
    // name, push, elements 0 and 1 with their values, and pop. A failed value "after 2" is the
    // third value call, element 1's 0. Failing the function call or its end leaves no lens. The
    // other failures leave the lens with whatever was set before the failure.
    const Row rows[] = {
        {"mi_api_function_call", 0, p + "error creating function for shader : tqMultipassLens_v5\n", false, {}, 0},
        {"mi_api_parameter_name", 0, p + "error creating parameter userFrameBuffersEnable for shader tqMultipassLens_v5\n",
         true, {1, 0}, 0},
        {"mi_api_parameter_value", 0,
         p + "error setting value 1 for parameter userFrameBuffersEnable for shader tqMultipassLens_v5\n", true, {1, 0}, 0},
        {"mi_api_parameter_name", 1, p + "error creating parameter fbEnable for shader tqMultipassLens_v5\n", true, {}, 1},
        {"mi_api_parameter_push", 0, p + "error creating pushing array parameter fbEnable for shader tqMultipassLens_v5\n",
         true, {}, 1},
        {"mi_api_new_array_element", 1,
         p + "error creating creating space for new array element 1 in parameter fbEnable for shader tqMultipassLens_v5\n",
         true, {1}, 1},
        {"mi_api_parameter_value", 2, p + "error setting value 0 for parameter fbEnable for shader tqMultipassLens_v5\n",
         true, {1, 0}, 1},
        {"mi_api_parameter_pop", 0, p + "error creating popping array parameter fbEnable for shader tqMultipassLens_v5\n",
         true, {1, 0}, 1},
        {"mi_api_function_call_end", 0,
         p + "error finishing creation of function for shader : tqMultipassLens_v5\n", false, {}, 0},
        // The first append is the output statement's; the lens's fails
        // silently and leaves the list as it was.
        {"mi_api_function_append", 1, "", false, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.function) + " after " + std::to_string(r.after));
        fresh();
        geometry("tqMultipassGeometry_v5", {1, 0}, {"a.tif", "b.tif"}, {13, 13});
        // "after" is the number of earlier calls of that function left to succeed before the
        // failing one.
        tqtest::world().construction.failNext(r.function, r.after);
        tqhost::SampleState s;
        host().beginRender(s.get());
        std::vector<std::string> warnings = lines(Level::Warning);
        EXPECT_EQ(r.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.warning}, warnings);
        // The output statement comes before the lens insertion, so it is present in every row.
        EXPECT_EQ(1u, outputs(s.camera).size());
        tqhost::Instance* lens = onlyLens(s.camera);
        EXPECT_EQ(r.appended, lens != nullptr);
        if (lens) {
            EXPECT_EQ(r.lensFlags, fbEnable(*lens));
            EXPECT_EQ(r.lensOn, lens->at<int>("userFrameBuffersEnable"));
        }
        // The set-up goes on to its end whatever the insertion met.
        std::vector<std::string> info = lines(Level::Info);
        EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry_v5 - init end\n"));
        host().endRender(s.get());
        // Whatever the insertion met, endRender leaves no live memory and no log entry at the Host
        // level.
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_EQ(0u, host().log().count(Level::Host));
    }
}

TEST_F(Multipass, EightBufferLensParameterFailureSkipsOnlyThatOne) {
    tqhost::Instance& g = host().create("tqMultipassGeometry8_v5", "setup");
    g.setBoolean("userFrameBuffersEnable", 1);
    // All eight are enabled but none is named.
    for (int k = 0; k < 8; ++k) g.setBoolean("fb" + std::to_string(k) + "Enable", 1);
    // userFrameBuffersEnable, fb0Enable, fb1Enable, fb2Enable, then fb3Enable.
    tqtest::world().construction.failNext("mi_api_parameter_name", 4);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ(std::vector<std::string>{"tqMultipassGeometry8_v5 - addLensShader - error creating parameter fb3Enable "
                                       "for shader tqMultipassLens8_v5\n"},
              lines(Level::Warning));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // Only fb3 is missing, left at 0. The flags on either side of it are still set.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(k == 3 ? 0 : 1, lens->at<int>("fb" + std::to_string(k) + "Enable")) << k;
    // Every buffer was enabled without a name.
    std::vector<std::string> info = lines(Level::Info);
    // One disabling line per buffer, eight in all.
    EXPECT_EQ(8, std::count_if(info.begin(), info.end(), [](const std::string& l) {
                  return l.rfind("tqMultipassGeometry    - disabling frame buffer ", 0) == 0;
              }));
}

TEST_F(Multipass, EmptyFlagListStillSetsAnEmptyArray) {
    // Created with no fields set, so the fbEnable list it hands to the lens has no elements.
    host().create("tqMultipassGeometry_v5", "setup");  // user frame buffers off
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> calls = tqtest::world().construction.calls();
    // Even with no elements, fbEnable is named, pushed and popped in three consecutive calls,
    // which gives the lens an empty array.
    auto name = std::find(calls.begin(), calls.end(), "mi_api_parameter_name fbEnable");
    ASSERT_NE(calls.end(), name);
    ASSERT_LT(name + 2, calls.end());
    EXPECT_EQ("mi_api_parameter_push 1", *(name + 1));
    EXPECT_EQ("mi_api_parameter_pop", *(name + 2));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_TRUE(fbEnable(*lens).empty());
}

}  // namespace
