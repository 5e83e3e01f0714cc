// Memory of a render: what it will take is added up before its pixels and a
// render that cannot have it is refused then, naming its size, what it needs
// and what there is; an allocation that fails anyway says what it was for;
// only the buffers that some file writes are kept; and files are written a
// band at a time, byte for byte as from a whole frame.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fixture.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/bands.h"
#include "core/framebuffers.h"
#include "core/pixelmemory.h"
#include "output/passfiles.h"
#include "render/render.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A sphere whose material counts its calls, and a set-up instance that
// declares two user frame buffers (rgba_fp and rgba_h) and an EXR statement
// of the colour and both, as the README's first scene does; the statement
// also writes the depth when `depth` is set.
json passesScene(int width, int height, const std::string& material) {
    return json{
        {"mode", "scene"},
        {"libraries", {"utilnodes", "passnodes"}},
        {"instances",
         {{{"name", "passes"},
           {"shader", "tqMultipassGeometryExrWrite_v1"},
           {"params",
            {{"outputEnable", true}, {"outputFileName", "all.exr"}, {"userFrameBuffersEnable", true},
             {"fb0Enable", true}, {"fb0Type", 113}, {"fb1Enable", true}, {"fb1Type", 121}}}}}},
        {"geometry", {"passes"}},
        {"camera", {{"resolution", {width, height}}, {"fov", 50}}},
        {"objects",
         {{{"type", "sphere"}, {"name", "ball"}, {"material", material}, {"center", {0, 0, -3}}, {"radius", 1}}}},
        {"output", "image.png"}};
}

class Memory : public tqtest::HostTest {
protected:
    void TearDown() override {
        tqhost::setMemoryRoomForTests(std::nullopt);
        tqhost::failPixelAllocationForTests(-1);
        tqtest::HostTest::TearDown();
    }
    // A material that counts the pixels it shades.
    void addCountingMaterial() {
        tqhost::Declaration d;
        d.name = "tqtestCounting";
        d.result = tqhost::Type::color();
        host().addBuiltin(d, [this](void* result, miState*, void*) {
            ++shaded;
            *static_cast<miColor*>(result) = miColor{0.25f, 0.5f, 0.75f, 1};
            return miTRUE;
        });
    }
    // The scene, with the counting material as "count".
    std::unique_ptr<tqhost::RenderMode> load(json scene) {
        addCountingMaterial();
        scene["instances"].push_back({{"name", "count"}, {"shader", "tqtestCounting"}});
        return tqhost::loadScene(host(), dir.write("scene.json", scene.dump()).string());
    }
    tqhost::RenderContext context() const {
        tqhost::RenderContext c;
        c.outputDir = (dir / "out").string();
        c.threads = 1;
        return c;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "out", ec)) names.push_back(e.path().filename().string());
        return names;
    }
    std::atomic<int> shaded{0};
    tqtest::TempDir dir{"memory"};
};

// The megabytes a refusal names: what the render needs, and what there is.
std::pair<long, long> refusalFigures(const std::string& message) {
    std::smatch m;
    if (!std::regex_search(message, m, std::regex("it needs (\\d+) MB \\(.*\\) and there are (\\d+) MB \\(")))
        return {-1, -1};
    return {std::stol(m[1]), std::stol(m[2])};
}

