// tqrender SCENE.json [-o DIR] [-t THREADS] [-q | -v]: renders a scene file
// to images; also converts the host's own files to OpenEXR and tells what
// the shaders are.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "convert.h"
#include "core/checkedfile.h"
#include "core/names.h"
#include "image/library.h"
#include "output/files.h"
#include "reference.h"
#include "render/render.h"
#include "version.h"

namespace {

constexpr int kMaxThreads = 1024;

const char* kUsage =
    "usage: tqrender SCENE.json [-o DIR] [-t THREADS] [-q | -v]\n"
    "       tqrender convert IN OUT.exr [--as depth|normal|motion|tag]\n"
    "       tqrender --list [PATTERN] | --describe NAME | --reference [FILE] | --version\n"
    "  -o DIR       where the output files go (default: the current directory; made when missing)\n"
    "  -t THREADS   render threads, from 1 to 1024 (default: one per processor)\n"
    "  -q           quiet: only warnings and errors (no shader messages, summary or file names)\n"
    "  -v           more: the version, the libraries and declarations loaded, the scene's size\n"
    "  convert      a raw file (depth, normals, motion, tags; --as says which of normals or\n"
    "               motion) or a pass file into an OpenEXR file, every value exact\n"
    "  --list       the shaders, with a line on each; PATTERN is a wildcard ('tqAdd*') or a\n"
    "               part of the name, letter case aside\n"
    "  --describe   one shader: its version, result and parameters, with their meanings and codes\n"
    "  --reference  the Markdown reference of every shader (docs/shaders.md) to FILE or standard output\n"
    "  --version    the version: the project's, and the git commit it was built from\n"
    "  -h, --help   this text\n"
    "The shader commands read the declarations only; they load no shader library.\n";

// Why standard output failed, from the first write that did.
int gOutputError = 0;

void print(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && gOutputError == 0)
        gOutputError = errno != 0 ? errno : EIO;
}

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tqrender: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// The one summary line after a render: how many pixels, how long they took
// and, apart, the set-up before them (inits and set-up shaders), and a
// warning when some are not numbers.
void summary(const tqhost::RenderResult& result, int threads, int verbosity) {
    const tqhost::Image& image = result.image;
    char text[192];
    std::snprintf(text, sizeof text, "rendered %dx%d (%zu pixels) in %.2f s (set-up %.2f s) on %d thread%s",
                  image.width, image.height, static_cast<size_t>(image.width) * image.height, result.renderSeconds,
                  result.beginSeconds, threads, threads == 1 ? "" : "s");
    std::string line = text;
    std::string bad = tqhost::nonFiniteText(tqhost::countNonFinite(image.pixels.data(), image.pixels.size(), 4, threads));
    if (!bad.empty()) line += "; warning: " + bad;
    // Quiet keeps the warning alone.
    if (verbosity == 0 && bad.empty()) return;
    tqhost::Console::standardError().line(verbosity == 0 ? "tqrender: warning: " + bad : line);
}

// Shaders must give back what they took; say so when they did not.
void reportLedgers(tqhost::Host& host) {
    if (size_t live = host.memory().live())
        host.log().write(tqhost::Level::Host, std::to_string(live) + " blocks of renderer memory not released");
    for (const std::string& e : host.memory().errors()) host.log().write(tqhost::Level::Host, e);
    if (long pins = host.db().totalPins())
        host.log().write(tqhost::Level::Host, std::to_string(pins) + " database records left pinned");
    for (const std::string& e : host.db().errors()) host.log().write(tqhost::Level::Host, e);
}

