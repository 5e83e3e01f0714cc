// No run loses a file: every file a run makes goes to a temporary file
// beside its name and takes the name only once whole, so that the name holds
// the older file or the whole new one whatever fails, interrupts the run or
// runs beside it; a link at the name is replaced, a device written in place;
// no output may be a file that the run reads; standard output that cannot be
// written fails the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "sceneFiles.h"
#include "sceneRender.h"
#include "testFiles.h"
#include "core/checkedfile.h"
#include "image/image.h"
#include "output/raw.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tqhost::CheckedFile;
using tqtest::edited;
using tqtest::Outcome;
using tqtest::readFile;
using tqtest::shellQuoted;

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary files left in `folder` (".NAME.tmp-PID-N").
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : namesIn(folder))
        if (name[0] == '.' && name.find(".tmp-") != std::string::npos) found.push_back(name);
    return found;
}

// What SceneError `write` throws, or "" when none.
template <class Write>
std::string failureOf(Write write) {
    try {
        write();
    } catch (const tqhost::SceneError& e) {
        return e.what();
    }
    return "";
}

class SafeWrite : public ::testing::Test {
protected:
    tqtest::TempDir dir{"safewrite"};
};

// ---------------------------------------------------------------- the writer

TEST_F(SafeWrite, AFileTakesItsNameOnlyWhenWhole) {
    const fs::path older = dir / "a.txt";
    put(older, "older");
    fs::permissions(older, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        CheckedFile file(older.string());
        ASSERT_TRUE(file.write("new ", 4));
        // While it is written the name holds the older file, the temporary
        // beside it what was written so far.
        EXPECT_EQ("older", readFile(older));
        const std::vector<std::string> temporary = temporariesIn(dir);
        ASSERT_EQ(1u, temporary.size());
        EXPECT_EQ(0u, temporary[0].rfind(".a.txt.tmp-", 0)) << temporary[0];
        EXPECT_EQ("new ", readFile(dir / temporary[0]));
        file.stream() << "data";
        file.finish();
    }
    EXPECT_EQ("new data", readFile(older));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(older).permissions() & fs::perms::mask);
    // A name as long as the folder takes: the temporary's is cut to fit.
    const fs::path longest = dir / (std::string(251, 'n') + ".txt");
    {
        CheckedFile file(longest.string());
        file.write("x", 1);
        file.finish();
    }
    EXPECT_EQ("x", readFile(longest));
    EXPECT_EQ((std::vector<std::string>{"a.txt", longest.filename().string()}), namesIn(dir));
    // A path as long as the system takes: the temporary is named within its
    // folder, never by a longer path.
    fs::path deep = dir;
    while (deep.native().size() + 250 + 7 < PATH_MAX) deep /= std::string(249, 'd');
    deep /= std::string(PATH_MAX - 1 - deep.native().size() - 1 - 4, 'f') + ".txt";
    ASSERT_EQ(static_cast<size_t>(PATH_MAX - 1), deep.native().size());
    fs::create_directories(deep.parent_path());
    {
        CheckedFile file(deep.string());
        file.write("deep", 4);
        file.finish();
    }
    EXPECT_EQ(std::vector<std::string>{deep.filename().string()}, namesIn(deep.parent_path()));
}

