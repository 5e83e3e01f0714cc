// passnodes: the multipass geometry set-up through the host's scene
// construction (failures included), the lenses' per-ray data, the surfaces'
// pass logic, and real renders read back from their files.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "passnodes/tqMultipassData.h"
#include "passnodes/tqMultipassGeometry.h"
#include "core/construction.h"
#include "core/framebuffers.h"
#include "output/statements.h"
#include "render/render.h"
#include "core/sample.h"
#include "output/raw.h"
#include "render/scenemode.h"
#include "render/passes.h"

namespace {

namespace fs = std::filesystem;
using tqhost::Level;

// Tests the multipass shader library loaded into a test host. The geometry set-up shaders run in
// beginRender, where they declare user frame buffers, add output statements to the camera and
// append a lens. The lens publishes a per-ray data block under the shader-state key "TMPDV5". The
// surface reads that block to evaluate passes into it and into the buffers. Scene renders write
// files that are read back. The Multipass fixture's helpers read the camera's lens and output
// lists from the host's construction record, and Surface and MultipassRender build on it. Failures
// are injected with failNext on a named construction call. kError is the colour the tests expect
// for a pass the surface cannot give.
const miColor kError{1000.0f, 0.0f, 0.0f, 0.0f};

// Fixture with the passnodes library loaded before each test. Table-driven tests call fresh() at
// the top of every row, resetting the host and turning tracing back on so that one row's log,
// declarations and calls do not reach the next.
class Multipass : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Loaded after the base SetUp has made the host, so every test body can create passnodes
        // instances straight away.
        host().loadLibrary(tqhost::libraryPath("passnodes"));
    }
    void fresh() {
        host().reset();
        host().setTracing(true);
    }
    // File-name parameters take string tags, so each name is first stored in the host database and
    // its tag is handed to setTag.
    miTag text(const std::string& s) { return host().db().addString(s); }
    // Messages logged at exactly this level, in the order they were logged; tests compare whole
    // sequences or search them with std::find.
    std::vector<std::string> lines(Level level) const { return tqhost::host().log().texts(level); }
    // The instance of the lens appended to a camera, or null.
    tqhost::Instance* onlyLens(const miCamera& camera) {
        // Anything but exactly one lens gives null, so a test can tell a set-up that appended
        // nothing from one that appended its lens.
        std::vector<miTag> lenses = tqtest::world().construction.list(camera.lensList);
        if (lenses.size() != 1) return nullptr;
        return tqtest::world().construction.function(lenses[0]);
    }
    // The lens's fbEnable elements.
    std::vector<int> fbEnable(tqhost::Instance& lens) {
        std::vector<int> out;
        int n = 0;
        // The element count is read as the 4-byte int that lies 4 bytes past the parameter's
        // offset in the instance record; each element is then read by its indexed name.
        std::memcpy(&n, lens.record() + lens.offsetOf("fbEnable") + 4, 4);
        for (int k = 0; k < n; ++k) out.push_back(lens.at<int>("fbEnable[" + std::to_string(k) + "]"));
        return out;
    }
    // A tqMultipassGeometry_v5/_v6 with the given buffers; standard outputs off.
    tqhost::Instance& arrayGeometry(const std::string& shader, const std::vector<int>& enable,
                                    const std::vector<std::string>& names, const std::vector<int>& types) {
        // The three arrays are sized independently, so a test can make fbFileName or fbType
        // shorter than fbEnable and check that the set-up does not read past their ends.
        tqhost::Instance& g = host().create(shader, "setup");
        // Without this flag the set-up declares no user buffers (see
        // UserBuffersOffStillAddOutputsAndTheLens), so every array test turns it on.
        g.setBoolean("userFrameBuffersEnable", 1);
        g.setArray("fbEnable", static_cast<int>(enable.size()));
        g.setArray("fbFileName", static_cast<int>(names.size()));
        g.setArray("fbType", static_cast<int>(types.size()));
        for (size_t k = 0; k < enable.size(); ++k) g.setBoolean("fbEnable[" + std::to_string(k) + "]", enable[k]);
        for (size_t k = 0; k < names.size(); ++k) g.setTag("fbFileName[" + std::to_string(k) + "]", text(names[k]));
        for (size_t k = 0; k < types.size(); ++k) g.setInteger("fbType[" + std::to_string(k) + "]", types[k]);
        return g;
    }
    // Output statements of a camera: "types format file".
    std::vector<std::string> outputs(const miCamera& camera) {
        std::vector<std::string> out;
        // One string per statement, in list order: hex type mask, slash, hex interpolation mask,
        // then format and file. For example, a depth output without interpolation shows as "400/0
        // zt depth.042.zt".
        for (miTag t : tqtest::world().construction.list(camera.outputList)) {
            const tqhost::OutputStatement* s = tqtest::world().construction.output(t);
            // A listed tag that resolves to no output statement shows as "?", so the list length
            // still counts it.
            if (!s) {
                out.push_back("?");
                continue;
            }
            char mask[64];
            std::snprintf(mask, sizeof mask, "%llx/%llx", s->types, s->interpolation);
            out.push_back(std::string(mask) + " " + s->format + " " + s->file);
        }
        return out;
    }
};

// Mask of a single bit. For example, bit(32) prints with %llx as 100000000, the mask the tests
// expect for user buffer 0.
constexpr unsigned long long bit(int k) { return 1ull << k; }

TEST_F(Multipass, ArraySetUpDeclaresBuffersOutputsAndLens) {
    // Buffer 1 is disabled, so only buffers 0 and 2 are declared. The frame is 42: "###" pads it
    // to 042, while a single "#" gives 42, because the number is wider than the field.
    tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v6", {1, 0, 1}, {"pass0.###.exr", "unused", "p2.#.tif"},
                                        {113, 0, 2});
    g.setInteger("frame", 42);
    g.setBoolean("depthEnable", 1);
    g.setTag("depthFileName", text("depth.###.zt"));
    g.setBoolean("depthInterpolate", 0);
    g.setBoolean("normalsEnable", 1);
    g.setTag("normalsFileName", text("n.nt"));
    // Any nonzero value counts as on: the normals statement expects 800/800, both masks set.
    g.setBoolean("normalsInterpolate", 7);
    g.setBoolean("tagEnable", 1);  // enabled with no name: disabled by its message
    tqhost::SampleState s;
    host().beginRender(s.get());
    // The lens is added inside the geometry's init, but its own init lines come only after "init
    // end" of the geometry. Tag output is dropped because it has no name, while depth and normals
    // each log their file.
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
    // The map is keyed by buffer index, so the skipped buffer 1 leaves a gap and buffer 2 keeps
    // key 2. Type 113 is expected to declare code 13 without interpolation, and type 2 to declare
    // code 2 with interpolation.
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(2u, fbs.size());
    EXPECT_EQ(13, fbs.at(0).code);
    EXPECT_FALSE(fbs.at(0).interpolated);
    EXPECT_EQ(2, fbs.at(2).code);
    EXPECT_TRUE(fbs.at(2).interpolated);
    char fb0[32], fb2[32];
    // A user buffer's list "fb0" has no sign: interpolated in the statement.
    std::snprintf(fb0, sizeof fb0, "%llx/%llx", bit(32), bit(32));
    // Buffer 2 maps to bit 34, following the same 32 + index rule as buffer 0's bit 32.
    std::snprintf(fb2, sizeof fb2, "%llx/%llx", bit(34), bit(34));
    // Statement order is user buffers by index, then depth, then normals. Depth has interpolation
    // off, so it shows 400/0. The disabled tag output adds no statement.
    const std::vector<std::string> statements = {std::string(fb0) + " exr pass0.042.exr",
                                                 std::string(fb2) + " tif p2.42.tif", "400/0 zt depth.042.zt",
                                                 "800/800 nt n.nt"};
    EXPECT_EQ(statements, outputs(s.camera));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ("tqMultipassLens_v5", lens->decl().name);
    EXPECT_EQ(1, lens->at<int>("userFrameBuffersEnable"));
    // The lens gets every flag, the disabled buffer 1 included, so flag k still lines up with
    // buffer k.
    EXPECT_EQ((std::vector<int>{1, 0, 1}), fbEnable(*lens));
    host().endRender(s.get());
    std::vector<std::string> exits = lines(Level::Info);
    // On endRender the lens exits before the geometry, and both exit lines are the last two Info
    // lines.
    EXPECT_EQ("tqMultipassLens_v5 - exit\n", exits[exits.size() - 2]);
    EXPECT_EQ("tqMultipassGeometry_v6 - exit\n", exits.back());
}

