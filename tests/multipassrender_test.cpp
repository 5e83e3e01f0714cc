// passnodes: renders of scene files with the multipass set-ups, lens and
// surfaces, as tqrender runs them, read back from the files they write:
// the user buffers, depth, motion, normals and tags, and the one EXR file of
// every pass.
#include <OpenImageIO/imageio.h>

#include <cmath>

#include "multipass.h"
#include "testFiles.h"
#include "core/framebuffers.h"
#include "output/files.h"
#include "output/raw.h"
#include "output/statements.h"
#include "render/passes.h"
#include "render/render.h"
#include "render/scenemode.h"

namespace {

using tqhost::Level;

// Renders of scene files, as tqrender runs them, read back from their files.
class MultipassRender : public tqtest::PassnodesTest {
protected:
    // Renders the scene text; gives the files written.
    std::vector<std::string> render(const std::string& scene, tqhost::Image& image) {
        // The scene text is written to the temporary directory first, because loadScene takes a
        // path and not the text itself.
        std::string path = dir.write("scene.json", scene).string();
        // The mode is kept in the member so that tests can still reach its life state after this
        // helper returns.
        mode = tqhost::loadScene(host(), path);
        tqhost::RenderContext context;
        context.threads = 4;
        mode->begin(context);
        image = mode->render(context);
        // The camera is copied out before end() is called.
        camera = *mode->lifeState().state.camera;
        mode->end();
        // The files of the camera's output and pass lists.
        tqhost::WriteReport files;
        // A dynamic_cast on a reference throws std::bad_cast when the loaded mode is not a
        // SceneMode, so this helper only works for scene-mode files.
        const miCamera& record = dynamic_cast<tqhost::SceneMode&>(*mode).scene.cameraRecord;
        tqhost::writeOutputs(host().log(), tqtest::world().construction, record.outputList,
                             tqtest::world().frameBuffers, image, dir.string(), files);
        // The pass files are added to the same report after the outputs, and the first test
        // asserts their exact order.
        tqhost::writePassList(host(), record.passList, image, dir.string(), files);
        return files.written;
    }
    // A camera at the origin looking along -z at a wall at z = -5; the
    // instance named "setup", when there is one, listed as the set-up.
    static std::string scene(const std::string& instances, const std::string& extra) {
        // This is an exact substring match with one space after the colon, so a "setup" instance
        // spelled with other spacing would not be listed under geometry.
        const bool listed = instances.find(R"("name": "setup")") != std::string::npos;
        // The extra text is spliced right after the wall object inside the objects array, so it
        // must begin with a comma. The wall spans x in [-2, 2] and y in [-1, 1] at z = -5. The
        // centre pixel therefore sees it, while row 0 and the corners see nothing.
        return R"({"mode": "scene", "libraries": ["utilnodes", "passnodes"],
  "instances": [)" + instances + R"(],)" + (listed ? R"( "geometry": ["setup"],)" : "") + R"(
  "camera": {"resolution": [32, 24], "fov": 60, "transform": {"position": [0, 0, 0], "lookAt": [0, 0, -1]}},
  "objects": [{"type": "rectangle", "name": "wall", "label": 7, "material": "surface",
               "corner": [-2, -1, -5], "edgeU": [4, 0, 0], "edgeV": [0, 2, 0],
               "motion": [0.5, -1, 2]})" +
               extra + R"(],
  "output": "beauty.png"})";
    }
    // Frame numbers pad to the count of '#': frame 42 gives pass0.042.exr, normals.0042.nt and
    // motion.42.mt, and tags.tt has no '#' so it stays as written. The frame text is spliced raw
    // into the JSON, so it must be a number.
    static std::string setUp(const std::string& frame) {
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
        // This assumes the 60 degree fov is horizontal, so half is tan(30 degrees), about 0.5774.
        double half = std::tan(60 * M_PI / 360.0);
        // The pixel centre is mapped to [-1, 1], and the row is flipped because row 0 is the top.
        // The vertical extent is scaled by the 24/32 aspect. For (16, 12): x = (33/32 - 1) *
        // 0.5774 ≈ 0.018 and y = (23/24 - 1) * 0.5774 * 0.75 ≈ -0.018.
        double d[3] = {(2.0 * (x + 0.5) / 32 - 1.0) * half, (2.0 * (24 - 1 - row + 0.5) / 24 - 1.0) * half * 24 / 32, -1};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The ray meets the plane z = -5 at 5 / cos, where cos = 1/l, so the result is 5 * l. For
        // (16, 12) that is about 5.0016, which is the ray distance and not the z distance.
        return static_cast<float>(5.0 / (-d[2] / l));
    }
    static std::vector<float> pixel(const std::string& path, int x, int row) {
        auto in = OIIO::ImageInput::open(path);
        // EXPECT is used rather than ASSERT because this helper returns a value. The empty vector
        // returned on failure then makes the caller's comparison fail.
        EXPECT_TRUE(in) << path;
        if (!in) return {};
        const OIIO::ImageSpec& spec = in->spec();
        std::vector<float> all(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
        // The image library converts any stored format, whether half or 8-bit, to float on read,
        // so callers compare plain floats.
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, all.data());
        // Rows are counted from the top, as the file stores its scanlines: the offset is (row *
        // width + x) * nchannels.
        auto at = all.begin() + (static_cast<size_t>(row) * spec.width + x) * spec.nchannels;
        return std::vector<float>(at, at + spec.nchannels);
    }
    tqtest::TempDir dir{"multipass"};
    // The mode is owned here so that it outlives render() for the later checks.
    std::unique_ptr<tqhost::RenderMode> mode;
    miCamera camera{};
};