// A render is refused before any pixel when what it needs is more than the
// room there is, naming its size, what it needs and what there is; with
// exactly the room it needs, it renders and writes its files.
TEST_F(Memory, RefusedBeforeAnyPixelWhereItCannotBeHeldAndRenderedWhereItCan) {
    fs::create_directories(dir / "out");
    std::string refusal;
    tqhost::setMemoryRoomForTests(uint64_t(1) << 20);
    {
        std::unique_ptr<tqhost::RenderMode> mode = load(passesScene(512, 256, "count"));
        try {
            tqhost::renderImage(host(), *mode, context());
            ADD_FAILURE() << "rendered";
        } catch (const tqhost::SceneError& e) {
            refusal = e.what();
        }
    }
    EXPECT_EQ(0, shaded.load()) << "no pixel shaded";
    EXPECT_EQ(0, tqtest::world().frameBuffers.width()) << "no frame buffer held";
    EXPECT_TRUE(files().empty()) << "nothing written, no temporary left";
    EXPECT_EQ(0u, refusal.find("cannot render 512x256: it needs ")) << refusal;
    for (const char* item : {"the image 2 MB", "the frame buffer fb0 2 MB", "the frame buffer fb1 2 MB",
                             "writing 'all.exr' ", "and there are 1 MB (the room set for tests)"})
        EXPECT_NE(std::string::npos, refusal.find(item)) << item << " in " << refusal;
    EXPECT_EQ(std::string::npos, refusal.find("depth")) << "no eye buffer that no file writes: " << refusal;
    const long needed = refusalFigures(refusal).first;
    ASSERT_GT(needed, 2);

    // A megabyte short is refused; the room it names renders.
    for (long room : {needed - 1, needed}) {
        SCOPED_TRACE(room);
        host().reset();
        shaded = 0;
        tqhost::setMemoryRoomForTests(static_cast<uint64_t>(room) << 20);
        std::unique_ptr<tqhost::RenderMode> mode = load(passesScene(512, 256, "count"));
        tqhost::WriteReport report;
        try {
            tqhost::RenderResult result = tqhost::renderImage(host(), *mode, context());
            mode->write(result.image, context(), report);
            EXPECT_EQ(needed, room);
            // Rendered again (to no files), it keeps the frame buffers it
            // holds: it needs the image's 2 MB alone.
            tqhost::setMemoryRoomForTests(uint64_t(3) << 20);
            tqhost::RenderContext noFiles;
            tqhost::renderImage(host(), *mode, noFiles);
        } catch (const tqhost::SceneError& e) {
            EXPECT_EQ(needed - 1, room) << e.what();
            EXPECT_EQ(refusalFigures(e.what()), std::make_pair(needed, room)) << e.what();
        }
        EXPECT_EQ(room == needed, shaded.load() > 0);
        EXPECT_TRUE(report.failures.empty());
        EXPECT_EQ(room == needed ? 2u : 0u, files().size());
    }
}

// Under the process's own limit (set for the child alone), tqrender refuses
// a render of a resolution within the limits whose buffers cannot fit,
// before its pixels, and writes nothing.
TEST_F(Memory, TqrenderRefusesUnderTheProcessLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers map more address space than the limit";
    const fs::path out = dir / "out", log = dir / "log.txt";
    fs::create_directories(out);
    json scene = passesScene(8192, 8192, "c");
    scene["instances"].push_back({{"name", "c"}, {"shader", "tqConstColor_v2"}, {"params", {{"input", {1, 0, 0, 1}}}}});
    const std::string path = dir.write("big.json", scene.dump()).string();
    const std::string program = tqtest::buildDir() + "/host/tqrender";
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || setrlimit(RLIMIT_AS, &limit) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(90);
        execl(program.c_str(), program.c_str(), path.c_str(), "-o", out.c_str(), "-t", "4", "-v", nullptr);
        _exit(91);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    const std::string text = tqtest::readFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(1, WEXITSTATUS(status)) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("tqrender: cannot render 8192x8192: it needs (\\d+) MB \\(the image "
                                                      "1026 MB, the frame buffer fb0 1026 MB, the frame buffer fb1 1026 "
                                                      "MB, writing 'all.exr' \\d+ MB\\) and there are (\\d+) MB \\(the "
                                                      "address-space limit, ulimit -v\\)\n")))
        << text;
    EXPECT_GT(std::stol(m[1]), 3 * 1026);
    EXPECT_LT(std::stol(m[2]), 1024);
    for (const char* never : {"rendered ", "time: render", "wrote ", "bad_alloc"})
        EXPECT_EQ(std::string::npos, text.find(never)) << never << " in " << text;
    EXPECT_TRUE(fs::is_empty(out)) << "nothing written, no temporary left";
}

