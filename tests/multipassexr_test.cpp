// passnodes: the EXR set-up tqMultipassGeometryExrWrite_v1 through the
// host's scene construction: the order it evaluates its fields in, its
// messages, the buffers it declares, its one output statement, the lens, and
// its construction calls made to fail.
#include <algorithm>

#include "multipass.h"
#include "passnodes/tqMultipassGeometry.h"
#include "core/construction.h"
#include "core/sample.h"

namespace {

using tqhost::Level;
using tqtest::masks;
using tqtest::onlyLens;
using tqtest::outputs;
using tqtest::userBuffer;
using Multipass = tqtest::PassnodesTest;

// The EXR set-up: the order it evaluates its fields in, its messages, the
// buffers it declares, its one output statement and the lens.
TEST_F(Multipass, ExrSetUpAddsOneOutputOfTheEnabledBuffers) {
    const std::string e = "tqMultipassGeometryExrWrite - ";
    std::vector<std::string> enables, types;
    // Every line the EXR set-up logs starts with this prefix, so filtering on it drops the lens's
    // and the host's own lines.
    for (int k = 0; k < 8; ++k) {
        enables.push_back("setup.fb" + std::to_string(k) + "Enable");
        types.push_back("setup.fb" + std::to_string(k) + "Type");
    }
    // Builds the set-up's expected field order: the three scalars, the eight enables, then the
    // eight types only when withTypes is set. For the "buffers 0 and 3" row that is 3 + 8 + 8 = 19
    // names. With user buffers off or an empty name, the types are not evaluated.
    auto fields = [&](bool withTypes) {
        std::vector<std::string> f = {"setup.outputEnable", "setup.outputFileName", "setup.userFrameBuffersEnable"};
        f.insert(f.end(), enables.begin(), enables.end());
        if (withTypes) f.insert(f.end(), types.begin(), types.end());
        return f;
    };
    // The only lines logged when the set-up adds no output: its begin and end.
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
    // In the first row, buffer 0 (type 0) is declared "+rgba" and buffer 3 (type 113) "-rgba_fp".
    // The type list then starts with the color "+rgba_fp", followed by +fb0 and -fb3. In the
    // "output off" row only outputEnable is read, and no call, statement or lens follows.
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
        // All eight types are set to 21 first, then buffers 0 and 3 are given 0 and 113. Only 0
        // and 3 are enabled, so the other six types are evaluated yet declare nothing.
        for (int k = 0; k < 8; ++k) g.setInteger("fb" + std::to_string(k) + "Type", 21);
        g.setBoolean("fb0Enable", 1);
        g.setInteger("fb0Type", 0);
        g.setBoolean("fb3Enable", 1);
        g.setInteger("fb3Type", 113);
        // Clearing the trace here makes evaluated() report only what beginRender read, not the
        // setters above.
        tqhost::Host::trace().clear();
        tqhost::SampleState s;
        host().beginRender(s.get());
        std::vector<std::string> own;
        // Only the set-up's own "setup." fields are kept, so the lens's fields do not enter the
        // comparison.
        for (const std::string& f : evaluated())
            if (f.rfind("setup.", 0) == 0) own.push_back(f);
        EXPECT_EQ(r.evaluated, own);
        std::vector<std::string> info;
        for (const std::string& l : lines(Level::Info))
            if (l.rfind(e, 0) == 0) info.push_back(l);
        EXPECT_EQ(r.info, info);
        EXPECT_TRUE(lines(Level::Warning).empty());
        std::vector<std::string> calls;
        // Calls are collected up to the first mi_api_function_call, which the rows treat as the
        // start of the lens insertion. An append is cut to its bare name before it is compared.
        for (const std::string& c : tqtest::world().construction.calls()) {
            if (c.rfind("mi_api_function_call ", 0) == 0) break;
            calls.push_back(c.rfind("mi_api_function_append", 0) == 0 ? "mi_api_function_append" : c);
        }
        EXPECT_EQ(r.calls, calls);
        std::vector<std::string> statements = outputs(s.camera);
        // Exactly one output statement when the row expects construction calls, and none
        // otherwise.
        EXPECT_EQ(r.calls.size() > 0 ? 1u : 0u, statements.size());
        auto fbs = tqtest::world().construction.frameBuffers();
        // Buffers are declared only when user buffers are on and the set-up reached its lens. Type
        // 0 gives code 0, interpolated ("+rgba"). Type 113 gives code 13, not interpolated
        // ("-rgba_fp").
        if (r.user && r.lens) {
            ASSERT_EQ(2u, fbs.size());
            EXPECT_EQ(0, fbs.at(0).code);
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
            // The lens receives the set-up's user flag. Its fb<k>Enable is 1 for buffers 0 and 3
            // only, and this holds even in the "user buffers off" row.
            EXPECT_EQ(r.user, lens->at<int>("userFrameBuffersEnable"));
            for (int k = 0; k < 8; ++k) EXPECT_EQ(k == 0 || k == 3, lens->at<int>("fb" + std::to_string(k) + "Enable")) << k;
        }
        host().endRender(s.get());
        // After endRender, the last info line is the set-up's exit.
        EXPECT_EQ(e + "exit\n", lines(Level::Info).back());
    }
}