// The primary colour goes to the beauty image, and passes[k] goes to user buffer k.
const char* kSurface = R"({"name": "surface", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "passes": [[0.2, 0.4, 0.6, 1], [1, 0.5, 0, 1]]}})";

TEST_F(MultipassRender, FramesBuffersDepthAndNormalsInTheirFiles) {
    tqhost::Image image;
    std::vector<std::string> files = render(scene(std::string(kSurface) + "," + setUp("42"), ""), image);
    // The order is user buffers, then depth, motion, normals and tags. Motion comes before normals
    // even though the set-up lists normals first.
    const std::vector<std::string> expected = {(dir / "pass0.042.exr").string(), (dir / "pass1.042.tif").string(),
                                               (dir / "depth.042.zt").string(), (dir / "motion.42.mt").string(),
                                               (dir / "normals.0042.nt").string(), (dir / "tags.tt").string()};
    // ASSERT here keeps the files[k] indexing below in range.
    ASSERT_EQ(expected, files);
    EXPECT_EQ(0u, host().log().count(Level::Host));
    // (16, 12) sees the wall, (0, 0) sees nothing.
    EXPECT_EQ((std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}), pixel(files[0], 16, 12));
    // A missed pixel leaves every channel at zero, including alpha.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), pixel(files[0], 0, 0));
    std::vector<float> tif = pixel(files[1], 16, 12);
    ASSERT_EQ(4u, tif.size());
    const float want[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // The TIF buffer is read back to within one 8-bit step, 1/255, while the EXR buffer above
    // compares exactly.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(want[c], tif[c], 1.0f / 255) << c;
    // The beauty image holds the primary colour, not any pass.
    EXPECT_TRUE(tqtest::sameColor(miColor{0.1f, 0.1f, 0.1f, 1}, miColor{image.at(16, 12)[0], image.at(16, 12)[1],
                                                                        image.at(16, 12)[2], image.at(16, 12)[3]}));
    tqhost::RawImage depth = tqhost::readRawImage(files[2]);
    ASSERT_EQ(32u, depth.width);
    ASSERT_EQ(24u, depth.height);
    ASSERT_EQ(1u, depth.channels);
    ASSERT_EQ(tqhost::rawFloat, depth.sampleType);
    // Three wall pixels, on and off the centre, check that depth is the full ray distance.
    for (auto xy : {std::pair<int, int>{16, 12}, {5, 15}, {26, 8}})
        EXPECT_NEAR(wallDepth(xy.first, xy.second), depth.floats[xy.second * 32 + xy.first], 1e-5f) << xy.first;
    EXPECT_EQ(0.0f, depth.floats[0]);
    tqhost::RawImage motion = tqhost::readRawImage(files[3]);
    ASSERT_EQ(3u, motion.channels);
    // The centre pixel's offset is (12 * 32 + 16) * 3 = 1200 in the three-channel raster.
    size_t hit = (12 * 32 + 16) * 3;
    // The motion buffer holds the wall's "motion" vector exactly as given in the scene.
    EXPECT_EQ((std::vector<float>{0.5f, -1, 2}), std::vector<float>(motion.floats.begin() + hit, motion.floats.begin() + hit + 3));
    EXPECT_EQ((std::vector<float>{0, 0, 0}), std::vector<float>(motion.floats.begin(), motion.floats.begin() + 3));
    tqhost::RawImage tags = tqhost::readRawImage(files[5]);
    ASSERT_EQ(tqhost::rawUnsigned, tags.sampleType);
    // The tag is the wall's "label" 7, and a miss gives 0.
    EXPECT_EQ(7u, tags.values[12 * 32 + 16]);
    EXPECT_EQ(0u, tags.values[0]);
    tqhost::RawImage normals = tqhost::readRawImage(files[4]);
    ASSERT_EQ(3u, normals.channels);
    size_t at = (12 * 32 + 16) * 3;
    // The normal is (4, 0, 0) × (0, 2, 0), which points along +z, towards the camera at the
    // origin.
    EXPECT_EQ((std::vector<float>{0, 0, 1}), std::vector<float>(normals.floats.begin() + at, normals.floats.begin() + at + 3));
}