// A pass file that a merge would read whole is refused before it is read
// where it cannot be held.
TEST_F(Memory, MergeInputsBeyondTheRoomAreRefusedBeforeTheyAreRead) {
    tqhost::PassFile input;
    input.width = input.height = 2;
    input.buffers = tqhost::passBuffersOf(1ull << 10, 0);
    input.buffers[0].data = tqhost::RawImage{2, 2, 1, tqhost::rawFloat, {1, 2, 3, 4}, {}};
    fs::create_directories(dir / "out");
    tqhost::writePassFile((dir / "out" / "in.samples").string(), input);
    const json merge = {{"mode", "merge"},
                        {"libraries", {"passnodes"}},
                        {"instances",
                         {{{"name", "merge"},
                           {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                           {"params", {{"inputFileNames", {"in.samples"}}, {"outputFileName", "merged.samples"}}}}}},
                        {"geometry", {"merge"}},
                        {"outputBuffer", 1}};
    for (uint64_t room : {uint64_t(16), uint64_t(1) << 30}) {
        SCOPED_TRACE(room);
        host().reset();
        tqhost::setMemoryRoomForTests(room);
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host(), dir.write("merge.json", merge.dump()).string());
        try {
            tqhost::RenderResult result = tqhost::renderImage(host(), *mode, context());
            EXPECT_EQ(2, result.image.width);
            EXPECT_GT(room, 16u);
        } catch (const tqhost::SceneError& e) {
            EXPECT_EQ(16u, room);
            EXPECT_EQ("pass merge into 'merged.samples': cannot hold the pass file '" + (dir / "out" / "in.samples").string() +
                          "': it needs 1 MB and there are 0 MB (the room set for tests)",
                      std::string(e.what()));
        }
    }
}

