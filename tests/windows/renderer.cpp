// The Windows step: this program plays the renderer. It exports the renderer
// functions the shaders call, loads each shader library, hands it this
// program's module through miSetModuleHandle and runs shaders, checking their
// results, their log lines and the renderer memory they use.
// Usage: tqwindowstest DIR (the folder of the built libraries).
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mrshader.h"

#define RENDERER extern "C" __declspec(dllexport)

namespace {

// ------------------------------------------------------------ the renderer
std::mutex mutex;
std::vector<std::string> logLines;  // "info: ...", "warning: ...", "fatal: ..."
struct Block {
    std::string file;
    int line;
    size_t size;
};
std::map<void*, Block> blocks;
std::vector<Block> allocations;  // every allocation made, in order
std::vector<std::string> memoryErrors;
int evaluations = 0;
void* userSlot = nullptr;  // the one shader instance's user pointer

void logLine(const char* level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(mutex);
    logLines.push_back(std::string(level) + text);
}

}  // namespace

RENDERER void* mi_phen_eval(miState*, void* parameter) {
    ++evaluations;
    return parameter;
}

RENDERER miBoolean mi_query(int code, miState*, miTag, void* result) {
    if (code != queryUserPointer || !result) return miFALSE;
    *static_cast<void***>(result) = &userSlot;
    return miTRUE;
}

RENDERER void* mi_mem_int_allocate(const char* file, int line, size_t size) {
    void* block = std::calloc(1, size ? size : 1);
    std::lock_guard<std::mutex> lock(mutex);
    blocks[block] = Block{file ? file : "", line, size};
    allocations.push_back(blocks[block]);
    return block;
}

RENDERER void mi_mem_int_release(const char* file, int line, void* block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!blocks.erase(block)) {
        memoryErrors.push_back("release of an unknown block at " + std::string(file ? file : "?") + ":" +
                               std::to_string(line));
        return;
    }
    std::free(block);
}

RENDERER char* mi_mem_int_strdup(const char* file, int line, const char* text) {
    size_t n = std::strlen(text ? text : "") + 1;
    char* copy = static_cast<char*>(mi_mem_int_allocate(file, line, n));
    std::memcpy(copy, text ? text : "", n);
    return copy;
}

RENDERER void mi_info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("info: ", format, args);
    va_end(args);
}

RENDERER void mi_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("warning: ", format, args);
    va_end(args);
}

RENDERER void mi_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::exit(3);
}

// Shadows let half the light through.
RENDERER miBoolean mi_trace_shadow(miColor* filter, miState*) {
    filter->r *= 0.5f;
    filter->g *= 0.5f;
    filter->b *= 0.5f;
    return miTRUE;
}

namespace {

// ------------------------------------------------------------ checks
int checks = 0, failures = 0;

void check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

bool sameColour(const miColor& a, const miColor& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::string show(const miColor& c) {
    char text[128];
    std::snprintf(text, sizeof text, "(%.9g %.9g %.9g %.9g)", c.r, c.g, c.b, c.a);
    return text;
}

std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    lines.swap(logLines);
    return lines;
}

void checkLog(const std::vector<std::string>& expected, const std::string& what) {
    std::vector<std::string> lines = takeLog();
    bool same = lines == expected;
    check(same, what + ": log lines");
    if (!same)
        for (const std::string& l : lines) std::printf("  logged: %s\n", l.c_str());
}

struct Library {
    HMODULE module = nullptr;
    std::string name;

    template <class F>
    F entry(const char* symbol) {
        auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, symbol)));
        check(f != nullptr, name + " exports " + symbol);
        return f;
    }
    void handOver(HMODULE renderer) {
        auto set = entry<void (*)(HMODULE)>("miSetModuleHandle");
        if (set) set(renderer);
    }
};

bool load(Library& lib, const std::string& dir, const std::string& name, bool required) {
    lib.name = name;
    std::string path = dir + "\\" + name + ".dll";
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && !required) {
        std::printf("%s: not built, skipped\n", name.c_str());
        return false;
    }
    lib.module = LoadLibraryA(path.c_str());
    check(lib.module != nullptr, "load " + path);
    return lib.module != nullptr;
}

// ------------------------------------------------------------ testnodes
struct LabelParams {
    miColor colour;
};
struct ScaleParams {
    miColor colour;
    miScalar scale;
};