// However a write fails, the older file stays whole under its name and no
// temporary is left.
TEST_F(SafeWrite, AFailedWriteLeavesTheOlderFile) {
    const fs::path older = dir / "a.txt";
    struct Case {
        const char* what;
        void (*write)(const std::string& path);
        const char* why;  // the end of the message; none when no finish is called
    };
    const Case cases[] = {
        {"the writer fails", [](const std::string& path) {
             CheckedFile file(path);
             file.write("new", 3);
             file.fail("the encoder failed");
             file.finish();
         }, "the encoder failed"},
        {"the writer stops before the end", [](const std::string& path) {
             CheckedFile file(path);
             file.write("new", 3);
             throw tqhost::SceneError("stopped");
         }, nullptr},
        // A real write refused by the system: beyond the largest file a
        // process may write (the signal that would end it ignored).
        {"the system refuses a write", [](const std::string& path) {
             struct rlimit was {};
             ::getrlimit(RLIMIT_FSIZE, &was);
             struct rlimit small = was;
             small.rlim_cur = 1000;
             void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
             ::setrlimit(RLIMIT_FSIZE, &small);
             CheckedFile file(path);
             const std::string data(5000, 'x');
             const bool written = file.write(data.data(), data.size());
             ::setrlimit(RLIMIT_FSIZE, &was);
             ::signal(SIGXFSZ, handler);
             EXPECT_FALSE(written);
             file.finish();
         }, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(older, "older");
        const std::string failure = failureOf([&] { c.write(older.string()); });
        if (c.why) {
            EXPECT_EQ("cannot write '" + older.string() + "': " + c.why, failure);
        }
        EXPECT_EQ("older", readFile(older));
        EXPECT_EQ(std::vector<std::string>{"a.txt"}, namesIn(dir));
    }
}

TEST_F(SafeWrite, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    put(dir / "elsewhere" / "notes.txt", "notes");
    fs::create_symlink("../elsewhere/notes.txt", dir / "out" / "linked.txt");
    fs::create_symlink("../elsewhere/none.txt", dir / "out" / "dangling.txt");
    for (const char* name : {"linked.txt", "dangling.txt"}) {
        CheckedFile file((dir / "out" / name).string());
        file.write(name, 3);
        file.finish();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / name))) << name;
        EXPECT_EQ(std::string(name, 3), readFile(dir / "out" / name));
    }
    EXPECT_EQ("notes", readFile(dir / "elsewhere" / "notes.txt"));
    EXPECT_EQ(std::vector<std::string>{"notes.txt"}, namesIn(dir / "elsewhere"));
}

// A device keeps no file to lose: it takes the data where it is, named
// itself or through a link, which stays.
TEST_F(SafeWrite, DevicesAreWrittenInPlace) {
    fs::create_symlink("/dev/null", dir / "null.txt");
    fs::create_symlink("/dev/full", dir / "full.txt");
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {"/dev/null", ""},
        {(dir / "null.txt").string(), ""},
        {"/dev/full", "No space left on device"},
        {(dir / "full.txt").string(), "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string failure = failureOf([&] {
            CheckedFile file(c.path);
            file.stream() << "data";
            file.finish();
        });
        EXPECT_EQ(c.why.empty() ? "" : "cannot write '" + c.path + "': " + c.why, failure);
    }
    EXPECT_EQ("/dev/full", fs::read_symlink(dir / "full.txt"));
    EXPECT_EQ("/dev/null", fs::read_symlink(dir / "null.txt"));
    EXPECT_EQ((std::vector<std::string>{"full.txt", "null.txt"}), namesIn(dir));
}

// Writers of one name on threads side by side: each file takes the name
// whole, so the last one named holds it, never a mix; a writer that fails
// leaves the name to the others; no temporary is left.
TEST_F(SafeWrite, ConcurrencyOfWritersOfOneName) {
    const fs::path shared = dir / "shared.txt";
    constexpr int kThreads = 4, kFiles = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string text(20000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kFiles; ++i) {
                CheckedFile file(shared.string());
                for (size_t at = 0; at < text.size(); at += 1000)
                    file.write(text.data() + at, std::min<size_t>(1000, text.size() - at));
                if (i % 3 == 2) continue;  // left unfinished
                file.finish();
            }
        });
    for (std::thread& t : threads) t.join();
    const std::string last = readFile(shared);
    ASSERT_FALSE(last.empty());
    const int t = last[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_TRUE(std::string(20000 + t, last[0]) == last) << last.size() << " bytes, not all '" << last[0] << "'";
    EXPECT_EQ(std::vector<std::string>{"shared.txt"}, namesIn(dir));
}

