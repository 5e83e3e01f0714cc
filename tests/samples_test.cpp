// passnodes: the pass-file set-up shaders through the host's scene
// construction (their type lists, declared buffers, messages and failures),
// and real renders: two saves of one camera merged by depth, read back.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "multipass.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "passnodes/tqMultipassGeometrySamples.h"
#include "core/construction.h"
#include "output/passfiles.h"
#include "render/render.h"
#include "render/passes.h"

namespace {

namespace fs = std::filesystem;
using tqhost::Level;

class Samples : public tqtest::PassnodesTest {
protected:
    // The construction calls that start with `prefix`, without it.
    static std::vector<std::string> calls(const std::string& prefix) {
        // Collects every recorded construction call that starts with the prefix, since rfind at
        // position 0 only matches there, and strips that prefix, so "mi_api_output_type_identify
        // +rgba_fp,+z" with that call name as prefix becomes "+rgba_fp,+z"; the order of the calls
        // is kept.
        std::vector<std::string> out;
        for (const std::string& c : tqtest::world().construction.calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
        return out;
    }
    // The pass definitions on a camera's pass list.
    static std::vector<const tqhost::PassDefinition*> passes(const miCamera& camera) {
        std::vector<const tqhost::PassDefinition*> out;
        // Each tag on the camera's pass list is looked up through the construction world; a tag
        // without a definition yields nullptr, which is why callers assert the entries are
        // non-null before using them.
        for (miTag t : tqtest::world().construction.list(camera.passList)) out.push_back(tqtest::world().construction.pass(t));
        return out;
    }
};

// Checks that the parameter record structs line up with the declared parameters: array elements
// are checked at their own offsets (fb3Type at fb[3].type, fb7Enable at fbEnable[7]), and an array
// parameter such as inputFileNames sits at its i_ field.
TEST_F(Samples, RecordsMatchTheDeclarations) {
    using W = _tqMultipassGeometrySamplesWriteParams;
    using M = _tqMultipassGeometrySamplesMergeParams;
    using F = std::pair<std::string, size_t>;
    EXPECT_TRUE(tqtest::layoutMatches("tqMultipassGeometrySamplesWrite_v1", sizeof(W),
                                      {TQ_FIELD(W, outputFileName), F("fb3Type", offsetof(W, fb[3].type)),
                                       TQ_FIELD(W, motionEnable), TQ_FIELD(W, tagInterpolate)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqMultipassGeometrySamplesMerge_v1", sizeof(M),
                                      {F("inputFileNames", offsetof(M, i_inputFileNames)),
                                       F("fb0Enable", offsetof(M, fbEnable)), F("fb7Enable", offsetof(M, fbEnable[7])),
                                       F("reserved0", offsetof(M, reserved)), TQ_FIELD(M, motionEnable),
                                       TQ_FIELD(M, normalsEnable)}));
}

TEST_F(Samples, WriteListsTheSavedBuffers) {
    // One write set-up per row, with the type list and user buffer declarations it should produce.
    struct Row {
        const char* what;
        int user;
        std::vector<std::pair<int, int>> buffers;  // buffer on, with its type code
        int motion, motionInterpolate, normals, normalsInterpolate, tags, tagInterpolate;
        std::string list;
        std::map<int, int> declared;  // buffer, type code
    };
    // In these rows a "+" or "-" before a list entry follows its interpolate flag:
    // normalsInterpolate 1 gives "+n" and 0 gives "-n", tagInterpolate 7 gives "-tag", and
    // motionInterpolate 2 gives "-m"; buffer 3 with type 113 is declared with code 13 and listed
    // as "-fb3". In the third row the user buffers are off, so buffer 1 is neither listed nor
    // declared.
    const Row rows[] = {
        {"user buffers 0 and 3", 1, {{0, 0}, {3, 113}}, 1, 2, 0, 1, 0, 1, "+rgba_fp,+z,+fb0,-fb3,-m", {{0, 0}, {3, 13}}},
        {"motion off, normals and tags interpolated", 1, {}, 0, 1, 1, 1, 1, 1, "+rgba_fp,+z,+n,+tag", {}},
        {"user buffers off", 0, {{1, 2}}, 0, 0, 1, 0, 1, 7, "+rgba_fp,+z,-n,-tag", {}},
        {"nothing more", 0, {}, 0, 1, 0, 1, 0, 1, "+rgba_fp,+z", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometrySamplesWrite_v1", "save");
        g.setBoolean("outputEnable", 1);
        g.setTag("outputFileName", text("shot.###.samples"));
        g.setBoolean("userFrameBuffersEnable", r.user);
        for (auto b : r.buffers) {
            g.setBoolean("fb" + std::to_string(b.first) + "Enable", 1);
            g.setInteger("fb" + std::to_string(b.first) + "Type", b.second);
        }
        g.setBoolean("motionEnable", r.motion);
        g.setBoolean("motionInterpolate", r.motionInterpolate);
        g.setBoolean("normalsEnable", r.normals);
        g.setBoolean("normalsInterpolate", r.normalsInterpolate);
        g.setBoolean("tagEnable", r.tags);
        g.setBoolean("tagInterpolate", r.tagInterpolate);
        tqhost::SampleState s;
        // Starting the render runs the shader's set-up, which makes the construction calls checked
        // below.
        host().beginRender(s.get());
        // Exactly one type identify call is expected, carrying the whole comma-separated list.
        EXPECT_EQ(std::vector<std::string>{r.list}, calls("mi_api_output_type_identify "));
        std::map<int, int> declared;
        for (auto& kv : tqtest::world().construction.frameBuffers()) declared[kv.first] = kv.second.code;
        EXPECT_EQ(r.declared, declared);
        auto saved = passes(s.camera);
        ASSERT_EQ(1u, saved.size());
        ASSERT_NE(nullptr, saved[0]);
        EXPECT_FALSE(saved[0]->merge);
        // The "###" in the name stays as written in the pass definition.
        EXPECT_EQ("shot.###.samples", saved[0]->file) << "the name is kept as it is";
        // The eight-buffer lens with the evaluated flags.
        tqhost::Instance* lens = tqtest::onlyLens(s.camera);
        ASSERT_NE(nullptr, lens);
        EXPECT_EQ("tqMultipassLens8_v5", lens->decl().name);
        EXPECT_EQ(r.user, lens->at<int>("userFrameBuffersEnable"));
        for (auto b : r.buffers) EXPECT_EQ(1, lens->at<int>("fb" + std::to_string(b.first) + "Enable"));
        EXPECT_TRUE(lines(Level::Warning).empty());
    }
}

TEST_F(Samples, WriteMessagesAndEvaluationOrder) {
    tqhost::Instance& g = host().create("tqMultipassGeometrySamplesWrite_v1", "save");
    g.setBoolean("outputEnable", 1);
    g.setTag("outputFileName", text("a.samples"));
    g.setBoolean("userFrameBuffersEnable", 1);
    g.setBoolean("fb2Enable", 1);
    g.setBoolean("motionEnable", 1);
    g.setBoolean("normalsEnable", 1);
    g.setBoolean("tagEnable", 1);
    tqhost::Host::trace().clear();
    tqhost::SampleState s;
    host().beginRender(s.get());
    const std::string w = "tqMultipassGeometrySamplesWrite - ";
    std::vector<std::string> info = lines(Level::Info);
    // Only the first ten info lines are compared; when fewer were written, resize keeps them all
    // and the comparison fails on the count.
    info.resize(std::min<size_t>(info.size(), 10));
    EXPECT_EQ((std::vector<std::string>{w + "init begin\n", w + "adding .samples file output : a.samples\n",
                                        w + "storing color frame buffer\n", w + "storing depth frame buffer\n",
                                        w + "storing frame buffer 2\n", w + "storing motion vector frame buffer\n",
                                        w + "storing normals frame buffer\n", w + "storing tag frame buffer\n",
                                        "tqMultipassGeometrySamplesWrite - adding lens shader : tqMultipassLens8_v5 - begin\n",
                                        w + "init  end\n"}),
              info);
    std::vector<std::string> order;
    for (const tqhost::TraceEntry& e : tqhost::Host::trace())
        if (e.instance == "save") order.push_back(e.field);
    // The expected reads come in groups: all eight buffer enables are read even though only fb2 is
    // set, then the three other enables, then all eight types, then the three interpolate flags,
    // 25 reads in all.
    std::vector<std::string> expected = {"outputEnable", "outputFileName", "userFrameBuffersEnable"};
    for (int k = 0; k < 8; ++k) expected.push_back("fb" + std::to_string(k) + "Enable");
    for (const char* f : {"motionEnable", "normalsEnable", "tagEnable"}) expected.push_back(f);
    for (int k = 0; k < 8; ++k) expected.push_back("fb" + std::to_string(k) + "Type");
    for (const char* f : {"motionInterpolate", "normalsInterpolate", "tagInterpolate"}) expected.push_back(f);
    EXPECT_EQ(expected, order);
    host().endRender(s.get());
    // Ending the render adds the exit line as the last info message.
    EXPECT_EQ(w + "exit\n", lines(Level::Info).back());
}

// Switched off, or without a name: nothing is added and no lens inserted.
TEST_F(Samples, WriteOffOrUnnamedAddsNothing) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometrySamplesWrite_v1", "save");
        g.setBoolean("outputEnable", enabled);
        g.setBoolean("userFrameBuffersEnable", 1);
        g.setBoolean("fb0Enable", 1);
        tqhost::Host::trace().clear();
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ((std::vector<std::string>{"tqMultipassGeometrySamplesWrite - init begin\n",
                                            "tqMultipassGeometrySamplesWrite - init  end\n"}),
                  lines(Level::Info));
        // No construction call at all is made in either case, not even the type identify.
        EXPECT_TRUE(tqtest::world().construction.calls().empty());
        EXPECT_EQ(miNULLTAG, s.camera.lensList);
        std::vector<std::string> order;
        for (const tqhost::TraceEntry& e : tqhost::Host::trace()) order.push_back(e.field);
        // Switched off, only outputEnable is read; switched on but unnamed, 14 fields are read
        // (outputEnable, outputFileName, userFrameBuffersEnable, eight buffer enables and three
        // more enables), the same first 14 as in the full evaluation order, and the types are
        // never reached.
        EXPECT_EQ(enabled ? 14u : 1u, order.size()) << "the name is read only when switched on";
    }
}

TEST_F(Samples, MergeListsTheMergedBuffers) {
    struct Row {
        const char* what;
        std::vector<int> buffers;
        int motion, normals;
        std::vector<std::string> inputs;
        std::string list;
        std::vector<std::string> merging;  // the "merging" lines
    };
    const std::string m = "tqMultipassGeometrySamplesMerge - ";
    // In these rows the motion and normals entries and their merging lines appear only next to an
    // enabled user buffer: "buffers 2 and 6, motion, normals" lists "+fb2,+fb6,+m,+n", while "no
    // user buffer" with both on lists only "+rgba_fp,+z".
    const Row rows[] = {
        {"buffer 2", {2}, 0, 0, {"a.samples", "b.samples"}, "+rgba_fp,+z,+fb2", {m + "merging frame buffer 2\n"}},
        {"buffers 2 and 6, motion, normals", {2, 6}, 1, 1, {"a.samples"}, "+rgba_fp,+z,+fb2,+fb6,+m,+n",
         {m + "merging frame buffer 2\n", m + "merging frame buffer 6\n", m + "merging motion vector frame buffer\n",
          m + "merging normals frame buffer\n"}},
        {"no user buffer", {}, 1, 1, {"a.samples"}, "+rgba_fp,+z", {}},
        {"no inputs", {}, 0, 0, {}, "+rgba_fp,+z", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometrySamplesMerge_v1", "merge");
        g.setTag("outputFileName", text("merged.samples"));
        g.setArray("inputFileNames", static_cast<int>(r.inputs.size()));
        for (size_t j = 0; j < r.inputs.size(); ++j) g.setTag("inputFileNames[" + std::to_string(j) + "]", text(r.inputs[j]));
        for (int k : r.buffers) g.setBoolean("fb" + std::to_string(k) + "Enable", 1);
        g.setBoolean("motionEnable", r.motion);
        g.setBoolean("normalsEnable", r.normals);
        // Set only so that the trace check further down can show the shader never reads it.
        g.setInteger("reserved3", 99);  // never read
        tqhost::Host::trace().clear();
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ(std::vector<std::string>{r.list}, calls("mi_api_output_type_identify "));
        // One list is created with the argument "5", then each input name is added in array order;
        // with no inputs there are no add calls.
        EXPECT_EQ(std::vector<std::string>{"5"}, calls("mi_api_dlist_create "));
        EXPECT_EQ(r.inputs, calls("mi_api_dlist_add "));
        std::map<int, tqhost::UserFrameBuffer> fbs = tqtest::world().construction.frameBuffers();
        // Only the enabled user buffers are declared, and each one with code 13 and interpolation
        // on.
        ASSERT_EQ(r.buffers.size(), fbs.size());
        for (int k : r.buffers) {
            EXPECT_EQ(13, fbs[k].code);
            EXPECT_TRUE(fbs[k].interpolated);
        }
        auto merges = passes(s.camera);
        ASSERT_EQ(1u, merges.size());
        ASSERT_NE(nullptr, merges[0]);
        EXPECT_TRUE(merges[0]->merge);
        EXPECT_EQ(r.inputs, merges[0]->inputs);
        EXPECT_EQ("merged.samples", merges[0]->file);
        // The merge definition names a function instance, which must be the samples merge shader.
        tqhost::Instance* function = tqtest::world().construction.function(merges[0]->function);
        ASSERT_NE(nullptr, function);
        EXPECT_EQ("tqMultipassSamplesMerge_v1", function->decl().name);
        EXPECT_EQ(miNULLTAG, s.camera.lensList) << "no lens";
        std::vector<std::string> expected = {m + "init begin\n"};
        for (const std::string& in : r.inputs) expected.push_back(m + "using .samples file input : " + in + "\n");
        expected.push_back(m + "adding .samples file output : merged.samples\n");
        expected.insert(expected.end(), r.merging.begin(), r.merging.end());
        expected.push_back(m + "init  end\n");
        std::vector<std::string> info = lines(Level::Info);
        // Info lines past the expected ones are dropped before comparing; fewer lines than
        // expected make the comparison fail.
        info.resize(std::min(info.size(), expected.size()));
        EXPECT_EQ(expected, info);
        for (const tqhost::TraceEntry& e : tqhost::Host::trace()) EXPECT_NE("reserved3", e.field);
        EXPECT_TRUE(lines(Level::Warning).empty());
    }
}

// The two checked calls of the merge definition: a warning each, and no
// definition after either.
TEST_F(Samples, MergeFunctionCallFailures) {
    // The function whose next call is made to fail, and the single warning it must produce,
    // compared character for character.
    struct Row {
        const char* function;
        std::string warning;
    };
    const Row rows[] = {
        {"mi_api_function_call",
         "tqMultipassGeometrySamplesMerge    - addMergeShader - error creating function for shader : "
         "tqMultipassSamplesMerge_v1\n"},
        {"mi_api_function_call_end",
         "tqMultipassGeometry    - addMergeShader - error finishing creation of function for shader : "
         "tqMultipassSamplesMerge_v1\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.function);
        fresh();
        tqhost::Instance& g = host().create("tqMultipassGeometrySamplesMerge_v1", "merge");
        g.setTag("outputFileName", text("merged.samples"));
        g.setArray("inputFileNames", 1);
        g.setTag("inputFileNames[0]", text("a.samples"));
        // Only the next call of this name fails, so every other construction call goes through as
        // usual.
        tqtest::world().construction.failNext(r.function);
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ(std::vector<std::string>{r.warning}, lines(Level::Warning));
        // After either failure no merge definition is made, the camera gets no pass list, and the
        // set-up still reaches its end message.
        EXPECT_TRUE(calls("mi_api_pass_merge_def").empty());
        EXPECT_EQ(miNULLTAG, s.camera.passList);
        EXPECT_EQ("tqMultipassGeometrySamplesMerge - init  end\n", lines(Level::Info).back());
        host().endRender(s.get());
        // After the render ends, no memory taken from the host remains live on the failure path.
        EXPECT_EQ(0u, host().memory().live());
    }
}

using tqtest::Outcome;

// Two saves of one camera (a near ball, a far wall) merged by depth, through
// tqrender as a user runs it, read back from the files.
class SamplesRender : public ::testing::Test {
protected:
    // Writes the scene into the temporary folder and runs the command line on it, with output into
    // that same folder and 4 threads.
    Outcome tqrender(const std::string& name, const std::string& scene) {
        return tqtest::tqrender(dir.write(name, scene).string() + " -o " + dir.string() + " -t 4");
    }
    // A save render of one object with a multipass surface: primary colour,
    // user buffer 0 its pass 0.
    static std::string save(const std::string& file, const std::string& object, const std::string& primary,
                            const std::string& pass) {
        // Builds the save scene by splicing the arguments into raw JSON text: primary and pass
        // must already be JSON arrays, and file is placed inside quotes.
        return R"({"mode": "scene", "libraries": ["utilnodes", "passnodes"],
  "instances": [
    {"name": "surface", "shader": "tqMultipassSurface8_v5", "params": {"primary": )" + primary + R"(, "pass0": )" + pass + R"(}},
    {"name": "save", "shader": "tqMultipassGeometrySamplesWrite_v1",
     "params": {"outputEnable": true, "outputFileName": ")" + file + R"(", "userFrameBuffersEnable": true,
                "fb0Enable": true, "fb0Type": 13, "normalsEnable": true, "normalsInterpolate": true,
                "motionEnable": true, "tagEnable": true}}],
  "geometry": ["save"],
  "camera": {"resolution": [24, 16], "fov": 60, "transform": {"position": [0, 0, 0], "lookAt": [0, 0, -1]}},
  "objects": [)" + object + R"(],
  "output": ")" + file + R"(.png"})";
    }
    // inputs goes between the brackets as it stands, so a list of quoted names separated by commas
    // gives a JSON array and an empty string gives an empty one.
    static std::string merge(const std::string& inputs, const std::string& output) {
        return R"({"mode": "merge", "libraries": ["passnodes"],
  "instances": [{"name": "merge", "shader": "tqMultipassGeometrySamplesMerge_v1",
                 "params": {"inputFileNames": [)" + inputs + R"(], "outputFileName": ")" + output + R"(",
                            "fb0Enable": true, "normalsEnable": true, "motionEnable": true}}],
  "geometry": ["merge"],
  "output": "merged.exr"})";
    }
    // The camera sits at the origin looking down -z, so the ball of radius 1 centred at z = -4
    // shows its nearest point 3 away, and the wall at z = -10 spans 100 by 100 behind it.
    void saveBoth() {
        const std::string ball = R"({"type": "sphere", "name": "ball", "label": 3, "material": "surface",
                                      "center": [0, 0, -4], "radius": 1, "motion": [1, 2, 3]})";
        const std::string wall = R"({"type": "rectangle", "name": "wall", "label": 9, "material": "surface",
                                      "corner": [-50, -50, -10], "edgeU": [100, 0, 0], "edgeV": [0, 100, 0]})";
        Outcome near = tqrender("near.json", save("near.samples", ball, "[1, 0, 0, 0.5]", "[0.5, 0.25, 0, 1]"));
        ASSERT_EQ(0, near.status) << near.output;
        Outcome far = tqrender("far.json", save("far.samples", wall, "[0, 0, 1, 1]", "[0, 0.5, 1, 1]"));
        ASSERT_EQ(0, far.status) << far.output;
    }
    tqtest::TempDir dir{"samples"};
};