TEST_F(Multipass, ShortNameAndTypeArraysAreNotReadBeyondTheirEnds) {
    // fbEnable has three elements, fbFileName one and fbType none. Buffer 0 gets a name but no
    // type element, and buffers 1 and 2 get no name.
    arrayGeometry("tqMultipassGeometry_v5", {1, 1, 1}, {"a.exr"}, {});
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    // Buffer 0's missing type element gives the "+rgba_fp" type line instead of a read past the
    // empty array.
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(),
                                    "tqMultipassGeometry    -        frame buffer type        : +rgba_fp\n"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  1\n"));
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  2\n"));
    EXPECT_EQ(1u, tqtest::world().construction.frameBuffers().size());
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // Disabled by the missing name, yet on for the lens.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), fbEnable(*lens));
}

// Buffer 1's name has no extension to take a format from.
TEST_F(Multipass, NameWithoutFormatStopsTheSetUp) {
    tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v5", {1, 1, 1}, {"a.tif", "noextension", "c.tif"},
                                        {13, 13, 13});
    g.setBoolean("depthEnable", 1);
    g.setTag("depthFileName", text("d.zt"));
    tqhost::SampleState s;
    host().beginRender(s.get());
    auto fbs = tqtest::world().construction.frameBuffers();
    // Buffer 1 is declared before its format is parsed, so the declarations stop at two and buffer
    // 2 is never reached.
    ASSERT_EQ(2u, fbs.size());
    EXPECT_TRUE(fbs.count(0) && fbs.count(1));
    EXPECT_EQ(std::vector<std::string>{"tqMultipassGeometry    - Unable to parse output file format for frame buffer  1.\n"},
              lines(Level::Warning));
    // Only buffer 0's statement exists. The depth output, which would follow the user buffers, is
    // never added.
    EXPECT_EQ(1u, outputs(s.camera).size());
    // The set-up returns before it reaches the lens, so the camera's lens list stays empty and
    // "init end" is never logged.
    EXPECT_EQ(miNULLTAG, s.camera.lensList);
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_EQ(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry_v5 - init end\n"));
}

TEST_F(Multipass, EightBufferNameWithoutFormatStopsTheSetUp) {
    tqhost::Instance& g = host().create("tqMultipassGeometry8_v5", "setup");
    g.setBoolean("userFrameBuffersEnable", 1);
    // "image." ends in a dot with nothing after it, which the eight-buffer set-up treats like a
    // missing extension.
    const char* names[3] = {"a.exr", "image.", "c.tif"};
    for (int k = 0; k < 3; ++k) {
        g.setBoolean("fb" + std::to_string(k) + "Enable", 1);
        g.setTag("fb" + std::to_string(k) + "FileName", text(names[k]));
    }
    g.setBoolean("depthEnable", 1);
    g.setTag("depthFileName", text("d.zt"));
    tqhost::SampleState s;
    host().beginRender(s.get());
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(2u, fbs.size());
    EXPECT_TRUE(fbs.count(0) && fbs.count(1));
    EXPECT_EQ(std::vector<std::string>{"tqMultipassGeometry    - Unable to parse output file format for frame buffer  1.\n"},
              lines(Level::Warning));
    char fb0[32];
    std::snprintf(fb0, sizeof fb0, "%llx/%llx", bit(32), bit(32));
    // Buffer 0 is the only statement. Its type mask and its interpolation mask are both bit 32.
    EXPECT_EQ(std::vector<std::string>{std::string(fb0) + " exr a.exr"}, outputs(s.camera));
    EXPECT_EQ(miNULLTAG, s.camera.lensList);
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_EQ(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry8_v5 - init end\n"));
}

// The results of declaring a buffer, identifying a type list and defining an
// output file are passed on untested: the set-up goes on to its end.
TEST_F(Multipass, SetUpPassesOnFailedBufferAndOutputCalls) {
    char fb0[32];
    std::snprintf(fb0, sizeof fb0, "%llx/%llx", bit(32), bit(32));
    // Expected statements when nothing fails: the user buffer, given as type 13, and depth with
    // interpolation on, 400/400.
    const std::string user = std::string(fb0) + " tif a.tif", depth = "400/400 zt d.zt";
    struct Row {
        const char* function;
        int after;
        size_t declared;
        std::vector<std::string> statements;
    };
    // In each row, after is the number of calls to that function let through before the one that
    // fails. declared is the expected buffer count, and statements is the expected output list.
    // For example, failing the second mi_api_output_type_identify leaves the user statement whole
    // and gives depth 0/0 masks.
    const Row rows[] = {
        {"mi_api_framebuffer", 0, 0, {user, depth}},
        {"mi_api_output_type_identify", 0, 1, {"0/0 tif a.tif", depth}},
        {"mi_api_output_type_identify", 1, 1, {user, "0/0 zt d.zt"}},
        {"mi_api_output_file_def", 0, 1, {depth}},
        {"mi_api_output_file_def", 1, 1, {user}},
        {"mi_api_function_append", 0, 1, {depth}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.function) + " after " + std::to_string(r.after));
        fresh();
        tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v5", {1}, {"a.tif"}, {13});
        g.setBoolean("depthEnable", 1);
        g.setTag("depthFileName", text("d.zt"));
        g.setBoolean("depthInterpolate", 1);
        // Armed after the instance is built and before beginRender, so only the set-up's own
        // construction calls are counted.
        tqtest::world().construction.failNext(r.function, r.after);
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ(r.declared, tqtest::world().construction.frameBuffers().size());
        EXPECT_EQ(r.statements, outputs(s.camera));
        // No row produces a warning, because the set-up checks none of these results; a failure
        // shows only as a missing buffer, zeroed masks or a missing statement.
        EXPECT_TRUE(lines(Level::Warning).empty());
        std::vector<std::string> info = lines(Level::Info);
        for (const char* line : {"tqMultipassGeometry    - adding frame buffer  0 output.\n",
                                 "tqMultipassGeometry    - adding Depth frame buffer output   : d.zt\n",
                                 "tqMultipassGeometry_v5 - init end\n"})
            EXPECT_NE(info.end(), std::find(info.begin(), info.end(), line)) << line;
        EXPECT_NE(nullptr, onlyLens(s.camera));
        host().endRender(s.get());
        // After endRender no host allocation may remain live, even in the rows where a call failed
        // and its statement was dropped.
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_EQ(0u, host().log().count(Level::Host));
    }
}

// A connected enable flag is evaluated once and its value both decides the
// declaration and goes to the lens.
TEST_F(Multipass, ConnectedEnableDecidesDeclarationAndLensFlag) {
    tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v5", {1, 1, 0}, {"a.tif", "b.tif", "c.tif"}, {13, 13, 13});
    // Each flag is passed by address to a constant shader, which gives it back when evaluated.
    const miBoolean off = miFALSE, on = miTRUE;
    g.connect("fbEnable[1]", constant("off", tqhost::Type::boolean(), &off));
    g.connect("fbEnable[2]", constant("on", tqhost::Type::boolean(), &on));
    // Cleared after the instances are built, so ran() then shows only the evaluations made during
    // beginRender.
    tqhost::Host::trace().clear();
    tqhost::SampleState s;
    host().beginRender(s.get());
    auto fbs = tqtest::world().construction.frameBuffers();
    EXPECT_EQ(2u, fbs.size());
    EXPECT_TRUE(fbs.count(0) && fbs.count(2));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // The lens gets the evaluated values, 0 for the connected "off" and 1 for the connected "on",
    // and not the literal flags {1, 1, 0} that the connections override.
    EXPECT_EQ((std::vector<int>{1, 0, 1}), fbEnable(*lens));
    std::vector<std::string> r = ran();
    // One run each: the set-up evaluates a connected flag once and uses that one value both to
    // declare the buffer and to fill the lens's flag.
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "off"));
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "on"));
}