// What a program's signal handler calls: the temporaries of the writes under
// way go, and no write takes its name after it. In a child process, as it
// ends every later write.
TEST_F(SafeWrite, RemovingTheTemporaryFilesEndsEveryWrite) {
    const fs::path older = dir / "a.txt";
    put(older, "older");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CheckedFile file(older.string());
            file.write("new", 3);
            const bool made = temporariesIn(dir).size() == 1;
            CheckedFile::removeTemporaryFiles();
            const bool removed = temporariesIn(dir).empty();
            const std::string finished = failureOf([&] { file.finish(); });
            const std::string later = failureOf([&] { CheckedFile another((dir / "b.txt").string()); });
            const bool ok = made && removed && readFile(older) == "older" && namesIn(dir).size() == 1 &&
                            finished == "cannot write '" + older.string() + "': the program is ending" &&
                            !later.empty();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- tqrender

std::string tqrenderPath() { return tqtest::buildDir() + "/host/tqrender"; }

// The README's first scene at `width` x `height`.
std::string firstScene(int width, int height) {
    return edited(readFile(tqtest::sourceDir() + "/examples/first-scene.json"), "\"resolution\": [320, 200]",
                  "\"resolution\": [" + std::to_string(width) + ", " + std::to_string(height) + "]");
}

// tqrender with `args`, started in a process of its own with the signals'
// usual actions, stopped when the temporary of its file whose name ends in
// `stopIn` first holds data; its output goes to `log`.
pid_t startStopping(const std::vector<std::string>& args, const std::string& stopIn, const fs::path& log) {
    std::vector<std::string> words = {tqrenderPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"TQRENDER_TEST_STOP_IN_WRITE=" + stopIn};
    for (char** e = environ; *e; ++e) variables.push_back(*e);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string logPath = log.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the process to stop (true) or end (false, with its status).
bool stopped(pid_t pid, int& status) {
    while (::waitpid(pid, &status, WUNTRACED) < 0)
        if (errno != EINTR) return false;
    return WIFSTOPPED(status);
}

// Lets a stopped process run to its end, however often it stops; its status.
int runToEnd(pid_t pid) {
    int status = 0;
    do ::kill(pid, SIGCONT);
    while (stopped(pid, status));
    return status;
}

int widthOf(const fs::path& image) { return tqhost::readImage(image.string()).width; }

// Interrupted while it writes its EXR, a run ends as the signal ends it, the
// older EXR whole under its name and no temporary left; the PNG written
// before it stays.
TEST_F(SafeWrite, AnInterruptedWriteKeepsTheOlderFile) {
    const fs::path out = dir / "out";
    const std::string small = dir.write("small.json", firstScene(160, 100)).string();
    const std::string large = dir.write("large.json", firstScene(320, 200)).string();
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(0, tqtest::tqrender(shellQuoted(small) + " -q -o " + shellQuoted(out)).status);
        const std::string older = readFile(out / "first-scene.exr");
        const pid_t pid = startStopping({large, "-q", "-o", out.string()}, "first-scene.exr", dir / "log");
        int status = 0;
        ASSERT_TRUE(stopped(pid, status)) << readFile(dir / "log");
        const std::vector<std::string> temporary = temporariesIn(out);
        ASSERT_EQ(1u, temporary.size());
        EXPECT_GT(fs::file_size(out / temporary[0]), 0u);
        EXPECT_EQ(older, readFile(out / "first-scene.exr"));
        ::kill(pid, signal);
        status = runToEnd(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << "\n" << readFile(dir / "log");
        EXPECT_EQ(older, readFile(out / "first-scene.exr"));
        EXPECT_EQ((std::vector<std::string>{"first-scene.exr", "first-scene.png"}), namesIn(out));
        EXPECT_EQ(320, widthOf(out / "first-scene.png"));
    }
}

// Two runs writing one folder at once: whichever gives a name last holds it,
// whole; at no time is a file cut.
TEST_F(SafeWrite, RunsBesideEachOtherLeaveWholeFiles) {
    const fs::path out = dir / "out";
    const std::string small = dir.write("small.json", firstScene(160, 100)).string();
    const std::string large = dir.write("large.json", firstScene(320, 200)).string();
    const pid_t pid = startStopping({large, "-q", "-o", out.string()}, "first-scene.exr", dir / "log");
    int status = 0;
    ASSERT_TRUE(stopped(pid, status)) << readFile(dir / "log");
    Outcome beside = tqtest::tqrender(shellQuoted(small) + " -q -o " + shellQuoted(out));
    EXPECT_EQ(0, beside.status) << beside.output;
    EXPECT_EQ(160, widthOf(out / "first-scene.exr"));
    status = runToEnd(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(dir / "log");
    EXPECT_EQ(320, widthOf(out / "first-scene.exr"));
    // The stopped run had named its PNG before the other began.
    EXPECT_EQ(160, widthOf(out / "first-scene.png"));
    EXPECT_TRUE(temporariesIn(out).empty());
}

// A write that fails (here beyond the largest file the run may write, as a
// full disk would) keeps the older file; what was written before it stays.
TEST_F(SafeWrite, AWriteThatFailsKeepsTheOlderFile) {
    const fs::path out = dir / "out";
    ASSERT_EQ(0, tqtest::tqrender(shellQuoted(dir.write("small.json", firstScene(160, 100))) + " -q -o " +
                                  shellQuoted(out))
                     .status);
    const std::string older = readFile(out / "first-scene.exr");
    put(dir / "shaders.md", "older reference");
    // 64 blocks (32 or 64 kB by the shell): the PNG fits, the EXR does not.
    const std::string limited = "trap '' XFSZ; ulimit -f 64;";
    Outcome r = tqtest::tqrender(shellQuoted(dir.write("large.json", firstScene(320, 200))) + " -q -o " + shellQuoted(out),
                                 limited);
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("cannot write '" + (out / "first-scene.exr").string() + "': File too large"))
        << r.output;
    EXPECT_EQ(older, readFile(out / "first-scene.exr"));
    EXPECT_EQ(320, widthOf(out / "first-scene.png"));
    EXPECT_EQ((std::vector<std::string>{"first-scene.exr", "first-scene.png"}), namesIn(out));
    Outcome reference = tqtest::tqrender("--reference " + shellQuoted(dir / "shaders.md"), limited);
    EXPECT_EQ(1, reference.status) << reference.output;
    EXPECT_EQ("older reference", readFile(dir / "shaders.md"));
    EXPECT_TRUE(temporariesIn(dir).empty());
}

// A link at an output's name is replaced by the new file; what it named
// stays as it was. A folder that is a link is the user's choice: the files go
// where it leads.
TEST_F(SafeWrite, ALinkAtAnOutputsNameIsReplaced) {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    put(dir / "elsewhere" / "notes.txt", "notes");
    fs::create_symlink("../elsewhere/notes.txt", dir / "out" / "first-scene.png");
    fs::create_symlink("elsewhere", dir / "linked");
    const std::string scene = dir.write("first.json", firstScene(32, 20)).string();
    for (const fs::path& to : {dir / "out", dir / "linked"}) {
        Outcome r = tqtest::tqrender(shellQuoted(scene) + " -q -o " + shellQuoted(to));
        EXPECT_EQ(0, r.status) << r.output;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / "first-scene.png")));
    EXPECT_EQ(32, widthOf(dir / "out" / "first-scene.png"));
    EXPECT_EQ("notes", readFile(dir / "elsewhere" / "notes.txt"));
    EXPECT_EQ((std::vector<std::string>{"first-scene.exr", "first-scene.png", "notes.txt"}), namesIn(dir / "elsewhere"));
}