// Depth and normal from the nearest non-zero depth, colour from the farthest,
// user buffer 0 the front-to-back over weighted by each input's colour alpha.
TEST_F(SamplesRender, MergeByDepthOfTwoSaves) {
    saveBoth();
    // A fatal assertion inside saveBoth only returns from that helper, so the test has to check
    // for it and stop here.
    if (HasFatalFailure()) return;
    Outcome m = tqrender("merge.json", merge(R"("near.samples", "far.samples")", "merged.samples"));
    ASSERT_EQ(0, m.status) << m.output;
    EXPECT_NE(std::string::npos, m.output.find("tqMultipassSamplesMerge - merging 2 pass files")) << m.output;
    EXPECT_NE(std::string::npos, m.output.find("tqMultipassSamplesMerge - user buffer 0")) << m.output;
    const tqhost::PassFile near = tqhost::readPassFile((dir / "near.samples").string());
    const tqhost::PassFile far = tqhost::readPassFile((dir / "far.samples").string());
    const tqhost::PassFile merged = tqhost::readPassFile((dir / "merged.samples").string());
    // Saved: colour, depth, normal, motion, tag and user buffer 0.
    std::vector<uint32_t> numbers;
    for (const auto& b : near.buffers) numbers.push_back(b.number);
    // The save holds buffers 0 to 4 and 12; the merged file has no 4, as the merge does not enable
    // tags.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 12}), numbers);
    numbers.clear();
    for (const auto& b : merged.buffers) numbers.push_back(b.number);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 12}), numbers);
    ASSERT_EQ(24u, merged.width);
    ASSERT_EQ(16u, merged.height);
    // Returns the channels of pixel i from the buffer with that number, with i counted row by row,
    // i = y * 24 + x.
    auto at = [](const tqhost::PassFile& f, uint32_t number, size_t i) {
        const tqhost::PassFileBuffer* b = f.find(number);
        return std::vector<float>(b->data.floats.begin() + i * b->data.channels,
                                  b->data.floats.begin() + (i + 1) * b->data.channels);
    };
    int ballPixels = 0;
    for (size_t i = 0; i < 24 * 16; ++i) {
        SCOPED_TRACE(i);
        const float dNear = at(near, 1, i)[0], dFar = at(far, 1, i)[0];
        ASSERT_GT(dFar, 0.0f) << "the wall fills the view";
        // The near save holds only the ball, so a depth of 0 there means the ball was missed and
        // the far file is in front.
        const bool ball = dNear != 0;
        ballPixels += ball;
        const tqhost::PassFile& front = ball ? near : far;
        EXPECT_EQ(at(front, 1, i), at(merged, 1, i));
        EXPECT_EQ(at(front, 2, i), at(merged, 2, i));
        EXPECT_EQ(at(front, 3, i), at(merged, 3, i));
        EXPECT_EQ(at(far, 0, i), at(merged, 0, i)) << "the colour of the farthest";
        const float a = at(near, 0, i)[3];  // the near colour's alpha weighs its buffer
        const std::vector<float> n = at(near, 12, i), f = at(far, 12, i);
        // Front-to-back over: the far value enters scaled by one minus the near alpha, and the
        // alpha slot is the near alpha plus that remainder. At the centre a = 0.5, so far [0, 0.5,
        // 1, 1] adds [0, 0.25, 0.5, 0.5] to near [0.5, 0.25, 0, 1], giving [0.5, 0.5, 0.5, 1].
        const float w = 1.0f - a;
        EXPECT_EQ((std::vector<float>{n[0] + w * f[0], n[1] + w * f[1], n[2] + w * f[2], a + w * 1.0f}),
                  at(merged, 12, i));
    }
    EXPECT_GT(ballPixels, 20);
    EXPECT_LT(ballPixels, 24 * 16 / 2);
    // The centre pixel sees the ball 3 away, facing the camera.
    const size_t centre = 8 * 24 + 12;
    EXPECT_NEAR(3.0f, at(merged, 1, centre)[0], 0.02f);
    EXPECT_NEAR(1.0f, at(merged, 2, centre)[2], 0.01f);
    // The ball's motion [1, 2, 3] comes through unchanged.
    EXPECT_EQ((std::vector<float>{1, 2, 3}), at(merged, 3, centre));
    // The colour is the wall's blue even where the ball is in front, as the colour comes from the
    // farthest input.
    EXPECT_EQ((std::vector<float>{0, 0, 1, 1}), at(merged, 0, centre));
    EXPECT_EQ((std::vector<float>{0.5f, 0.25f + 0.25f, 0.5f, 1}), at(merged, 12, centre));
    // A corner sees only the wall.
    EXPECT_EQ((std::vector<float>{0, 0.5f, 1, 1}), at(merged, 12, 0));
    EXPECT_TRUE(fs::exists(dir / "merged.exr"));
}