// A file name tag that names no string record (none at all, or another kind)
// disables its buffer as an empty name does, without an access of the tag.
TEST_F(Multipass, NameTagThatIsNoStringDisablesTheBuffer) {
    tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v5", {1, 1, 1}, {"a.tif", "b.tif", "c.tif"}, {13, 13, 13});
    miInstance leaf{};
    // Element 0 gets a bare number as its tag, element 1 an instance record and element 2 a data
    // record, one for each kind of non-string tag.
    g.setTag("fbFileName[0]", 4242);
    g.setTag("fbFileName[1]", host().db().addInstance(leaf, "x.tif"));
    g.setTag("fbFileName[2]", host().db().addRecord(tqhost::dbTypeData, "d.tif", 6));
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    for (const char* line : {"tqMultipassGeometry    - disabling frame buffer  0\n",
                             "tqMultipassGeometry    - disabling frame buffer  1\n",
                             "tqMultipassGeometry    - disabling frame buffer  2\n"})
        EXPECT_NE(info.end(), std::find(info.begin(), info.end(), line)) << line;
    EXPECT_TRUE(tqtest::world().construction.frameBuffers().empty());
    // An empty database error list shows that none of the three tags was looked up as a string.
    EXPECT_TRUE(host().db().errors().empty());
}

// An empty name disables the buffer before its type is evaluated.
TEST_F(Multipass, EmptyNameDisablesWithoutEvaluatingTheType) {
    tqhost::Instance& g = arrayGeometry("tqMultipassGeometry_v5", {1, 1}, {"", "b.tif"}, {13, 13});
    // Both types come from connected constant shaders that give type 2, so ran() shows whether
    // each one was evaluated.
    g.connect("fbType[0]", constantInteger("type0", 2));
    g.connect("fbType[1]", constantInteger("type1", 2));
    tqhost::Host::trace().clear();
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometry    - disabling frame buffer  0\n"));
    std::vector<std::string> r = ran();
    // Buffer 0 has an empty name, and its type shader is not run.
    EXPECT_EQ(0, std::count(r.begin(), r.end(), "type0"));
    EXPECT_EQ(1, std::count(r.begin(), r.end(), "type1"));
    auto fbs = tqtest::world().construction.frameBuffers();
    ASSERT_EQ(1u, fbs.size());
    // Buffer 1 keeps key 1 and the connected type 2 as its code.
    EXPECT_EQ(2, fbs.at(1).code);
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    // Flags go to the lens as set, so buffer 0 stays on for the lens even though the set-up
    // disabled it.
    EXPECT_EQ((std::vector<int>{1, 1}), fbEnable(*lens));
}

TEST_F(Multipass, UserBuffersOffStillAddOutputsAndTheLens) {
    // userFrameBuffersEnable is never set here, so user buffers stay off even with fb0 enabled and
    // named.
    tqhost::Instance& g = host().create("tqMultipassGeometry8_v5", "setup");
    g.setBoolean("fb0Enable", 1);
    g.setTag("fb0FileName", text("never.tif"));
    g.setBoolean("motionEnable", 1);
    g.setTag("motionFileName", text("m.mt"));
    g.setBoolean("motionInterpolate", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_TRUE(tqtest::world().construction.frameBuffers().empty());
    // The motion output still gets its statement, with both masks 4000.
    EXPECT_EQ(std::vector<std::string>{"4000/4000 mt m.mt"}, outputs(s.camera));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ("tqMultipassLens8_v5", lens->decl().name);
    EXPECT_EQ(0, lens->at<int>("userFrameBuffersEnable"));
    // With user buffers off, every lens flag is 0, fb0Enable included, although fb0Enable is 1 on
    // the set-up.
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
    // Parameter calls run in this order: userFrameBuffersEnable, then fbEnable with its push, two
    // elements and pop. So parameter_name after 1 is fbEnable, and parameter_value after 2 sets
    // element 1. A failed parameter is left at its default: 0 for the scalar, and for the array
    // only the elements made before the failure. Only the two function-call failures and the
    // append failure leave the camera without a lens.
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
        // Two buffers, one enabled, so each row expects one output statement and, when the lens is
        // appended, two flags {1, 0}.
        arrayGeometry("tqMultipassGeometry_v5", {1, 0}, {"a.tif", "b.tif"}, {13, 13});
        tqtest::world().construction.failNext(r.function, r.after);
        tqhost::SampleState s;
        host().beginRender(s.get());
        std::vector<std::string> warnings = lines(Level::Warning);
        EXPECT_EQ(r.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.warning}, warnings);
        // The output statement is added before the lens, so no lens failure removes it.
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
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_EQ(0u, host().log().count(Level::Host));
    }
}

TEST_F(Multipass, EightBufferLensParameterFailureSkipsOnlyThatOne) {
    tqhost::Instance& g = host().create("tqMultipassGeometry8_v5", "setup");
    // All eight buffers are enabled without names, so the set-up disables every one, yet each flag
    // still goes to the lens.
    g.setBoolean("userFrameBuffersEnable", 1);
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
    // The lens parameter that failed stays at 0, and the seven after and before it keep 1.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(k == 3 ? 0 : 1, lens->at<int>("fb" + std::to_string(k) + "Enable")) << k;
    // Every buffer was enabled without a name.
    std::vector<std::string> info = lines(Level::Info);
    EXPECT_EQ(8, std::count_if(info.begin(), info.end(), [](const std::string& l) {
                  return l.rfind("tqMultipassGeometry    - disabling frame buffer ", 0) == 0;
              }));
}

TEST_F(Multipass, LensInitLogs) {
    struct Row {
        int on;
        std::vector<int> flags;
        std::vector<std::string> logged;
    };
    const std::string l = "tqMultipassLens_v5 - ";
    const Row rows[] = {
        {0, {1, 1}, {l + "init begin\n", l + "user frame buffer evaluation disabled\n", l + "init end\n"}},
        {1, {}, {l + "init begin\n", l + "user frame buffer evaluation enabled\n", l + "init end\n"}},
        {5,
         {1, 0, 9},
         {l + "init begin\n", l + "user frame buffer evaluation enabled\n", l + "user frame buffer 0 evaluation enabled\n",
          l + "user frame buffer 1 evaluation disabled\n", l + "user frame buffer 2 evaluation enabled\n",
          l + "init end\n"}},
    };
    for (const Row& r : rows) {
        fresh();
        tqhost::Instance& lens = host().create("tqMultipassLens_v5", "lens");
        lens.setBoolean("userFrameBuffersEnable", r.on);
        // Elements from start index 2 on.
        lens.setArray("fbEnable", static_cast<int>(r.flags.size()), 2);
        for (size_t k = 0; k < r.flags.size(); ++k) lens.setBoolean("fbEnable[" + std::to_string(k) + "]", r.flags[k]);
        // Started without a sample state, so only the lens instance initialises.
        host().beginRender();
        EXPECT_EQ(r.logged, lines(Level::Info));
        host().endRender();
        EXPECT_EQ(l + "exit\n", lines(Level::Info).back());
    }
}