// Every writer is refused a file that the run reads, by any name for it,
// while the scene loads or its set-up shaders define the file, before any
// pixel: naming the writer and what the file is. Nothing is written.
TEST_F(SafeWrite, OutputsOverTheRunsInputsAreRefusedWithNothingWritten) {
    const fs::path work = dir / "work";
    fs::create_directories(work);
    fs::copy_file(tqtest::sourceDir() + "/examples/textures/sky.png", work / "sky.png");
    fs::copy_file(tqtest::sourceDir() + "/tests/libs/hostile_lib.json", work / "hostile.json");
    fs::copy_file(tqtest::buildDir() + "/tests/libs/hostile_lib.so", work / "hostile.so");
    fs::create_symlink("sky.png", work / "linked.png");
    // A scene render with a texture, whose set-up instance defines `define`.
    const auto scene = [](const json& define, const json& outputs) {
        return json{{"mode", "scene"},
                    {"libraries", {"utilnodes", "./hostile.so"}},
                    {"declarations", {"hostile.json"}},
                    {"textures", {{{"name", "sky"}, {"file", "sky.png"}}}},
                    {"instances",
                     {{{"name", "env"}, {"shader", "tqEnvironmentPanoramic_v1"},
                       {"params", {{"mapping", 0}, {"texture", {{"tag", "sky"}}}}}},
                      {{"name", "n"}, {"shader", "tqStateNormal_v1"}},
                      {{"name", "c"}, {"shader", "tqVector2Color_v1"}, {"params", {{"input", {{"connect", "n"}}}}}},
                      {{"name", "define"}, {"shader", "tqtDefine_v1"}, {"params", define}}}},
                    {"environment", "env"},
                    {"camera", {{"resolution", {8, 8}}}},
                    {"objects",
                     {{{"type", "sphere"}, {"name", "ball"}, {"material", "c"}, {"center", {0, 0, -5}}, {"radius", 1}}}},
                    {"geometry", {"define"}},
                    {"output", outputs}};
    };
    const auto merge = [](const std::string& output, const json& images) {
        json m = {{"mode", "merge"},
                  {"libraries", {"passnodes"}},
                  {"instances",
                   {{{"name", "merge"},
                     {"shader", "tqMultipassGeometrySamplesMerge_v1"},
                     {"params", {{"inputFileNames", {"in.samples"}}, {"outputFileName", output}}}}}},
                  {"geometry", {"merge"}}};
        if (!images.is_null()) m["output"] = images;
        return m;
    };
    const fs::path sceneFile = work / "scene.json";
    // The pass file that the merges read, from a render of the scene itself.
    put(sceneFile, scene({{"types", "rgba,z"}, {"passFile", "in.samples"}}, "first.png").dump());
    Outcome made = tqtest::tqrender(shellQuoted(sceneFile) + " -q -o " + shellQuoted(work));
    ASSERT_EQ(0, made.status) << made.output;
    fs::remove(work / "first.png");
    fs::create_hard_link(sceneFile, work / "scene.png");
    fs::create_hard_link(work / "in.samples", work / "in.png");

    struct Case {
        const char* what;
        json scene;
        std::string writer, input;
    };
    const Case cases[] = {
        {"an image over a texture", scene(json::object(), "sky.png"), "output", "the texture file"},
        {"an image over a texture by another spelling", scene(json::object(), {"first.png", "./sky.png"}), "output[1]",
         "the texture file"},
        {"an image over a link to a texture", scene(json::object(), "linked.png"), "output", "the texture file"},
        {"an image over a hard link to the scene file", scene(json::object(), "scene.png"), "output",
         "the scene file"},
        {"an output statement over a texture", scene({{"format", "png"}, {"types", "rgba"}, {"file", "sky.png"}}, "a.png"),
         "instance 'define' (file)", "the texture file"},
        {"a raw file over the scene file", scene({{"format", "zt"}, {"types", "z"}, {"file", "scene.json"}}, "a.png"),
         "instance 'define' (file)", "the scene file"},
        {"a raw file over a declarations file",
         scene({{"format", "zt"}, {"types", "z"}, {"file", "hostile.json"}}, "a.png"), "instance 'define' (file)",
         "the declarations file"},
        {"a pass file over a library", scene({{"types", "rgba,z"}, {"passFile", "hostile.so"}}, "a.png"),
         "instance 'define' (passFile)", "the shader library"},
        {"a merge over its own input", merge("in.samples", nullptr), "instance 'merge' (outputFileName)",
         "the input pass file 'in.samples' of the pass merge into 'in.samples'"},
        {"a merge's image over its input", merge("merged.samples", "in.png"), "output", "the input pass file"},
    };
    // Every file in the folder, with what it holds.
    const auto files = [&] {
        std::vector<std::pair<std::string, std::string>> all;
        for (const std::string& name : namesIn(work)) all.emplace_back(name, readFile(work / name));
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(sceneFile, c.scene.dump());
        const auto before = files();
        Outcome r = tqtest::tqrender(shellQuoted(sceneFile) + " -o " + shellQuoted(work));
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("tqrender: " + c.writer + ": the file '" + work.string() + "/"))
            << r.output;
        EXPECT_NE(std::string::npos, r.output.find("' is " + c.input)) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(", which the run reads: the output would overwrite it")) << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("rendered ")) << r.output;
        EXPECT_TRUE(before == files()) << "a file written or changed";
    }
}