// The shader commands: what the declarations say, without loading a library.
int shaderCommand(const std::string& command, const std::string& argument) {
    std::vector<tqhost::DeclarationFile> files = tqrender::shippedDeclarations();
    if (command == "--list") {
        std::vector<std::string> lines = tqrender::listing(files, argument);
        if (lines.empty()) {
            std::fprintf(stderr, "tqrender: no shader matches '%s'; tqrender --list shows them all\n",
                         tqhost::shownName(argument).c_str());
            return 1;
        }
        for (const std::string& line : lines) print(line + "\n");
        return 0;
    }
    if (command == "--describe") {
        const tqhost::DeclarationFile* file = nullptr;
        const tqhost::Declaration* shader = tqrender::findShader(files, argument, &file);
        if (!shader) {
            std::fprintf(stderr, "tqrender: no shader named '%s'; %s\n", tqhost::shownName(argument).c_str(),
                         tqrender::unknownShaderHint(files, argument).c_str());
            return 1;
        }
        print(tqrender::describe(*file, *shader));
        return 0;
    }
    std::string text = tqrender::reference(files);
    if (argument.empty()) {
        print(text);
        return 0;
    }
    // Written as a render's files are: a failure says why; never over a
    // file it is made from.
    tqhost::InputFiles inputs;
    for (const tqhost::DeclarationFile& file : files)
        inputs.add(file.path, "the declarations file '" + tqhost::shownPath(file.path) + "'");
    if (const std::string* input = inputs.find(argument))
        throw tqhost::SceneError("--reference: '" + tqhost::shownPath(argument) + "' is " + *input +
                                 ", which the reference is made from");
    tqhost::CheckedFile out(argument);
    out.write(text.data(), text.size());
    out.finish();
    return 0;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the process did before main: loading and binding its libraries, on
// one thread, so its processor time is its time.
double startUpSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One line per phase of the run ("time: load 0.012 s"), at verbosity 2.
class PhaseTimes {
public:
    explicit PhaseTimes(int verbosity) : on_(verbosity >= 2) {}
    void line(const std::string& phase, double seconds) const {
        if (!on_) return;
        char text[64];
        std::snprintf(text, sizeof text, " %.3f s", seconds);
        tqhost::Console::standardError().line("time: " + phase + text);
    }
    // The phase that began at `start`, and the next one from now.
    void next(const std::string& phase, Clock::time_point& start) const {
        line(phase, secondsSince(start));
        start = Clock::now();
    }

private:
    bool on_;
};

// Ctrl-C, kill and a closed terminal end the run as they would have (the
// exit of the signal: 130, 143, 129), without its temporary files.
extern "C" void endOnSignal(int signal) {
    tqhost::CheckedFile::removeTemporaryFiles();
    ::raise(signal);  // the default action, once this handler returns
}

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program starts (nohup, a background job) stays so.
        struct sigaction was {};
        if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
    }
    // Tests stop the program while it writes a file (any whose name ends so),
    // to interrupt it there or run another beside it.
    if (std::getenv("TQRENDER_TEST_STOP_IN_WRITE"))
        tqhost::CheckedFile::setFirstDataHook([](const std::string& path, const char*) {
            const std::string end = std::getenv("TQRENDER_TEST_STOP_IN_WRITE");
            if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
                ::raise(SIGSTOP);
        });
}

// Standard output that cannot take what was printed is an error, as an
// output file would be: said on standard error, and exit 1.
int withStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
    if (gOutputError == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "tqrender: cannot write standard output: %s\n",
                 gOutputError != 0 ? std::strerror(gOutputError) : "a write failed");
    return status == 0 ? 1 : status;
}