// The EXR set-up tests no result of the construction calls: each failure
// leaves its part out and the set-up goes on to the lens and its end, with
// every string it handed over taken.
TEST_F(Multipass, ExrSetUpPassesOnFailedConstructionCalls) {
    // The parameter struct must put each field at the offset its declared name expects. fb0 and
    // fb7 check the first and last elements of the fb array.
    EXPECT_TRUE(tqtest::layoutMatches(
        "tqMultipassGeometryExrWrite_v1", sizeof(_tqMultipassGeometryExrWriteParams),
        {TQ_FIELD(_tqMultipassGeometryExrWriteParams, outputEnable),
         TQ_FIELD(_tqMultipassGeometryExrWriteParams, outputFileName),
         TQ_FIELD(_tqMultipassGeometryExrWriteParams, userFrameBuffersEnable),
         {"fb0Enable", offsetof(_tqMultipassGeometryExrWriteParams, fb[0].enable)},
         {"fb0Type", offsetof(_tqMultipassGeometryExrWriteParams, fb[0].type)},
         {"fb7Enable", offsetof(_tqMultipassGeometryExrWriteParams, fb[7].enable)},
         {"fb7Type", offsetof(_tqMultipassGeometryExrWriteParams, fb[7].type)}}));
    // The statement survives a failed mi_api_framebuffer. The first mask holds color bit 13 and
    // buffers 0 and 6. The second mask holds bit 13 and buffer 0 only.
    const std::string all =
        masks(1ull << 13 | userBuffer(0) | userBuffer(6), 1ull << 13 | userBuffer(0)) + " exr a.exr";
    // A failed type identify leaves a "0/0" list in the statement. A failed file definition or
    // append leaves no statement at all. The set-up goes on in every row.
    const FailedCall rows[] = {
        {"mi_api_framebuffer", 1, 1, {all}},
        {"mi_api_output_type_identify", 0, 2, {"0/0 exr a.exr"}},
        {"mi_api_output_file_def", 0, 2, {}},
        {"mi_api_function_append", 0, 2, {}},
    };
    for (const FailedCall& r : rows) {
        SCOPED_TRACE(r.function);
        expectSetUpGoesOn(
            r,
            [this] {
                tqhost::Instance& g = host().create("tqMultipassGeometryExrWrite_v1", "setup");
                g.setBoolean("outputEnable", 1);
                g.setTag("outputFileName", text("a.exr"));
                g.setBoolean("userFrameBuffersEnable", 1);
                g.setBoolean("fb0Enable", 1);
                g.setBoolean("fb6Enable", 1);
                // Buffer 6 gets type 106, while buffer 0 keeps whatever type the declaration gives
                // it.
                g.setInteger("fb6Type", 106);
            },
            {"tqMultipassGeometryExrWrite - init  end\n"});
    }
}

}  // namespace