TEST_F(Multipass, LensPublishesItsBlockOnlyDuringTheTrace) {
    struct Row {
        miBoolean traced;
        int on;
    };
    // The rows cover a trace that succeeds, a trace that fails, and user buffers off.
    for (Row r : {Row{miTRUE, 1}, Row{miFALSE, 1}, Row{miTRUE, 0}}) {
        fresh();
        tqhost::Instance& lens = host().create("tqMultipassLens_v5", "lens");
        lens.setBoolean("userFrameBuffersEnable", r.on);
        lens.setArray("fbEnable", 2);
        lens.setBoolean("fbEnable[1]", 1);
        host().beginRender();
        std::vector<int> seenFlags;
        int seenOn = -1, seenPass = 0;
        // The scripted trace stands in for the renderer's eye ray. It looks up the block the lens
        // published under "TMPDV5" and copies the block's fields while the block is live.
        scriptedScene().trace = [&](miColor* c, miState* st, miVector*, miVector*) {
            int size = 0;
            void* v = mi_shaderstate_get(st, "TMPDV5", &size);
            // The published value is the block's address, so its size is that of a pointer, and it
            // is read back as a pointer to the block.
            EXPECT_EQ(static_cast<int>(sizeof(void*)), size);
            if (v) {
                _tqMultipassData_v5* block = *static_cast<_tqMultipassData_v5**>(v);
                seenFlags = block->fbEnable;
                seenOn = block->userFrameBuffersEnable;
                seenPass = block->currentPass;
            }
            *c = miColor{0.5f, 0.5f, 0.5f, 0.5f};
            // The lens returns whatever the trace returns, and on a failed trace the result keeps
            // its prior value.
            return r.traced;
        };
        tqhost::SampleState st;
        tqhost::SampleScope sample(st.state, 0, 0);
        miColor result{9, 9, 9, 9};
        EXPECT_EQ(r.traced, host().call(lens, &result, st.get()));
        // On a failed trace the result is not overwritten, so it still holds the 9s it was given.
        EXPECT_TRUE(tqtest::sameColor(r.traced ? miColor{0.5f, 0.5f, 0.5f, 0.5f} : miColor{9, 9, 9, 9}, result));
        EXPECT_EQ(r.on, seenOn);
        // With user buffers off, the block carries no flags. When on, it holds the lens's two
        // elements, {0, 1}.
        EXPECT_EQ(r.on ? (std::vector<int>{0, 1}) : (std::vector<int>{}), seenFlags);
        // currentPass is -1 during the eye ray, meaning no pass is being evaluated by a secondary
        // ray.
        EXPECT_EQ(-1, seenPass);
        // Withdrawn before the block is released.
        int size = -1;
        EXPECT_EQ(nullptr, mi_shaderstate_get(st.get(), "TMPDV5", &size));
    }
}

TEST_F(Multipass, EmptyFlagListStillSetsAnEmptyArray) {
    // With user buffers off, the lens still gets an fbEnable parameter; it just has no elements.
    host().create("tqMultipassGeometry_v5", "setup");  // user frame buffers off
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::string> calls = tqtest::world().construction.calls();
    auto name = std::find(calls.begin(), calls.end(), "mi_api_parameter_name fbEnable");
    ASSERT_NE(calls.end(), name);
    ASSERT_LT(name + 2, calls.end());
    // The construction calls name fbEnable, then push and pop straight after it with no array
    // element between them.
    EXPECT_EQ("mi_api_parameter_push 1", *(name + 1));
    EXPECT_EQ("mi_api_parameter_pop", *(name + 2));
    tqhost::Instance* lens = onlyLens(s.camera);
    ASSERT_NE(nullptr, lens);
    EXPECT_TRUE(fbEnable(*lens).empty());
}

// The surface called as the renderer would at a hit, with a block published
// by hand under the shader-state key.
class Surface : public Multipass {
protected:
    // The primary colour and each pass come from named constant shaders, so ran() shows which ones
    // the surface evaluated and in what order.
    tqhost::Instance& surface(int passes, bool usePrimary = false, int primaryPass = 0) {
        tqhost::Instance& s = host().create("tqMultipassSurface_v5", "surface");
        s.connect("primary", constantColor("primary", primaryColor));
        s.setBoolean("usePrimaryPass", usePrimary);
        s.setInteger("primaryPass", primaryPass);
        s.setArray("passes", passes);
        for (int k = 0; k < passes; ++k)
            s.connect("passes[" + std::to_string(k) + "]", constantColor("p" + std::to_string(k), pass(k)));
        return s;
    }
    // Each pass colour differs in red by 0.25 per index: pass(2) has red 0.5, so a buffer's
    // content shows which pass wrote it.
    static miColor pass(int k) { return miColor{0.25f * k, 1.0f, 0.5f, 1.0f}; }
    void buffers(int count) {
        std::map<int, tqhost::UserFrameBuffer> user;
        for (int k = 0; k < count; ++k) user[k] = tqhost::UserFrameBuffer{13, true};
        // A 4 by 4 frame of user buffers, all type 13 with interpolation, which fb() reads back at
        // pixel (1, 2).
        tqtest::world().frameBuffers.allocate(4, 4, user);
    }
    miColor fb(int k) {
        // Pixel (1, 2) is the same sample that call() scopes the surface to, so fb(k) sees what
        // that one call wrote.
        const float* p = tqtest::world().frameBuffers.user(k, 1, 2);
        return miColor{p[0], p[1], p[2], p[3]};
    }
    miColor call(tqhost::Instance& s, tqhost::SampleState& st, _tqMultipassData_v5* block) {
        tqhost::SampleScope scope(st.state, 1, 2);
        // The address of the local block pointer is published, with the size of a pointer, as the
        // lens does, so the surface finds the block through one dereference.
        if (block) mi_shaderstate_set(st.get(), "TMPDV5", &block, sizeof block, 1);
        // Preset to -1 so a result the surface did not write would show.
        miColor out{-1, -1, -1, -1};
        EXPECT_EQ(miTRUE, host().call(s, &out, st.get()));
        return out;
    }
    const miColor primaryColor{0.1f, 0.2f, 0.3f, 0.4f};
    const miColor zero{0, 0, 0, 0};
};

TEST_F(Surface, EyeRayEvaluatesEnabledPassesAndWritesTheirBuffers) {
    tqhost::Instance& s = surface(4);
    buffers(4);
    host().beginRender();
    _tqMultipassData_v5 block;
    block.userFrameBuffersEnable = 1;
    block.fbEnable = {1, 0, 1};
    tqhost::SampleState st;
    tqhost::Host::trace().clear();
    // On an eye ray the surface returns the primary colour after it has evaluated the passes.
    EXPECT_TRUE(tqtest::sameColor(primaryColor, call(s, st, &block)));
    // Passes 0 and 2, the enabled ones, are evaluated before the primary colour. Pass 1 is flagged
    // off, and pass 3 has no flag, so neither is run.
    EXPECT_EQ((std::vector<std::string>{"surface", "p0", "p2", "primary"}), ran());
    ASSERT_EQ(4u, block.passColors.size());
    // passColors is sized to all four passes, and each pass not evaluated holds kError.
    const miColor want[4] = {pass(0), kError, pass(2), kError};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(tqtest::sameColor(want[k], block.passColors[k])) << k;
    // currentPass is back at -1 when the call returns.
    EXPECT_EQ(-1, block.currentPass);
    EXPECT_TRUE(tqtest::sameColor(pass(0), fb(0)));
    // Buffers of passes that were not evaluated keep their zero.
    EXPECT_TRUE(tqtest::sameColor(zero, fb(1)));
    EXPECT_TRUE(tqtest::sameColor(pass(2), fb(2)));
    EXPECT_TRUE(tqtest::sameColor(zero, fb(3)));
    EXPECT_TRUE(lines(Level::Warning).empty());
}

TEST_F(Surface, MoreBuffersThanPassesWriteOnlyThePasses) {
    tqhost::Instance& s = surface(2);
    buffers(5);
    host().beginRender();
    _tqMultipassData_v5 block;
    block.userFrameBuffersEnable = 1;
    block.fbEnable = {1, 1, 1, 1, 1};
    tqhost::SampleState st;
    call(s, st, &block);
    EXPECT_TRUE(tqtest::sameColor(pass(0), fb(0)));
    EXPECT_TRUE(tqtest::sameColor(pass(1), fb(1)));
    // Buffers 2 to 4 have flags but no pass behind them, so they stay zero.
    for (int k = 2; k < 5; ++k) EXPECT_TRUE(tqtest::sameColor(zero, fb(k))) << k;
}