// Tiles on many threads fill the frame buffers as one thread does (read in
// memory: the image library's own threads are not checked here).
TEST_F(MultipassRender, BuffersAtOneAndManyThreadsConcurrency) {
    std::vector<float> first;
    // One thread gives the reference run, and eight threads must reproduce it exactly.
    for (int threads : {1, 8}) {
        fresh();
        std::string path = dir.write("scene.json", scene(std::string(kSurface) + "," + setUp("3"), "")).string();
        mode = tqhost::loadScene(host(), path);
        tqhost::RenderContext context;
        context.threads = threads;
        mode->begin(context);
        tqhost::Image image = mode->render(context);
        mode->end();
        std::vector<float> now;
        // Each pixel contributes 9 floats: two user buffers of 4 floats each, then depth.
        for (int row = 0; row < 24; ++row)
            for (int x = 0; x < 32; ++x) {
                for (int k = 0; k < 2; ++k) now.insert(now.end(), tqtest::world().frameBuffers.user(k, x, row), tqtest::world().frameBuffers.user(k, x, row) + 4);
                now.push_back(tqtest::world().frameBuffers.depth(x, row));
            }
        // Offset (12 * 32 + 16) * 9 + 2 is the blue of buffer 0 at the centre, which is kSurface's
        // pass 0 value 0.6. This guards against both runs matching while empty.
        EXPECT_EQ(0.6f, now[(12 * 32 + 16) * 9 + 2]);
        if (first.empty()) first = now;
        else EXPECT_EQ(first, now);
    }
}

TEST_F(MultipassRender, ScanlineModeFromTheSceneFile) {
    std::string text = scene(kSurface, "");
    // The options are inserted before the last '}', so they become a top-level key of the scene.
    text.insert(text.rfind('}'), R"(, "options": {"scanlineMode": "r"})");
    std::string path = dir.write("scene.json", text).string();
    mode = tqhost::loadScene(host(), path);
    EXPECT_EQ('r', mode->lifeState().state.options->scanlineMode);
    // These cover a two-character string, an empty string and a non-string, and each must be
    // rejected.
    for (const char* bad : {R"("rr")", R"("")", "1"}) {
        fresh();
        std::string t = scene(kSurface, "");
        t.insert(t.rfind('}'), std::string(R"(, "options": {"scanlineMode": )") + bad + "}");
        // The same file name is rewritten, so the path from the first load still points at the bad
        // text.
        dir.write("scene.json", t);
        try {
            tqhost::loadScene(host(), path);
            ADD_FAILURE() << bad;
        } catch (const tqhost::SceneError& e) {
            // The error must name the file first and then the key path.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(path + ": options.scanlineMode: ")) << e.what();
        }
    }
}

TEST_F(MultipassRender, ReflectionReachesAnotherSurfaceWhichGivesItsOwnPass) {
    // Pass 1 of "surface" is the mirror's result. The reflected ray from the wall travels along +z
    // to "back", which then gives its own pass 1 colour.
    std::string instances = R"({"name": "mirror", "shader": "tqhostMirror", "params": {"tint": [1, 1, 1, 1]}},
  {"name": "surface", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "passes": [[0.2, 0.4, 0.6, 1], {"connect": "mirror"}]}},
  {"name": "behind", "shader": "tqMultipassSurface_v5",
   "params": {"primary": [0, 0, 1, 1], "passes": [[0, 0.25, 0, 1], [0, 1, 0, 1]]}},)" +
                            setUp("1");
    // The back rectangle lies at z = 5, behind the camera, and is wide enough to catch every
    // reflected ray.
    std::string back = R"(,
  {"type": "rectangle", "name": "back", "material": "behind", "corner": [-50, -50, 5], "edgeU": [100, 0, 0], "edgeV": [0, 100, 0]})";
    tqhost::Image image;
    std::vector<std::string> files = render(scene(instances, back), image);
    ASSERT_EQ(6u, files.size());
    EXPECT_EQ((std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}), pixel(files[0], 16, 12));
    std::vector<float> reflected = pixel(files[1], 16, 12);
    // The reflected colour is the pass 1 of "behind", not its primary (0, 0, 1, 1) and not its
    // pass 0.
    EXPECT_EQ((std::vector<float>{0, 1, 0, 1}), reflected);
    // The depth is the eye ray's, not the reflection's.
    tqhost::RawImage depth = tqhost::readRawImage(files[2]);
    EXPECT_NEAR(wallDepth(16, 12), depth.floats[12 * 32 + 16], 1e-5f);
    // No warnings means the mirror's secondary ray found the published block.
    EXPECT_TRUE(lines(Level::Warning).empty());
}