// An allocation of the render that fails says what it was for, and its
// size, as a message of the render's (never a bare std::bad_alloc), and the
// render writes nothing; one of a writer fails its file alone.
TEST_F(Memory, AFailedAllocationNamesWhatItWasFor) {
    struct Case {
        long failing;  // the pixel allocation that fails, in order
        std::string message;
    };
    // The frame buffers before the pixels, the image, then the PNG writer's
    // bands.
    const Case cases[] = {
        {0, "cannot hold the frame buffer fb0 (64x32 rgba_fp, 1 MB): out of memory"},
        {1, "cannot hold the frame buffer fb1 (64x32 rgba_h, 1 MB): out of memory"},
        {2, "cannot hold the image (64x32, 1 MB): out of memory"},
        {3, "image 'image.png': cannot write '" + (dir / "out" / "image.png").string() + "': out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        host().reset();
        fs::remove_all(dir / "out");
        std::unique_ptr<tqhost::RenderMode> mode = load(passesScene(64, 32, "count"));
        tqhost::failPixelAllocationForTests(c.failing);
        tqhost::WriteReport report;
        std::string message;
        try {
            tqhost::RenderResult result = tqhost::renderImage(host(), *mode, context());
            mode->write(result.image, context(), report);
            ASSERT_EQ(1u, report.failures.size());
            message = report.failures[0];
            EXPECT_EQ(std::vector<std::string>{"all.exr"}, files()) << "the other file is written";
        } catch (const tqhost::SceneError& e) {
            message = e.what();
            EXPECT_TRUE(files().empty());
        }
        EXPECT_EQ(c.message, message);
        tqhost::failPixelAllocationForTests(-1);
        // A file not written is a host error of the render's.
        EXPECT_EQ(report.failures.size(), host().log().count(tqhost::Level::Host));
        host().log().clear();
    }
}

// The depth, normal, motion and tag buffers are held only where a statement
// or a pass save writes them; what is written of them is what the render
// gave.
TEST_F(Memory, OnlyTheEyeBuffersThatFilesWriteAreHeld) {
    struct Case {
        const char* what;
        json define;  // what a set-up instance defines
        unsigned held;
    };
    const std::string hostileLib = tqtest::buildDir() + "/tests/libs/hostile_lib.so";
    const std::string hostileDecl = tqtest::sourceDir() + "/tests/libs/hostile_lib.json";
    const Case cases[] = {
        {"an image alone", json::object(), 0},
        {"a colour statement", {{"format", "exr"}, {"types", "rgba"}, {"file", "c.exr"}}, 0},
        {"a depth statement", {{"format", "zt"}, {"types", "z"}, {"file", "d.zt"}}, tqhost::eyeDepth},
        {"a statement of several", {{"format", "exr"}, {"types", "rgba,n,tag"}, {"file", "s.exr"}},
         tqhost::eyeNormal | tqhost::eyeLabel},
        {"a pass save", {{"types", "rgba,z,m"}, {"passFile", "p.samples"}}, tqhost::eyeDepth | tqhost::eyeMotion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().reset();
        json scene = {{"mode", "scene"},
                      {"libraries", {"utilnodes", hostileLib}},
                      {"declarations", {hostileDecl}},
                      {"instances",
                       {{{"name", "c"}, {"shader", "tqConstColor_v2"}, {"params", {{"input", {1, 0, 0, 1}}}}},
                        {{"name", "define"}, {"shader", "tqtDefine_v1"}, {"params", c.define}}}},
                      {"camera", {{"resolution", {8, 6}}}},
                      {"objects",
                       {{{"type", "sphere"}, {"name", "ball"}, {"material", "c"}, {"center", {0, 0, -5}}, {"radius", 1}}}},
                      {"geometry", {"define"}},
                      {"output", "image.png"}};
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host(), dir.write("eye.json", scene.dump()).string());
        tqhost::RenderResult result = tqhost::renderImage(host(), *mode, context());
        const tqhost::FrameBuffers& fb = tqtest::world().frameBuffers;
        EXPECT_EQ(c.held, fb.eyeBuffers());
        for (tqhost::EyeBuffer b : {tqhost::eyeDepth, tqhost::eyeNormal, tqhost::eyeMotion, tqhost::eyeLabel})
            EXPECT_EQ((c.held & b) != 0, fb.eyePlane(b) != nullptr) << b;
        tqhost::WriteReport report;
        mode->write(result.image, context(), report);
        EXPECT_TRUE(report.failures.empty()) << (report.failures.empty() ? "" : report.failures[0]);
        if (c.held & tqhost::eyeDepth) {
            // The ball's centre is 4 from the eye, its front 1 nearer.
            const float* depth = static_cast<const float*>(fb.eyePlane(tqhost::eyeDepth));
            EXPECT_GT(depth[3 * 8 + 4], 4.0f);
            EXPECT_LT(depth[3 * 8 + 4], 4.5f);
            EXPECT_EQ(0.0f, depth[0]);
        }
    }
}

// Files written a band of rows at a time, the rows made as the writer needs
// them, hold the bytes of the file written from the whole frame, whatever
// the bands (they follow the threads), and the values given.
TEST_F(Memory, BandedFilesHoldTheWholeFramesBytes) {
    using P = tqhost::Precision;
    // Channels named by letters (and a layer), all at one precision.
    const auto named = [](const std::string& letters, P p, const std::string& layer = "") {
        std::vector<tqhost::ImageChannel> channels;
        for (char c : letters) channels.push_back({layer + c, p});
        return channels;
    };
    // The first scene's statement: the colour and a user buffer as floats,
    // another as halves, each channel at its own.
    std::vector<tqhost::ImageChannel> firstScene = named("RGBA", P::Float);
    for (const auto& more : {named("RGBA", P::Float, "fb0."), named("RGBA", P::Half, "fb1.")})
        firstScene.insert(firstScene.end(), more.begin(), more.end());
    struct Case {
        std::string format;
        std::vector<tqhost::ImageChannel> channels;
        bool perChannel = false;
    };
    const Case cases[] = {{"png", named("RGBA", P::UInt8)}, {"png", named("RGB", P::UInt16)},
                          {"tif", named("RGBA", P::UInt8)}, {"tif", named("Z", P::Float)},
                          {"exr", named("RGBA", P::Half)},  {"exr", firstScene, true}};
    // Wide enough for several bands of each writer at one thread, and other
    // bands at eight.
    const int width = 2048, height = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.channels.size()));
        const size_t n = c.channels.size();
        const auto value = [&](size_t x, size_t y, size_t k) {
            return std::fmod(static_cast<float>(x * 7 + y * 13 + k * 29) * 0.00390625f, 1.25f) - 0.05f;
        };
        std::vector<float> whole(static_cast<size_t>(width) * height * n);
        for (size_t y = 0; y < static_cast<size_t>(height); ++y)
            for (size_t x = 0; x < static_cast<size_t>(width); ++x)
                for (size_t k = 0; k < n; ++k) whole[(y * width + x) * n + k] = value(x, y, k);
        const std::string reference = (dir / ("whole." + c.format)).string();
        tqhost::writeChannels(reference, c.format, width, height, c.channels, whole.data(), c.perChannel, 1);
        const std::string bytes = tqtest::readFile(reference);
        ASSERT_FALSE(bytes.empty());
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            std::atomic<size_t> made{0};
            const tqhost::PixelRows rows = [&](int first, int end, float* out) {
                for (int y = first; y < end; ++y)
                    for (int x = 0; x < width; ++x)
                        for (size_t k = 0; k < n; ++k) *out++ = value(x, y, k);
                made += static_cast<size_t>(end - first);
            };
            const std::string banded = (dir / ("banded." + c.format)).string();
            tqhost::writeChannels(banded, c.format, width, height, c.channels, rows, c.perChannel, threads);
            EXPECT_TRUE(bytes == tqtest::readFile(banded));
            EXPECT_GE(made.load(), static_cast<size_t>(height));
        }
        if (c.format != "exr") continue;
        // The values themselves, read back: floats exact, halves rounded.
        auto in = OIIO::ImageInput::open(reference);
        ASSERT_TRUE(in);
        std::vector<float> back(whole.size());
        ASSERT_TRUE(in->read_image(0, 0, 0, static_cast<int>(n), OIIO::TypeDesc::FLOAT, back.data()));
        size_t wrong = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            const float want = c.channels[i % n].precision == P::Half ? tqtest::throughHalf(whole[i]) : whole[i];
            wrong += !tqtest::sameFloat(want, back[i]);
        }
        EXPECT_EQ(0u, wrong);
    }
}