TEST_F(Surface, PrimaryPassOutOfRangeIsTheErrorColour) {
    // With 3 passes, the valid indexes are 0 to 2, so 3 (one past the end), 5 and -1 are all out
    // of range.
    for (int primaryPass : {5, 3, -1}) {
        fresh();
        tqhost::Instance& s = surface(3, true, primaryPass);
        host().beginRender();
        // A block is present but user buffers are off in it, so the surface neither warns about a
        // missing lens nor writes buffers.
        _tqMultipassData_v5 block;  // user buffers off: no warning
        tqhost::SampleState st;
        EXPECT_TRUE(tqtest::sameColor(kError, call(s, st, &block))) << primaryPass;
        EXPECT_TRUE(lines(Level::Warning).empty());
    }
    fresh();
    tqhost::Instance& s = surface(3, true, 1);
    host().beginRender();
    tqhost::SampleState st;
    _tqMultipassData_v5 block;
    // An index in range returns that pass's colour instead of the primary colour.
    EXPECT_TRUE(tqtest::sameColor(pass(1), call(s, st, &block)));
}

TEST_F(Surface, SecondaryRayGivesThePassBeingEvaluated) {
    struct Row {
        int currentPass;
        std::vector<int> enable;
        char scanline;
        miColor result;
        bool written;  // into buffer 2
    };
    // A reflected ray asks for the pass in block.currentPass. It gets that pass only if the index
    // is inside both the three passes and the flag array, and the flag is on. It writes buffer 2
    // only when scanlineMode is 'r'. Every other row expects kError and no write.
    const Row rows[] = {
        {2, {1, 1, 1}, 'r', pass(2), true}, {2, {1, 1, 1}, 0, pass(2), false}, {2, {1, 1, 0}, 'r', kError, false},
        {3, {1, 1, 1, 1}, 'r', kError, false},  // beyond the passes
        {2, {1, 1}, 'r', kError, false},        // beyond the enabled buffers
        {-7, {1, 1, 1}, 'r', kError, false},
    };
    for (const Row& r : rows) {
        fresh();
        tqhost::Instance& s = surface(3);
        buffers(4);
        host().beginRender();
        _tqMultipassData_v5 block;
        block.userFrameBuffersEnable = 1;
        block.fbEnable = r.enable;
        block.currentPass = r.currentPass;
        tqhost::SampleState st;
        // A reflection ray, so the surface takes the secondary-ray path instead of the eye-ray
        // path.
        st.state.rayType = rayTypeReflect;
        st.options.scanlineMode = r.scanline;
        EXPECT_TRUE(tqtest::sameColor(r.result, call(s, st, &block))) << r.currentPass;
        EXPECT_TRUE(tqtest::sameColor(r.written ? pass(2) : zero, fb(2))) << r.currentPass;
        // The surface leaves currentPass as it found it, the -7 row included.
        EXPECT_EQ(r.currentPass, block.currentPass);
    }
    // Spawned while the primary colour is evaluated: the primary colour, and
    // the pass colours reset to the error colour.
    fresh();
    tqhost::Instance& s = surface(3);
    host().beginRender();
    _tqMultipassData_v5 block;
    block.userFrameBuffersEnable = 1;
    block.fbEnable = {1, 1, 1};
    // A one-element passColors, with currentPass at its default, stands for a ray spawned while
    // the primary colour is evaluated.
    block.passColors = {pass(0)};
    tqhost::SampleState st;
    st.state.rayType = rayTypeReflect;
    EXPECT_TRUE(tqtest::sameColor(primaryColor, call(s, st, &block)));
    ASSERT_EQ(3u, block.passColors.size());
    for (const miColor& c : block.passColors) EXPECT_TRUE(tqtest::sameColor(kError, c));
}