// One file by two names through a folder that is a link: one output would
// overwrite the other, refused before any pixel as the same name twice is.
TEST_F(SafeWrite, OneFileByTwoNamesThroughAFolderLinkIsRefused) {
    fs::create_directories(dir / "out" / "real");
    fs::create_symlink("real", dir / "out" / "linked");
    const std::string scene = edited(tqtest::kSmallGrid, R"("x.png")", R"(["real/x.png", "linked/x.png"])");
    Outcome r = tqtest::tqrender(shellQuoted(dir.write("grid.json", scene)) + " -o " + shellQuoted(dir / "out"));
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("tqrender: the file 'linked/x.png' is the file 'real/x.png' (through a "
                                               "folder that is a link), written by output[0] and by output[1]: one "
                                               "would overwrite the other"))
        << r.output;
    EXPECT_TRUE(fs::is_empty(dir / "out" / "real"));
}

// ---------------------------------------------------------------- standard output

// Runs `command` in the shell; its exit status, and its standard error in `error`.
int shell(const std::string& command, const fs::path& errorFile, std::string& error) {
    const int status = std::system((command + " 2>" + shellQuoted(errorFile)).c_str());
    error = readFile(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SafeWrite, StandardOutputThatCannotBeWrittenFailsTheRun) {
    const std::string grid = shellQuoted(dir.write("grid.json", tqtest::kSmallGrid));
    tqhost::RawImage depth;
    depth.width = depth.height = depth.channels = 1;
    depth.floats = {2.5f};
    tqhost::writeRawImage((dir / "d.zt").string(), depth);
    const std::string out = shellQuoted(dir / "out");
    struct Case {
        std::string args;
        int toFull, toNull;  // the exit with standard output /dev/full, /dev/null
        bool said;           // that standard output failed
    };
    const Case cases[] = {
        {"--list", 1, 0, true},
        {"--describe tqAddColor_v2", 1, 0, true},
        {"--reference", 1, 0, true},
        {"--version", 1, 0, true},
        {"--help", 1, 0, true},
        {grid + " -o " + out, 1, 0, true},  // its "wrote" line
        {grid + " -q -o " + out, 0, 0, false},  // prints nothing
        {"convert " + shellQuoted(dir / "d.zt") + " " + shellQuoted(dir / "d.exr"), 1, 0, true},
        {"--list nosuchshader", 1, 1, false},  // refused already
    };
    const std::string tqrender = shellQuoted(tqrenderPath());
    const std::string said = "tqrender: cannot write standard output: No space left on device\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string error;
        EXPECT_EQ(c.toFull, shell(tqrender + " " + c.args + " > /dev/full", dir / "err", error)) << error;
        EXPECT_EQ(c.said, error.find(said) != std::string::npos) << error;
        EXPECT_EQ(c.toNull, shell(tqrender + " " + c.args + " > /dev/null", dir / "err", error)) << error;
        EXPECT_EQ(std::string::npos, error.find("standard output")) << error;
    }
}