int run(int argc, char** argv) {
    const double startUp = startUpSeconds();
    const Clock::time_point mainStart = Clock::now();
    std::string scene, outDir = ".";
    std::string command, argument, as;  // a shader command or convert, and what it takes
    std::vector<std::string> files;     // convert's IN and OUT
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    int verbosity = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            print(kUsage);
            return 0;
        } else if (a == "--version") {
            print(std::string("tqrender ") + tqrender::version() + "\n");
            return 0;
        } else if (a == "-q" || a == "-v") {
            verbosity = a == "-q" ? 0 : 2;
        } else if (a == "--list" || a == "--reference" || a == "--describe") {
            if (!command.empty()) return usage("one command at a time");
            command = a;
            // --list and --reference take an optional argument, --describe one.
            // An empty one is an unset shell variable, most likely, not "none".
            if (i + 1 < argc && argv[i + 1][0] == '\0')
                return usage(a + " takes " + (a == "--list" ? "a pattern" : a == "--describe" ? "a shader name" : "a file") +
                             ", not an empty name");
            if (i + 1 < argc && argv[i + 1][0] != '-') argument = argv[++i];
            else if (a == "--describe") return usage("--describe needs a shader name");
        } else if (a == "convert" && command.empty() && scene.empty()) {
            command = a;
        } else if (a == "--as") {
            if (i + 1 >= argc) return usage("--as needs depth, normal, motion or tag");
            as = argv[++i];
        } else if (a == "-o" || a == "-t") {
            if (i + 1 >= argc) return usage(a + " needs a value");
            std::string v = argv[++i];
            if (a == "-o") {
                // An unset shell variable, most likely: the current directory is "-o .".
                if (v.empty()) return usage("-o takes a directory, not an empty name");
                outDir = v;
                continue;
            }
            char* end = nullptr;
            errno = 0;
            long t = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || t < 1 || t > kMaxThreads)
                return usage("-t takes a number of threads from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                             tqhost::shownName(v) + "'");
            threads = static_cast<int>(t);
        } else if (a.empty()) {
            return usage(command == "convert" ? "convert takes IN and OUT.exr, not an empty name"
                                              : "the scene file is an empty name");
        } else if (a[0] == '-') {
            return usage("unknown option '" + tqhost::shownName(a) + "'");
        } else if (command == "convert") {
            if (files.size() == 2) return usage("convert takes one file IN and one file OUT.exr");
            files.push_back(a);
        } else if (!command.empty()) {
            return usage(command + " takes no scene file");
        } else if (scene.empty()) {
            scene = a;
        } else {
            return usage("one scene file at a time");
        }
    }
    if (!as.empty() && command != "convert") return usage("--as belongs to convert");
    if (command == "convert") {
        if (files.size() != 2) return usage("convert needs a file IN and a file OUT.exr");
        try {
            std::vector<std::string> channels = tqrender::convertToExr(files[0], files[1], as);
            if (verbosity > 0) {
                std::string names;
                for (const std::string& c : channels) names += (names.empty() ? "" : " ") + c;
                print("wrote " + files[1] + " (" + names + ")\n");
            }
        } catch (const std::exception& e) {
            tqhost::Console::standardError().line(std::string("tqrender: ") + e.what());
            return 1;
        }
        return 0;
    }
    if (!command.empty()) {
        try {
            return shaderCommand(command, argument);
        } catch (const std::exception& e) {
            tqhost::Console::standardError().line(std::string("tqrender: ") + e.what());
            return 1;
        }
    }
    if (scene.empty()) return usage("");
    if (threads < 1) threads = 1;

    tqhost::Host& host = tqhost::host();
    host.log().setEcho(true, verbosity);
    tqhost::Console& console = tqhost::Console::standardError();
    console.showProgress(verbosity > 0);
    tqhost::RenderContext context;
    context.outputDir = outDir;
    context.threads = threads;
    context.progress = verbosity > 0;
    context.verbosity = verbosity;
    const PhaseTimes times(verbosity);
    Clock::time_point phase = mainStart;
    try {
        if (verbosity > 1) {
            console.line(std::string("tqrender ") + tqrender::version());
            console.line("declarations: " + tqhost::declarationsPath());
        }
        times.line("start-up", startUp);
        times.next("arguments", phase);
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, scene);
        times.next("load", phase);
        if (verbosity > 1) {
            for (const std::string& library : host.libraryPaths()) console.line("library: " + library);
            console.line("scene " + tqhost::shownName(scene) + ": " + std::to_string(mode->width()) + "x" +
                         std::to_string(mode->height()) + ", " + std::to_string(host.instances().size()) +
                         " shader instances; output directory " +
                         tqhost::shownName(std::filesystem::absolute(outDir).lexically_normal().string()));
        }
        // Everything that can be checked before the render is, so that a
        // render is not wasted and nothing is left half written.
        phase = Clock::now();
        tqhost::RenderResult result = tqhost::renderImage(host, *mode, context);
        // The checks before the inits: what renderImage took besides the render.
        times.line("checks", secondsSince(phase) - result.seconds);
        phase = Clock::now();
        times.line("set-up", result.beginSeconds);
        times.line("render", result.renderSeconds);
        times.line("exits", result.endSeconds);
        summary(result, threads, verbosity);
        reportLedgers(host);
        times.next("summary", phase);
        tqhost::WriteReport files;
        mode->write(result.image, context, files);
        for (const tqhost::WriteReport::Time& t : files.times) times.line("write " + t.file, t.seconds);
        times.line("main", secondsSince(mainStart));
        // Loaded only by runs that read or write an image file.
        if (verbosity > 1 && tqhost::imageLibraryLoaded()) console.line("image library: " + tqhost::imageLibraryPath());
        if (verbosity > 0)
            for (const std::string& path : files.written) print("wrote " + path + "\n");
        if (!files.failures.empty()) {
            std::fprintf(stderr, "tqrender: some output files could not be written\n");
            return 1;
        }
        // Host errors during the render (an unreadable texture, a call not
        // made for want of stack) mean the image is not what the scene says.
        if (result.errors > 0) {
            tqhost::Console::standardError().line("tqrender: the render reported " + std::to_string(result.errors) +
                                                  (result.errors == 1 ? " error" : " errors") +
                                                  " (above); the image may be wrong");
            return 1;
        }
    } catch (const std::bad_alloc&) {
        // What was being allocated says so itself; this is what nothing named.
        tqhost::Console::standardError().line("tqrender: out of memory");
        return 1;
    } catch (const std::exception& e) {
        // Several mistakes of a scene come one to a line.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) tqhost::Console::standardError().line("tqrender: " + line);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    removeTemporaryFilesOnSignals();
    return withStandardOutput(run(argc, argv));
}