TEST_F(Surface, WithoutTheLensWarnsOncePerInstanceConcurrency) {
    tqhost::Instance& s = surface(2);
    tqhost::Instance& other = host().create("tqMultipassSurface8_v5", "other");
    // The second instance sets primary directly and has no passes connected.
    other.setColor("primary", primaryColor);
    host().beginRender();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            tqhost::SampleState st;
            // 8 threads make 200 calls each on both instances with no block published, so each
            // call takes the path for a missing lens.
            for (int i = 0; i < 200; ++i) {
                tqhost::SampleScope scope(st.state, 0, 0);
                miColor a{}, b{};
                host().call(s, &a, st.get());
                host().call(other, &b, st.get());
                // Every call must still return the instance's primary colour, whichever thread
                // sees the missing block first.
                if (!tqtest::sameColor(primaryColor, a) || !tqtest::sameColor(primaryColor, b)) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    std::vector<std::string> w = lines(Level::Warning);
    // Five lines per instance, logged only once per instance across all threads, so 10 in all.
    // Sorting removes the thread interleaving before the comparison.
    ASSERT_EQ(10u, w.size());
    std::sort(w.begin(), w.end());
    const std::vector<std::string> one = {
        "tqMultipassSurface8_v5 -  multiple passes. Only the primary surface shader will be evaluated.\n",
        "tqMultipassSurface8_v5 -  the lens shader, tqMultipassLens8_v5, required to store data for\n",
        "tqMultipassSurface8_v5 - The current render is using the multipass surface shader without\n",
        "tqMultipassSurface8_v5 - warning begin\n",
        "tqMultipassSurface8_v5 - warning end\n",
        "tqMultipassSurface_v5 -  multiple passes. Only the primary surface shader will be evaluated.\n",
        "tqMultipassSurface_v5 -  the lens shader, tqMultipassLens8_v5, required to store data for\n",
        "tqMultipassSurface_v5 - The current render is using the multipass surface shader without\n",
        "tqMultipassSurface_v5 - warning begin\n",
        "tqMultipassSurface_v5 - warning end\n",
    };
    EXPECT_EQ(one, w);
}

// The EXR set-up: the order it evaluates its fields in, its messages, the
// buffers it declares, its one output statement and the lens.
TEST_F(Multipass, ExrSetUpAddsOneOutputOfTheEnabledBuffers) {
    const std::string e = "tqMultipassGeometryExrWrite - ";
    std::vector<std::string> enables, types;
    for (int k = 0; k < 8; ++k) {
        enables.push_back("setup.fb" + std::to_string(k) + "Enable");
        types.push_back("setup.fb" + std::to_string(k) + "Type");
    }
    // Fields are evaluated in this order: output enable, file name, the user flag, the eight
    // enables, and the eight types only when user buffers are on.
    auto fields = [&](bool withTypes) {
        std::vector<std::string> f = {"setup.outputEnable", "setup.outputFileName", "setup.userFrameBuffersEnable"};
        f.insert(f.end(), enables.begin(), enables.end());
        if (withTypes) f.insert(f.end(), types.begin(), types.end());
        return f;
    };
    const std::vector<std::string> quiet = {e + "init begin\n", e + "init  end\n"};
    struct Row {
        const char* what;
        int outputEnable, user;
        const char* name;
        std::vector<std::string> evaluated;  // the set-up's own fields, in order
        std::vector<std::string> info;       // the set-up's own lines
        std::vector<std::string> calls;      // construction before the lens
        bool lens;
    };
    // The rows cover the full path, user buffers off, output off and an empty name. The expected
    // calls show type 0 declared as "+rgba" and type 113 as "-rgba_fp". The type list starts with
    // the colour, then one signed entry per enabled buffer. With output off only outputEnable is
    // read, and with either off there is neither a construction call nor a lens.
    const Row rows[] = {
        {"buffers 0 and 3", 1, 1, "passes.###.tif", fields(true),
         {e + "init begin\n", e + "adding .exr file output : passes.###.tif\n", e + "storing color frame buffer\n",
          e + "storing frame buffer 0\n", e + "storing frame buffer 3\n",
          e + "adding lens shader : tqMultipassLens8_v5 - begin\n", e + "init  end\n"},
         {"mi_api_framebuffer 0 +rgba", "mi_api_framebuffer 3 -rgba_fp",
          "mi_api_output_type_identify +rgba_fp,+fb0,-fb3", "mi_api_output_file_def exr passes.###.tif",
          "mi_api_function_append"},
         true},
        {"user buffers off", 1, 0, "a.exr", fields(false),
         {e + "init begin\n", e + "adding .exr file output : a.exr\n", e + "storing color frame buffer\n",
          e + "adding lens shader : tqMultipassLens8_v5 - begin\n", e + "init  end\n"},
         {"mi_api_output_type_identify +rgba_fp", "mi_api_output_file_def exr a.exr", "mi_api_function_append"},
         true},
        {"output off", 0, 1, "a.exr", {"setup.outputEnable"}, quiet, {}, false},
        {"empty name", 1, 1, "", fields(false), quiet, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometryExrWrite_v1", "setup");
        g.setBoolean("outputEnable", r.outputEnable);
        if (*r.name) g.setTag("outputFileName", text(r.name));
        g.setBoolean("userFrameBuffersEnable", r.user);
        // Every type is first set to 21, and then only the enabled buffers 0 and 3 get real types,
        // so a buffer that is off cannot reach the expected calls.
        for (int k = 0; k < 8; ++k) g.setInteger("fb" + std::to_string(k) + "Type", 21);
        g.setBoolean("fb0Enable", 1);
        g.setInteger("fb0Type", 0);
        g.setBoolean("fb3Enable", 1);
        g.setInteger("fb3Type", 113);
        tqhost::Host::trace().clear();
        tqhost::SampleState s;
        host().beginRender(s.get());
        std::vector<std::string> own;
        for (const std::string& f : evaluated())
            if (f.rfind("setup.", 0) == 0) own.push_back(f);
        EXPECT_EQ(r.evaluated, own);
        std::vector<std::string> info;
        for (const std::string& l : lines(Level::Info))
            if (l.rfind(e, 0) == 0) info.push_back(l);
        EXPECT_EQ(r.info, info);
        EXPECT_TRUE(lines(Level::Warning).empty());
        std::vector<std::string> calls;
        for (const std::string& c : tqtest::world().construction.calls()) {
            // Calls are taken up to the lens's own function call. The append's argument is
            // dropped, because it is a tag that varies from run to run.
            if (c.rfind("mi_api_function_call ", 0) == 0) break;
            calls.push_back(c.rfind("mi_api_function_append", 0) == 0 ? "mi_api_function_append" : c);
        }
        EXPECT_EQ(r.calls, calls);
        std::vector<std::string> statements = outputs(s.camera);
        EXPECT_EQ(r.calls.size() > 0 ? 1u : 0u, statements.size());
        auto fbs = tqtest::world().construction.frameBuffers();
        if (r.user && r.lens) {
            ASSERT_EQ(2u, fbs.size());
            EXPECT_EQ(0, fbs.at(0).code);
            // fb0, type 0, is declared with interpolation, and fb3, type 113, without it.
            EXPECT_TRUE(fbs.at(0).interpolated);
            EXPECT_EQ(13, fbs.at(3).code);
            EXPECT_FALSE(fbs.at(3).interpolated);
        } else {
            EXPECT_TRUE(fbs.empty());
        }
        tqhost::Instance* lens = onlyLens(s.camera);
        ASSERT_EQ(r.lens, lens != nullptr);
        if (lens) {
            EXPECT_EQ("tqMultipassLens8_v5", lens->decl().name);
            EXPECT_EQ(r.user, lens->at<int>("userFrameBuffersEnable"));
            // Unlike the eight-buffer geometry set-up, this set-up passes the enable flags to the
            // lens even in the "user buffers off" row, with only userFrameBuffersEnable at 0.
            for (int k = 0; k < 8; ++k) EXPECT_EQ(k == 0 || k == 3, lens->at<int>("fb" + std::to_string(k) + "Enable")) << k;
        }
        host().endRender(s.get());
        EXPECT_EQ(e + "exit\n", lines(Level::Info).back());
    }
}

// The EXR set-up tests no result of the construction calls: each failure
// leaves its part out and the set-up goes on to the lens and its end, with
// every string it handed over taken.
TEST_F(Multipass, ExrSetUpPassesOnFailedConstructionCalls) {
    // Checks that the parameter struct's size and field offsets match the shader's declaration, so
    // the fields set by name below land where the set-up reads them.
    EXPECT_TRUE(tqtest::layoutMatches(
        "tqMultipassGeometryExrWrite_v1", sizeof(_tqMultipassGeometryExrWriteParams),
        {TQ_FIELD(_tqMultipassGeometryExrWriteParams, outputEnable),
         TQ_FIELD(_tqMultipassGeometryExrWriteParams, outputFileName),
         TQ_FIELD(_tqMultipassGeometryExrWriteParams, userFrameBuffersEnable),
         {"fb0Enable", offsetof(_tqMultipassGeometryExrWriteParams, fb[0].enable)},
         {"fb0Type", offsetof(_tqMultipassGeometryExrWriteParams, fb[0].type)},
         {"fb7Enable", offsetof(_tqMultipassGeometryExrWriteParams, fb[7].enable)},
         {"fb7Type", offsetof(_tqMultipassGeometryExrWriteParams, fb[7].type)}}));
    char all[64];
    // Expected statement with both buffers: the types hold the colour bit 13 plus bits 32 and 38
    // for fb0 and fb6. Interpolation holds only 13 and 32, because fb6's type 106 gives no
    // interpolation.
    std::snprintf(all, sizeof all, "%llx/%llx exr a.exr", bit(13) | bit(32) | bit(38), bit(13) | bit(32));
    struct Row {
        const char* function;
        int after;
        size_t declared;
        std::vector<std::string> statements;
    };
    // Failing the second framebuffer call leaves fb6 undeclared, yet its bit stays in the
    // statement, because the type list follows the enable flags. A failed identify gives 0/0
    // masks. A failed file definition or append leaves no statement.
    const Row rows[] = {
        {"mi_api_framebuffer", 1, 1, {all}},
        {"mi_api_output_type_identify", 0, 2, {"0/0 exr a.exr"}},
        {"mi_api_output_file_def", 0, 2, {}},
        {"mi_api_function_append", 0, 2, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.function);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometryExrWrite_v1", "setup");
        g.setBoolean("outputEnable", 1);
        g.setTag("outputFileName", text("a.exr"));
        g.setBoolean("userFrameBuffersEnable", 1);
        g.setBoolean("fb0Enable", 1);
        g.setBoolean("fb6Enable", 1);
        // fb0 keeps its default type while fb6 gets 106, so the two buffers differ in
        // interpolation.
        g.setInteger("fb6Type", 106);
        tqtest::world().construction.failNext(r.function, r.after);
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ(r.declared, tqtest::world().construction.frameBuffers().size());
        EXPECT_EQ(r.statements, outputs(s.camera));
        EXPECT_TRUE(lines(Level::Warning).empty());
        std::vector<std::string> info = lines(Level::Info);
        EXPECT_NE(info.end(), std::find(info.begin(), info.end(), "tqMultipassGeometryExrWrite - init  end\n"));
        EXPECT_NE(nullptr, onlyLens(s.camera));
        host().endRender(s.get());
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_EQ(0u, host().log().count(Level::Host));
    }
}

// Renders of scene files, as tqrender runs them, read back from their files.
class MultipassRender : public Multipass {
protected:
    void SetUp() override {
        Multipass::SetUp();
        // One directory per process under the system temp path, cleared first so files left by an
        // earlier run cannot count as written.
        dir = fs::temp_directory_path() / ("tq-multipass-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        Multipass::TearDown();
        fs::remove_all(dir);
    }
    // Renders the scene text; gives the files written.
    std::vector<std::string> render(const std::string& scene, tqhost::Image& image) {
        std::string path = (dir / "scene.json").string();
        // The temporary stream is flushed and closed at the end of this statement, before
        // loadScene reads the file.
        std::ofstream(path) << scene;
        mode = tqhost::loadScene(host(), path);
        tqhost::RenderContext context;
        context.threads = 4;
        mode->begin(context);
        image = mode->render(context);
        // Copied out before end(), while the render's life state still holds the camera.
        camera = *mode->lifeState().state.camera;
        mode->end();
        // The files of the camera's output and pass lists.
        tqhost::WriteReport files;
        // The reference cast throws std::bad_cast if the loaded mode is not a SceneMode.
        const miCamera& record = dynamic_cast<tqhost::SceneMode&>(*mode).scene.cameraRecord;
        // The files are written in a fixed order: output statements first, in list order, then the
        // pass list. Every path written is collected into files.written.
        tqhost::writeOutputs(host().log(), tqtest::world().construction, record.outputList,
                             tqtest::world().frameBuffers, image, dir.string(), files);
        tqhost::writePassList(host(), record.passList, image, dir.string(), files);
        return files.written;
    }
    // A camera at the origin looking along -z at a wall at z = -5.
    static std::string scene(const std::string& instances, const std::string& extra) {
        // 32 by 24 pixels at 60 degrees. The wall spans x from -2 to 2 and y from -1 to 1 at z =
        // -5, with label 7 and a motion vector. extra adds further objects after the wall.
        return R"({"mode": "scene", "libraries": ["utilnodes", "passnodes"],
  "instances": [)" + instances + R"(],
  "camera": {"resolution": [32, 24], "fov": 60, "transform": {"position": [0, 0, 0], "lookAt": [0, 0, -1]}},
  "objects": [{"type": "rectangle", "name": "wall", "label": 7, "material": "surface",
               "corner": [-2, -1, -5], "edgeU": [4, 0, 0], "edgeV": [0, 2, 0],
               "motion": [0.5, -1, 2]})" +
               extra + R"(],
  "output": "beauty.png"})";
    }
    static std::string setUp(const std::string& frame) {
        // Two user buffers (types 13 and 0) and all four standard outputs, each with its own "#"
        // padding. Only the tag output has interpolation off.
        return R"({"name": "setup", "shader": "tqMultipassGeometry_v6",
   "params": {"userFrameBuffersEnable": true, "fbEnable": [true, true],
              "fbFileName": ["pass0.###.exr", "pass1.###.tif"], "fbType": [13, 0],
              "depthEnable": true, "depthFileName": "depth.###.zt", "depthInterpolate": true,
              "normalsEnable": true, "normalsFileName": "normals.####.nt", "normalsInterpolate": true,
              "motionEnable": true, "motionFileName": "motion.#.mt", "motionInterpolate": true,
              "tagEnable": true, "tagFileName": "tags.tt", "tagInterpolate": false,
              "frame": )" + frame + "}}";
    }
    // Distance along the eye ray of pixel (x, row) to the wall.
    static float wallDepth(int x, int row) {
        // Half the horizontal view at 60 degrees: tan 30 degrees, about 0.577.
        double half = std::tan(60 * M_PI / 360.0);
        // Direction through the pixel centre, with rows flipped because row 0 is the top, and the
        // vertical extent scaled by 24/32. For (16, 12) this gives about (0.018, -0.018, -1), a
        // distance of about 5.0016.
        double d[3] = {(2.0 * (x + 0.5) / 32 - 1.0) * half, (2.0 * (24 - 1 - row + 0.5) / 24 - 1.0) * half * 24 / 32, -1};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The wall is 5 units along -z, so the distance is 5 divided by the cosine between the ray
        // and -z.
        return static_cast<float>(5.0 / (-d[2] / l));
    }
    static std::vector<float> pixel(const std::string& path, int x, int row) {
        auto in = OIIO::ImageInput::open(path);
        EXPECT_TRUE(in) << path;
        if (!in) return {};
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<float> all(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
        // Read as floats whatever the file stores, so 8-bit and half channels compare as floats.
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, all.data());
        auto at = all.begin() + (static_cast<size_t>(row) * spec.width + x) * spec.nchannels;
        return std::vector<float>(at, at + spec.nchannels);
    }
    fs::path dir;
    std::unique_ptr<tqhost::RenderMode> mode;
    miCamera camera{};
};