// The merge function runs on many threads at once: in this process, at one
// and at eight threads, the merged buffers are the same.
// The inputs are made here, not rendered: the image library's own threads
// are not checked here.
TEST_F(SamplesRender, MergeAtOneAndManyThreadsConcurrency) {
    // Three pass files of the same size are built directly, with the same set of buffers in each,
    // and each file's values are offset differently so that the inputs differ from pixel to pixel.
    for (int input = 0; input < 3; ++input) {
        tqhost::PassFile f;
        f.width = 24;
        f.height = 16;
        const miOutputMask types = (1ull << 13) | (1ull << 10) | (1ull << 11) | (1ull << 14) | (1ull << 32);
        f.buffers = tqhost::passBuffersOf(types, types);
        for (tqhost::PassFileBuffer& b : f.buffers) {
            uint32_t channels = 0, type = 0;
            // Gives the channel count and value type for the buffer number, which size the raw
            // image and the number of floats pushed below.
            tqhost::passBufferLayout(b.number, channels, type);
            b.data = tqhost::RawImage{24, 16, channels, type, {}, {}};
            // Depths from 0 to 6, ties included; alphas from 0 to 1.
            for (uint32_t i = 0; i < 24 * 16 * channels; ++i)
                b.data.floats.push_back(static_cast<float>((i * 7 + input * 13 + b.number) % 5) * 0.25f *
                                        (b.number == 1 ? 6.0f : 1.0f));
        }
        tqhost::writePassFile((dir / ("in" + std::to_string(input) + ".samples")).string(), f);
    }
    dir.write("merge.json", merge(R"("in0.samples", "in1.samples", "in2.samples")", "m.samples"));
    std::vector<std::vector<float>> results;
    tqhost::Host& host = tqhost::host();
    // The host is reset before each run so that the two renders start from the same state and
    // differ only in their thread count.
    for (int threads : {1, 8}) {
        host.reset();
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, (dir / "merge.json").string());
        tqhost::RenderContext context;
        context.outputDir = dir.string();
        context.threads = threads;
        tqhost::Image image = tqhost::renderImage(host, *mode, context).image;
        // The pass files only: the image library's threads are not checked here.
        tqhost::WriteReport files;
        // Only the pass list is written; exactly one file, the merged result, must come out of it.
        tqhost::writePassList(host, mode->lifeState().camera.passList, image, dir.string(), files);
        ASSERT_EQ(std::vector<std::string>{(dir / "m.samples").string()}, files.written);
        EXPECT_EQ(0u, host.log().count(Level::Host));
        std::vector<float> all;
        for (const auto& b : tqhost::readPassFile((dir / "m.samples").string()).buffers)
            all.insert(all.end(), b.data.floats.begin(), b.data.floats.end());
        // The first 24 * 16 * 4 floats of the merged file, its first buffer, must equal the
        // rendered image.
        EXPECT_EQ(std::vector<float>(image.pixels.begin(), image.pixels.end()),
                  std::vector<float>(all.begin(), all.begin() + 24 * 16 * 4))
            << "the image shows the merged colour";
        results.push_back(all);
    }
    // Bit-for-bit equal buffers at 1 and 8 threads.
    EXPECT_EQ(results[0], results[1]);
    host.reset();
}