TEST_F(MultipassRender, WithoutSetUpEverySurfaceWarnsOnceAndGivesItsPrimary) {
    // The second surface type has only a primary, so both surface types are exercised without a
    // lens.
    std::string instances = std::string(kSurface) + R"(,
  {"name": "other", "shader": "tqMultipassSurface8_v5", "params": {"primary": [0, 0.5, 0, 1]}})";
    // The floor lies at y = -3 from z = -1 to -41 and is seen by the bottom rows.
    std::string floor = R"(,
  {"type": "rectangle", "name": "low", "material": "other", "corner": [-20, -3, -1], "edgeU": [40, 0, 0], "edgeV": [0, 0, -40]})";
    tqhost::Image image;
    // Without a set-up there is no pass list, so no files are reported.
    EXPECT_TRUE(render(scene(instances, floor), image).empty());
    // Ten warning lines means each of the two surface shaders warned once with its five-line
    // block, despite many hits.
    EXPECT_EQ(10u, lines(Level::Warning).size());
    EXPECT_EQ(0.1f, image.at(16, 12)[0]);
    // (16, 23) is in the bottom row, which sees the floor's green primary.
    EXPECT_EQ(0.5f, image.at(16, 23)[1]);
}

// One render with the EXR set-up and two user buffers: one file whose
// channels hold the colour and each buffer's pass at its type's precision.
TEST_F(MultipassRender, ExrSetUpWritesEveryPassIntoOneFile) {
    // Only buffers 0 and 3 are enabled, so the pass5 value of nines must never appear in the file.
    const std::string instances = R"({"name": "surface", "shader": "tqMultipassSurface8_v5",
   "params": {"primary": [0.1, 0.1, 0.1, 1], "pass0": [0.2, 0.4, 0.6, 1], "pass3": [1.5, -0.25, 0.125, 0.5],
              "pass5": [9, 9, 9, 9]}},
  {"name": "setup", "shader": "tqMultipassGeometryExrWrite_v1",
   "params": {"outputEnable": true, "outputFileName": "passes.#.exr", "userFrameBuffersEnable": true,
              "fb0Enable": true, "fb0Type": 0, "fb3Enable": true, "fb3Type": 113}})";
    tqhost::Image image;
    std::vector<std::string> files = render(scene(instances, ""), image);
    // The file name keeps its '#' exactly as written.
    const std::string path = (dir / "passes.#.exr").string();
    ASSERT_EQ(std::vector<std::string>{path}, files);
    EXPECT_EQ(0u, host().log().count(Level::Host));
    EXPECT_TRUE(lines(Level::Warning).empty());
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(32, spec.width);
    EXPECT_EQ(24, spec.height);
    // The colour channels come first, then the enabled buffers in index order, each as fbN.R to
    // fbN.A.
    const std::vector<std::string> names = {"R",     "G",     "B",     "A",     "fb0.R", "fb0.G",
                                            "fb0.B", "fb0.A", "fb3.R", "fb3.G", "fb3.B", "fb3.A"};
    EXPECT_EQ(names, spec.channelnames);
    for (int c = 0; c < spec.nchannels; ++c)
        EXPECT_EQ(c / 4 == 1 ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT, spec.channelformat(c)) << names[c];
    in->close();
    // The 8-bit buffer holds 51/255, 102/255, 153/255 (exactly 0.2, 0.4, 0.6 in
    // steps), stored as half.
    const std::vector<float> wall = {0.1f, 0.1f, 0.1f, 1, tqtest::throughHalf(51.0f / 255),
                                     tqtest::throughHalf(102.0f / 255), tqtest::throughHalf(153.0f / 255), 1,
                                     1.5f, -0.25f, 0.125f, 0.5f};
    // Exact equality holds because 1.5, -0.25, 0.125 and 0.5 are exact in float, and buffer 0 goes
    // through the same half rounding.
    for (auto xy : {std::pair<int, int>{16, 12}, {6, 8}, {25, 15}})
        EXPECT_EQ(wall, pixel(path, xy.first, xy.second)) << xy.first << " " << xy.second;
    // Above and below the wall the eye rays hit nothing.
    EXPECT_EQ(std::vector<float>(12, 0.0f), pixel(path, 0, 0));
    // The bottom-right corner misses the wall, like the top-left corner does.
    EXPECT_EQ(std::vector<float>(12, 0.0f), pixel(path, 31, 23));
}

}  // namespace