const char* kSurface = R"({"name": "surface", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "passes": [[0.2, 0.4, 0.6, 1], [1, 0.5, 0, 1]]}})";

TEST_F(MultipassRender, FramesBuffersDepthAndNormalsInTheirFiles) {
    tqhost::Image image;
    std::vector<std::string> files = render(scene(std::string(kSurface) + "," + setUp("42"), ""), image);
    // The frame is 42 in each file name: "###" gives 042, "####" gives 0042 and "#" gives 42.
    // "tags.tt" has no "#" and is unchanged. User buffers come first, then depth, motion, normals
    // and tags.
    const std::vector<std::string> expected = {(dir / "pass0.042.exr").string(), (dir / "pass1.042.tif").string(),
                                               (dir / "depth.042.zt").string(), (dir / "motion.42.mt").string(),
                                               (dir / "normals.0042.nt").string(), (dir / "tags.tt").string()};
    ASSERT_EQ(expected, files);
    EXPECT_EQ(0u, host().log().count(Level::Host));
    // (16, 12) sees the wall, (0, 0) sees nothing.
    EXPECT_EQ((std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}), pixel(files[0], 16, 12));
    // Pixel (0, 0) looks about 2.2 units above the wall's centre at z = -5, past its top edge at y
    // = 1, so it stays zero.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), pixel(files[0], 0, 0));
    std::vector<float> tif = pixel(files[1], 16, 12);
    ASSERT_EQ(4u, tif.size());
    const float want[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // The tif stores 8 bits per channel, so each value may be off by up to one step.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(want[c], tif[c], 1.0f / 255) << c;
    // The beauty image holds the primary colour; the passes go only to their buffers.
    EXPECT_TRUE(tqtest::sameColor(miColor{0.1f, 0.1f, 0.1f, 1}, miColor{image.at(16, 12)[0], image.at(16, 12)[1],
                                                                        image.at(16, 12)[2], image.at(16, 12)[3]}));
    tqhost::RawImage depth = tqhost::readRawImage(files[2]);
    ASSERT_EQ(32u, depth.width);
    ASSERT_EQ(24u, depth.height);
    ASSERT_EQ(1u, depth.channels);
    ASSERT_EQ(tqhost::rawFloat, depth.sampleType);
    for (auto xy : {std::pair<int, int>{16, 12}, {5, 15}, {26, 8}})
        EXPECT_NEAR(wallDepth(xy.first, xy.second), depth.floats[xy.second * 32 + xy.first], 1e-5f) << xy.first;
    // A pixel that hits nothing has depth 0.
    EXPECT_EQ(0.0f, depth.floats[0]);
    tqhost::RawImage motion = tqhost::readRawImage(files[3]);
    ASSERT_EQ(3u, motion.channels);
    size_t hit = (12 * 32 + 16) * 3;
    // The wall's motion vector from the scene reaches the motion file unchanged at the hit.
    EXPECT_EQ((std::vector<float>{0.5f, -1, 2}), std::vector<float>(motion.floats.begin() + hit, motion.floats.begin() + hit + 3));
    EXPECT_EQ((std::vector<float>{0, 0, 0}), std::vector<float>(motion.floats.begin(), motion.floats.begin() + 3));
    tqhost::RawImage tags = tqhost::readRawImage(files[5]);
    ASSERT_EQ(tqhost::rawUnsigned, tags.sampleType);
    // The wall's label 7 is stored at the hit; empty pixels hold 0.
    EXPECT_EQ(7u, tags.values[12 * 32 + 16]);
    EXPECT_EQ(0u, tags.values[0]);
    tqhost::RawImage normals = tqhost::readRawImage(files[4]);
    ASSERT_EQ(3u, normals.channels);
    size_t at = (12 * 32 + 16) * 3;
    // The wall faces the camera, so its normal points along +z.
    EXPECT_EQ((std::vector<float>{0, 0, 1}), std::vector<float>(normals.floats.begin() + at, normals.floats.begin() + at + 3));
}