// Missing, corrupt or differently sized inputs and paths outside the output
// folder end the merge render with an error naming the file; nothing is written.
TEST_F(SamplesRender, BadInputsEndTheMergeWithNothingWritten) {
    saveBoth();
    if (HasFatalFailure()) return;
    const std::string bytes = tqtest::readFile(dir / "near.samples");
    // Cutting the last 5 bytes gives a file that must be refused as not a pass file.
    dir.write("cut.samples", bytes.substr(0, bytes.size() - 5));
    const std::string other = R"({"type": "sphere", "name": "s", "material": "surface", "center": [0, 0, -4], "radius": 1})";
    std::string small = save("small.samples", other, "[1, 1, 1, 1]", "[1, 1, 1, 1]");
    // Swaps the resolution in the scene text so that this save comes out 12 by 16 against the
    // others' 24 by 16; the 8 is the length of "[24, 16]".
    small.replace(small.find("[24, 16]"), 8, "[12, 16]");
    ASSERT_EQ(0, tqrender("small.json", small).status);
    struct Row {
        const char* inputs;
        const char* names;
    };
    const Row rows[] = {
        {R"("near.samples", "gone.samples")", "gone.samples' is missing"},
        {R"("cut.samples", "far.samples")", "cut.samples' is not a pass file"},
        {R"("near.samples", "small.samples")", "small.samples' is 12x16 but 'near.samples' is 24x16"},
        {R"("../near.samples")", "input '../near.samples'"},
        {"", "it has no input pass files"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.inputs);
        // Removed before each row, so that the check below reflects only this row's run.
        fs::remove(dir / "merged.exr");
        Outcome m = tqrender("merge.json", merge(r.inputs, "out.samples"));
        EXPECT_EQ(1, m.status);
        EXPECT_NE(std::string::npos, m.output.find("tqrender: pass merge into 'out.samples': ")) << m.output;
        EXPECT_NE(std::string::npos, m.output.find(r.names)) << m.output;
        EXPECT_FALSE(fs::exists(dir / "out.samples"));
        EXPECT_FALSE(fs::exists(dir / "merged.exr"));
    }
    // A result outside the output folder is refused as output statements are.
    Outcome m = tqrender("merge.json", merge(R"("near.samples")", "../out.samples"));
    EXPECT_EQ(1, m.status);
    EXPECT_NE(std::string::npos, m.output.find("pass merge into '../out.samples'")) << m.output;
    EXPECT_NE(std::string::npos, m.output.find("relative path inside the output directory")) << m.output;
    EXPECT_FALSE(fs::exists(dir.parent_path() / "out.samples"));
}

}  // namespace