void testnodes(const std::string& dir, HMODULE self) {
    Library lib;
    if (!load(lib, dir, "testnodes", true)) return;
    using Label = miBoolean (*)(miColor*, miState*, LabelParams*);
    auto label = lib.entry<Label>("tqwLabel_v1");
    if (!label) return;
    miState state{};
    LabelParams labelParams{{0.25f, 0.5f, 0.75f, 1}};
    miColor result{};

    // Before the hand-over the calls find no renderer: reported on stderr,
    // evaluation gives the parameter itself, the message is lost.
    check(label(&result, &state, &labelParams) == miTRUE, "label without a module gives true");
    check(sameColour(labelParams.colour, result), "label without a module gives its colour " + show(result));
    check(evaluations == 0, "no evaluation reaches the renderer before the hand-over");
    checkLog({}, "label without a module");

    lib.handOver(self);
    result = miColor{};
    check(label(&result, &state, &labelParams) == miTRUE, "label gives true");
    check(sameColour(labelParams.colour, result), "label gives its colour " + show(result));
    check(evaluations == 1, "label's evaluation reaches the renderer");
    checkLog({"info: tqwLabel_v1 - 100% of %s%n"}, "label");

    // A module without the renderer's functions clears every binding.
    lib.handOver(GetModuleHandleA("kernel32.dll"));
    check(label(&result, &state, &labelParams) == miTRUE, "label in a foreign module gives true");
    check(evaluations == 1, "a new module clears the binding of mi_phen_eval");
    checkLog({}, "label in a foreign module");
    lib.handOver(self);

    // The framework's life cycle; the object and its list come from the
    // renderer's memory through the replaced global allocation.
    using Init = void (*)(miState*, ScaleParams*, miBoolean*);
    using Main = miBoolean (*)(miColor*, miState*, ScaleParams*);
    using Exit = void (*)(miState*, ScaleParams*);
    auto init = lib.entry<Init>("tqwScale_v1_init");
    auto scale = lib.entry<Main>("tqwScale_v1");
    auto exit = lib.entry<Exit>("tqwScale_v1_exit");
    auto version = lib.entry<int (*)()>("tqwScale_v1_version");
    if (!init || !scale || !exit || !version) return;
    check(version() == 2, "tqwScale_v1 version 2");
    ScaleParams params{{0.25f, 0.5f, 1, 0.5f}, 2};
    miBoolean instanceInit = miFALSE;
    init(&state, nullptr, &instanceInit);
    check(instanceInit == miTRUE, "static init asks for instance init");
    init(&state, &params, &instanceInit);
    bool fromAllocationUnit = false;
    for (const Block& b : allocations)
        if (b.file.find("dShader.cpp") != std::string::npos) fromAllocationUnit = true;
    check(fromAllocationUnit, "the shader object comes from the renderer through dShader.cpp");
    check(blocks.size() >= 3, "instance block, object and list live in renderer memory");
    check(scale(&result, &state, &params) == miTRUE, "scale gives true");
    check(sameColour(miColor{0.5f, 1, 2, 0.5f}, result), "scale doubles the colour " + show(result));
    exit(&state, &params);
    exit(&state, nullptr);
    checkLog({"info: tqwScale_v1 - init 2"}, "scale");
    check(blocks.empty(), "all renderer memory released (" + std::to_string(blocks.size()) + " left)");
    check(memoryErrors.empty(), memoryErrors.empty() ? "no bad releases" : memoryErrors[0]);
}

// ------------------------------------------------------------ illumnodes
struct LightPointParams {
    miBoolean debug;
    miColor color;
    miBoolean shadowEnable;
    miScalar shadowFactor;
    miBoolean attenuationEnable;
    miScalar attenuationStart;
    miScalar attenuationEnd;
};

void illumnodes(const std::string& dir, HMODULE self) {
    Library lib;
    if (!load(lib, dir, "illumnodes", false)) return;
    using Light = miBoolean (*)(miColor*, miState*, LightPointParams*);
    auto light = lib.entry<Light>("tqDebugLightPoint_v1");
    auto version = lib.entry<int (*)()>("tqDebugLightPoint_v1_version");
    if (!light || !version) return;
    lib.handOver(self);
    check(version() == 1, "tqDebugLightPoint_v1 version 1");
    miState state{};
    state.rayType = rayTypeLight;
    state.rayLength = 5;
    state.point = miVector{1, 2, 3};
    LightPointParams params{1, {1, 0.5f, 0.25f, 1}, 1, 0.25f, 1, 2, 10};
    miColor result{};
    check(light(&result, &state, &params) == miTRUE, "point light lights the point");
    // Attenuation from 2 to 10 at 5 gives 0.625; a half shadow with factor 0.25 another 0.625.
    check(sameColour(miColor{0.390625f, 0.1953125f, 0.09765625f, 1}, result), "point light colour " + show(result));
    checkLog({"info: tqDebugLightPoint_v1 - sampling light - point 1.000 2.000 3.000\n"}, "point light");
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    HMODULE self = GetModuleHandleA(nullptr);
    testnodes(dir, self);
    illumnodes(dir, self);
    std::printf("windows step: %d checks, %d failed\n", checks, failures);
    return failures ? 1 : 0;
}