// Tiles on many threads fill the frame buffers as one thread does (read in
// memory: the image library's own threads are not checked here).
TEST_F(MultipassRender, BuffersAtOneAndManyThreadsConcurrency) {
    std::vector<float> first;
    for (int threads : {1, 8}) {
        fresh();
        std::string path = (dir / "scene.json").string();
        std::ofstream(path) << scene(std::string(kSurface) + "," + setUp("3"), "");
        mode = tqhost::loadScene(host(), path);
        tqhost::RenderContext context;
        context.threads = threads;
        mode->begin(context);
        tqhost::Image image = mode->render(context);
        mode->end();
        std::vector<float> now;
        for (int row = 0; row < 24; ++row)
            for (int x = 0; x < 32; ++x) {
                // Nine floats per pixel: four from each of the two user buffers, then depth.
                for (int k = 0; k < 2; ++k) now.insert(now.end(), tqtest::world().frameBuffers.user(k, x, row), tqtest::world().frameBuffers.user(k, x, row) + 4);
                now.push_back(tqtest::world().frameBuffers.depth(x, row));
            }
        // Index 2 of the nine is buffer 0's blue at the centre pixel, pass 0's 0.6.
        EXPECT_EQ(0.6f, now[(12 * 32 + 16) * 9 + 2]);
        if (first.empty()) first = now;
        else EXPECT_EQ(first, now);
    }
}

TEST_F(MultipassRender, ScanlineModeFromTheSceneFile) {
    std::string text = scene(kSurface, "");
    // Inserted before the last brace, so options becomes a top-level key of the scene.
    text.insert(text.rfind('}'), R"(, "options": {"scanlineMode": "r"})");
    std::string path = (dir / "scene.json").string();
    std::ofstream(path) << text;
    mode = tqhost::loadScene(host(), path);
    EXPECT_EQ('r', mode->lifeState().state.options->scanlineMode);
    // A two-letter string, an empty string and a number must each fail to load.
    for (const char* bad : {R"("rr")", R"("")", "1"}) {
        fresh();
        std::string t = scene(kSurface, "");
        t.insert(t.rfind('}'), std::string(R"(, "options": {"scanlineMode": )") + bad + "}");
        std::ofstream(path) << t;
        try {
            tqhost::loadScene(host(), path);
            ADD_FAILURE() << bad;
        } catch (const tqhost::SceneError& e) {
            // The error names the scene file and the option's path.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(path + ": options.scanlineMode: ")) << e.what();
        }
    }
}

TEST_F(MultipassRender, ReflectionReachesAnotherSurfaceWhichGivesItsOwnPass) {
    // The wall's pass 1 is a mirror; "behind" is a second multipass surface with passes of its
    // own.
    std::string instances = R"({"name": "mirror", "shader": "tqhostMirror", "params": {"tint": [1, 1, 1, 1]}},
  {"name": "surface", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "passes": [[0.2, 0.4, 0.6, 1], {"connect": "mirror"}]}},
  {"name": "behind", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0, 0, 1, 1], "passes": [[0, 0.25, 0, 1], [0, 1, 0, 1]]}},)" +
                            setUp("1");
    std::string back = R"(,
  {"type": "rectangle", "name": "back", "material": "behind", "corner": [-50, -50, 5], "edgeU": [100, 0, 0], "edgeV": [0, 100, 0]})";
    tqhost::Image image;
    std::vector<std::string> files = render(scene(instances, back), image);
    ASSERT_EQ(6u, files.size());
    EXPECT_EQ((std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}), pixel(files[0], 16, 12));
    std::vector<float> reflected = pixel(files[1], 16, 12);
    // The reflected ray hits "behind" while pass 1 is being evaluated, so buffer 1 gets behind's
    // pass 1 (0, 1, 0, 1), not its primary colour or its pass 0.
    EXPECT_EQ((std::vector<float>{0, 1, 0, 1}), reflected);
    // The depth is the eye ray's, not the reflection's.
    tqhost::RawImage depth = tqhost::readRawImage(files[2]);
    EXPECT_NEAR(wallDepth(16, 12), depth.floats[12 * 32 + 16], 1e-5f);
    EXPECT_TRUE(lines(Level::Warning).empty());
}

TEST_F(MultipassRender, WithoutSetUpEverySurfaceWarnsOnceAndGivesItsPrimary) {
    std::string instances = std::string(kSurface) + R"(,
  {"name": "other", "shader": "tqMultipassSurface8_v5", "params": {"primary": [0, 0.5, 0, 1]}})";
    std::string floor = R"(,
  {"type": "rectangle", "name": "low", "material": "other", "corner": [-20, -3, -1], "edgeU": [40, 0, 0], "edgeV": [0, 0, -40]})";
    tqhost::Image image;
    // With no set-up there are no output statements or pass list entries, so no file is written.
    EXPECT_TRUE(render(scene(instances, floor), image).empty());
    // Five warning lines from each of the two surface instances.
    EXPECT_EQ(10u, lines(Level::Warning).size());
    EXPECT_EQ(0.1f, image.at(16, 12)[0]);
    // Row 23 is the bottom row, which sees the floor and its green primary.
    EXPECT_EQ(0.5f, image.at(16, 23)[1]);
}

// One render with the EXR set-up and two user buffers: one file whose
// channels hold the colour and each buffer's pass at its type's precision.
TEST_F(MultipassRender, ExrSetUpWritesEveryPassIntoOneFile) {
    // pass5 has no enabled buffer, so it must not appear in the file. pass3 holds values outside 0
    // to 1 and must survive at full float precision.
    const std::string instances = R"({"name": "surface", "shader": "tqMultipassSurface8_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "pass0": [0.2, 0.4, 0.6, 1], "pass3": [1.5, -0.25, 0.125, 0.5],
              "pass5": [9, 9, 9, 9]}},
  {"name": "setup", "shader": "tqMultipassGeometryExrWrite_v1",
   "params": {"outputEnable": true, "outputFileName": "passes.#.exr", "userFrameBuffersEnable": true,
              "fb0Enable": true, "fb0Type": 0, "fb3Enable": true, "fb3Type": 113}})";
    tqhost::Image image;
    std::vector<std::string> files = render(scene(instances, ""), image);
    const std::string path = (dir / "passes.#.exr").string();
    // The set-up writes one file under the name as given; its "#" is not replaced by a frame
    // number.
    ASSERT_EQ(std::vector<std::string>{path}, files);
    EXPECT_EQ(0u, host().log().count(Level::Host));
    EXPECT_TRUE(lines(Level::Warning).empty());
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(32, spec.width);
    EXPECT_EQ(24, spec.height);
    const std::vector<std::string> names = {"R",     "G",     "B",     "A",     "fb0.R", "fb0.G",
                                            "fb0.B", "fb0.A", "fb3.R", "fb3.G", "fb3.B", "fb3.A"};
    EXPECT_EQ(names, spec.channelnames);
    for (int c = 0; c < spec.nchannels; ++c)
        EXPECT_EQ(c / 4 == 1 ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT, spec.channelformat(c)) << names[c];
    in->close();
    // The 8-bit buffer holds 51/255, 102/255, 153/255 (exactly 0.2, 0.4, 0.6 in
    // steps), stored as half.
    auto half = [](float f) {
        uint16_t h;
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, OIIO::TypeDesc::HALF, &h, 1);
        OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, &h, OIIO::TypeDesc::FLOAT, &f, 1);
        return f;
    };
    // Pass 3 keeps 1.5 and -0.25 exactly, because its buffer stores floats.
    const std::vector<float> wall = {0.1f, 0.1f, 0.1f, 1, half(51.0f / 255), half(102.0f / 255), half(153.0f / 255), 1,
                                     1.5f, -0.25f, 0.125f, 0.5f};
    for (auto xy : {std::pair<int, int>{16, 12}, {6, 8}, {25, 15}})
        EXPECT_EQ(wall, pixel(path, xy.first, xy.second)) << xy.first << " " << xy.second;
    // Above and below the wall the eye rays hit nothing.
    EXPECT_EQ(std::vector<float>(12, 0.0f), pixel(path, 0, 0));
    // The bottom-right corner also lies outside the wall, so all 12 channels stay zero.
    EXPECT_EQ(std::vector<float>(12, 0.0f), pixel(path, 31, 23));
}

}  // namespace