// Items made side by side are used in order, one at a time, never more
// than `ahead` of them held; a failure stops the making and the using.
TEST(Bands, ForEachInOrderConcurrency) {
    for (int failAt : {-1, 300}) {
        for (bool failInUse : {false, true}) {
            if (failAt < 0 && failInUse) continue;
            SCOPED_TRACE(std::to_string(failAt) + (failInUse ? " in use" : " in make"));
            const size_t count = 1000, ahead = 5;
            std::atomic<int> held{0}, mostHeld{0};
            std::vector<size_t> used;
            std::atomic<bool> usingNow{false}, overlapped{false};
            const auto run = [&] {
                tqhost::forEachInOrder<std::vector<size_t>>(
                    count, 8, ahead,
                    [&](size_t i) {
                        if (!failInUse && static_cast<int>(i) == failAt) throw std::runtime_error("made");
                        const int now = ++held;
                        for (int seen = mostHeld; now > seen && !mostHeld.compare_exchange_weak(seen, now);) {
                        }
                        return std::vector<size_t>(1 + i % 7, i);
                    },
                    [&](size_t i, std::vector<size_t>& item) {
                        overlapped = overlapped || usingNow.exchange(true);
                        if (failInUse && static_cast<int>(i) == failAt) throw std::runtime_error("used");
                        EXPECT_EQ(std::vector<size_t>(1 + i % 7, i), item);
                        used.push_back(i);
                        --held;
                        usingNow = false;
                    });
            };
            if (failAt < 0) {
                run();
                EXPECT_EQ(count, used.size());
            } else {
                EXPECT_THROW(run(), std::runtime_error);
                EXPECT_LE(used.size(), static_cast<size_t>(failAt));
            }
            for (size_t i = 0; i < used.size(); ++i) ASSERT_EQ(i, used[i]);
            EXPECT_FALSE(overlapped.load());
            EXPECT_LE(mostHeld.load(), static_cast<int>(ahead));
        }
    }
}

// Work split over threads, under an address-space limit that leaves no room
// for a thread's stack: exits 0 when all of it ran.
void bandsWithoutThreads() {
    std::ifstream status("/proc/self/status");
    uint64_t mapped = 0;
    for (std::string key; status >> key;)
        if (key == "VmSize:" && status >> mapped) break;
    rlimit limit{};
    limit.rlim_cur = (mapped + 2048) << 10;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    std::atomic<size_t> done{0};
    tqhost::forEachBand(64, 8, [&](size_t first, size_t end) { done += end - first; });
    _exit(done == 64 ? 0 : 1);
}

// Work split over threads runs all of it on the caller's thread where the
// system starts no thread.
TEST(Bands, RunWhereNoThreadCanStart) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers map more address space than the limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bandsWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