// A device named on purpose is written in place: standard output through
// the stream it is (appended to where it appends), /dev/null, and a full
// device that refuses the data.
TEST_F(SafeWrite, DevicesNamedOnPurposeAreWrittenInPlace) {
    const std::string tqrender = shellQuoted(tqrenderPath());
    std::string error;
    ASSERT_EQ(0, shell(tqrender + " --reference " + shellQuoted(dir / "shaders.md"), dir / "err", error)) << error;
    const std::string reference = readFile(dir / "shaders.md");
    ASSERT_GT(reference.size(), 1000u);
    put(dir / "log.md", "before\n");
    EXPECT_EQ(0, shell(tqrender + " --reference /dev/stdout >> " + shellQuoted(dir / "log.md"), dir / "err", error))
        << error;
    EXPECT_EQ("before\n" + reference, readFile(dir / "log.md"));
    EXPECT_EQ(0, shell(tqrender + " --reference /dev/stdout | cat > " + shellQuoted(dir / "piped.md"), dir / "err", error))
        << error;
    EXPECT_EQ(reference, readFile(dir / "piped.md"));
    EXPECT_EQ(0, shell(tqrender + " --reference /dev/null", dir / "err", error)) << error;
    // convert's EXR to a full device, through a link that stays.
    tqhost::RawImage depth;
    depth.width = depth.height = depth.channels = 1;
    depth.floats = {2.5f};
    tqhost::writeRawImage((dir / "d.zt").string(), depth);
    fs::create_symlink("/dev/full", dir / "full.exr");
    EXPECT_EQ(1, shell(tqrender + " convert " + shellQuoted(dir / "d.zt") + " " + shellQuoted(dir / "full.exr"),
                       dir / "err", error));
    EXPECT_NE(std::string::npos, error.find("cannot write '" + (dir / "full.exr").string() + "': No space left on device"))
        << error;
    EXPECT_EQ("/dev/full", fs::read_symlink(dir / "full.exr"));
    EXPECT_TRUE(temporariesIn(dir).empty());
}

// convert and --reference never write over the file they read.
TEST_F(SafeWrite, ConvertAndReferenceKeepTheirInputs) {
    tqhost::RawImage depth;
    depth.width = depth.height = depth.channels = 1;
    depth.floats = {2.5f};
    tqhost::writeRawImage((dir / "d.exr").string(), depth);  // a raw file named as an EXR
    const std::string raw = readFile(dir / "d.exr");
    fs::create_symlink("d.exr", dir / "linked.exr");
    for (const char* to : {"d.exr", "linked.exr"}) {
        SCOPED_TRACE(to);
        Outcome r = tqtest::tqrender("convert " + shellQuoted(dir / "d.exr") + " " + shellQuoted(dir / to));
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("is the file it converts")) << r.output;
        EXPECT_EQ(raw, readFile(dir / "d.exr"));
    }
    const std::string declarations = tqtest::buildDir() + "/host/declarations/lens.json";
    const std::string shipped = readFile(declarations);
    Outcome r = tqtest::tqrender("--reference " + shellQuoted(declarations));
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("is the declarations file")) << r.output;
    EXPECT_EQ(shipped, readFile(declarations));
}

}  // namespace
