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
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mrshader.h"

// Exported with C linkage, so each renderer function can be found in this program's module under
// its plain, unmangled name.
#define RENDERER extern "C" __declspec(dllexport)

namespace {

// ------------------------------------------------------------ the renderer
std::mutex mutex;
// Filled by logLine and emptied by takeLog, so a check sees only the lines logged since the
// previous take.
std::vector<std::string> logLines;  // "info: ...", "warning: ...", "fatal: ..."
// Where a renderer allocation was requested and how many bytes were asked for; file is empty when
// the caller passes none.
struct Block {
    std::string file;
    int line;
    size_t size;
};
// Live allocations keyed by address; release erases the entry, so an empty map means every
// allocation was released.
std::map<void*, Block> blocks;
std::vector<Block> allocations;  // every allocation made, in order
// One message for each release of an address not in blocks; such a block is left alone rather than
// freed.
std::vector<std::string> memoryErrors;
// Counts calls to mi_phen_eval, showing whether a shader's evaluation reached this program.
int evaluations = 0;
// A shader instance: the state's shader field names the one being called.
struct Instance {
    // The per-instance pointer whose address mi_query hands out, so the shader reads and sets it
    // in place.
    void* user = nullptr;
};
// Stands in when the state or its shader field is null, as in the bare calls of testnodes.
Instance defaultInstance;
std::map<std::string, std::vector<char>> shaderState;  // one eye ray at a time
// Each mi_fb_put adds its buffer number and colour, in call order.
std::vector<std::pair<int, miColor>> framebufferPuts;
// Set only around one lens call in passnodes; while empty, mi_trace_eye reports no hit.
std::function<miBoolean(miColor*, miState*)> eyeHit;  // what an eye ray hits

// Formats into a 1024-byte buffer, so longer text is cut short; only the push happens under the
// lock.
void logLine(const char* level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(mutex);
    logLines.push_back(std::string(level) + text);
}

}  // namespace

// Evaluates nothing: it counts the call and gives back the very pointer it was given, so the
// shader reads the parameter's stored value.
RENDERER void* mi_phen_eval(miState*, void* parameter) {
    ++evaluations;
    return parameter;
}

// Answers only queryUserPointer, writing the address of the current instance's user field into
// result.
RENDERER miBoolean mi_query(int code, miState* state, miTag, void* result) {
    if (code != queryUserPointer || !result) return miFALSE;
    // state->shader is treated as an Instance, so every caller that sets it must point it at one,
    // as Shader does.
    Instance* instance = state && state->shader ? static_cast<Instance*>(state->shader) : &defaultInstance;
    *static_cast<void***>(result) = &instance->user;
    return miTRUE;
}

RENDERER void* mi_mem_int_allocate(const char* file, int line, size_t size) {
    // calloc zero-fills the block; a zero-byte request gets one byte, while the record keeps the
    // size that was asked for.
    void* block = std::calloc(1, size ? size : 1);
    std::lock_guard<std::mutex> lock(mutex);
    blocks[block] = Block{file ? file : "", line, size};
    // A copy goes into the history, so it survives the release that erases the entry in blocks.
    allocations.push_back(blocks[block]);
    return block;
}

RENDERER void mi_mem_int_release(const char* file, int line, void* block) {
    std::lock_guard<std::mutex> lock(mutex);
    // A null, unknown or already released address is recorded as an error instead of being freed.
    if (!blocks.erase(block)) {
        memoryErrors.push_back("release of an unknown block at " + std::string(file ? file : "?") + ":" +
                               std::to_string(line));
        return;
    }
    std::free(block);
}

RENDERER char* mi_mem_int_strdup(const char* file, int line, const char* text) {
    // A null text is copied as the empty string. For "ab", n is 3, which includes the terminator.
    size_t n = std::strlen(text ? text : "") + 1;
    // Allocated through the tracked path, so the copy must be released like any other block.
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

// Not logged: the message goes straight to stderr and the whole run ends with exit code 3 before
// any summary is printed.
RENDERER void mi_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::exit(3);
}

RENDERER miBoolean mi_shaderstate_set(miState*, const char* key, void* value, int size, int) {
    // A null value withdraws the key; otherwise size bytes are copied, replacing any earlier
    // value.
    if (!value) shaderState.erase(key);
    else shaderState[key].assign(static_cast<char*>(value), static_cast<char*>(value) + size);
    return miTRUE;
}

// The returned pointer points into the map's own copy and stays valid only until that key is set
// or withdrawn again; size is written only when the key exists.
RENDERER void* mi_shaderstate_get(miState*, const char* key, int* size) {
    auto it = shaderState.find(key);
    if (it == shaderState.end()) return nullptr;
    if (size) *size = static_cast<int>(it->second.size());
    return it->second.data();
}

RENDERER miBoolean mi_fb_put(miState*, int buffer, void* data) {
    // Assumes data points to an miColor and stores a copy of it.
    framebufferPuts.emplace_back(buffer, *static_cast<miColor*>(data));
    return miTRUE;
}

// Origin and direction are ignored; whatever eyeHit does stands for what the ray hits.
RENDERER miBoolean mi_trace_eye(miColor* result, miState* state, miVector*, miVector*) {
    return eyeHit ? eyeHit(result, state) : miFALSE;
}

// Shadows let half the light through.
RENDERER miBoolean mi_trace_shadow(miColor* filter, miState*) {
    // Alpha is left untouched; a filter of 1 comes back as 0.5.
    filter->r *= 0.5f;
    filter->g *= 0.5f;
    filter->b *= 0.5f;
    return miTRUE;
}

namespace {

// ------------------------------------------------------------ checks
int checks = 0, failures = 0;

// Counts every check but prints only the failures, which main totals at the end.
void check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// Exact float comparison, so the expected colours in the tests are values that binary floats
// represent exactly.
bool sameColour(const miColor& a, const miColor& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::string show(const miColor& c) {
    char text[128];
    std::snprintf(text, sizeof text, "(%.9g %.9g %.9g %.9g)", c.r, c.g, c.b, c.a);
    return text;
}

// Swapping with an empty vector hands over the lines and leaves the log empty in one locked step.
std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    lines.swap(logLines);
    return lines;
}

// Count and order of the lines must match exactly; on a mismatch, the lines actually logged are
// printed.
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
    // Hands the library the module in which it resolves renderer functions; a missing
    // miSetModuleHandle export has already failed a check.
    void handOver(HMODULE renderer) {
        auto set = entry<void (*)(HMODULE)>("miSetModuleHandle");
        if (set) set(renderer);
    }
};

// A required library is loaded even when its file is absent, so the failure shows up as a failed
// check rather than a skip.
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
    // Zeroed, so the shader field is null and mi_query falls back to defaultInstance.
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
    // The expected text keeps its percent signs literally, so they must not be expanded on the way
    // to the log.
    checkLog({"info: tqwLabel_v1 - 100% of %s%n"}, "label");

    // A module without the renderer's functions clears every binding.
    lib.handOver(GetModuleHandleA("kernel32.dll"));
    // After a foreign module, the label behaves as it did before any hand-over: true, with no
    // evaluation and no log line.
    check(label(&result, &state, &labelParams) == miTRUE, "label in a foreign module gives true");
    check(evaluations == 1, "a new module clears the binding of mi_phen_eval");
    checkLog({}, "label in a foreign module");
    // Restores this program as the renderer for the rest of testnodes.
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
    // With null parameters this is the static init; the flag it sets asks for the per-instance
    // init that follows.
    init(&state, nullptr, &instanceInit);
    check(instanceInit == miTRUE, "static init asks for instance init");
    init(&state, &params, &instanceInit);
    bool fromAllocationUnit = false;
    // Searches every allocation made so far for one whose source file names dShader.cpp.
    for (const Block& b : allocations)
        if (b.file.find("dShader.cpp") != std::string::npos) fromAllocationUnit = true;
    check(fromAllocationUnit, "the shader object comes from the renderer through dShader.cpp");
    check(blocks.size() >= 3, "instance block, object and list live in renderer memory");
    check(scale(&result, &state, &params) == miTRUE, "scale gives true");
    // Each of r, g and b is multiplied by scale 2: (0.25, 0.5, 1) becomes (0.5, 1, 2), and alpha
    // stays 0.5.
    check(sameColour(miColor{0.5f, 1, 2, 0.5f}, result), "scale doubles the colour " + show(result));
    // Instance exit first, then the static exit with null parameters, undoing the two init calls
    // in reverse.
    exit(&state, &params);
    exit(&state, nullptr);
    checkLog({"info: tqwScale_v1 - init 2"}, "scale");
    check(blocks.empty(), "all renderer memory released (" + std::to_string(blocks.size()) + " left)");
    check(memoryErrors.empty(), memoryErrors.empty() ? "no bad releases" : memoryErrors[0]);
}

// ------------------------------------------------------------ passnodes
struct Lens8Params {
    miBoolean userFrameBuffersEnable;
    miBoolean fbEnable[8];
};
struct Surface8Params {
    miColor primary;
    miBoolean usePrimaryPass;
    miInteger primaryPass;
    miColor pass[8];
};

// Wraps one shader's three entries together with its own Instance, so mi_query calls made from
// this shader reach this shader's user pointer.
template <class Params>
struct Shader {
    using Init = void (*)(miState*, Params*, miBoolean*);
    using Main = miBoolean (*)(miColor*, miState*, Params*);
    using Exit = void (*)(miState*, Params*);
    Init init = nullptr;
    Main main = nullptr;
    Exit exit = nullptr;
    Instance instance;

    bool find(Library& lib, const std::string& name) {
        init = lib.entry<Init>((name + "_init").c_str());
        main = lib.entry<Main>(name.c_str());
        exit = lib.entry<Exit>((name + "_exit").c_str());
        return init && main && exit;
    }
    // The renderer's calls, with this instance current.
    void begin(miState* state, Params* params) {
        void* previous = state->shader;
        miBoolean flag = miFALSE;
        init(state, nullptr, &flag);
        state->shader = &instance;
        init(state, params, &flag);
        state->shader = previous;
    }
    // Restoring the previous shader lets a lens call a surface through mi_trace_eye and find its
    // own instance current again afterwards.
    miBoolean call(miColor* result, miState* state, Params* params) {
        void* previous = state->shader;
        state->shader = &instance;
        miBoolean r = main(result, state, params);
        state->shader = previous;
        return r;
    }
    // Mirrors begin in reverse: instance exit with this instance current, then the static exit
    // with the caller's field.
    void end(miState* state, Params* params) {
        void* previous = state->shader;
        state->shader = &instance;
        exit(state, params);
        state->shader = previous;
        exit(state, nullptr);
    }
};

// One eye ray through the multipass lens onto a multipass surface: the lens
// publishes its pass block, the surface writes the enabled passes into their
// frame buffers and gives the primary colour; the block lives in renderer
// memory only while the ray is traced.
void passnodes(const std::string& dir, HMODULE self) {
    Library lib;
    if (!load(lib, dir, "passnodes", true)) return;
    Shader<Lens8Params> lens;
    Shader<Surface8Params> surface;
    if (!lens.find(lib, "tqMultipassLens8_v5") || !surface.find(lib, "tqMultipassSurface8_v5")) return;
    lib.handOver(self);
    // Only passes 0 and 2 are enabled, which is why two frame buffer writes are expected.
    Lens8Params lensParams{1, {1, 0, 1, 0, 0, 0, 0, 0}};
    Surface8Params surfaceParams{{0.5f, 0.25f, 0.125f, 1}, 0, 0, {}};
    // Pass k is (k, k/2, 1, 1); pass 2, for example, is (2, 1, 1, 1).
    for (int k = 0; k < 8; ++k) surfaceParams.pass[k] = miColor{float(k), float(k) / 2, 1, 1};
    miState state{};
    state.rayType = rayTypeEye;
    lens.begin(&state, &lensParams);
    surface.begin(&state, &surfaceParams);
    // Drops whatever the init calls logged, so the trace check starts from an empty log.
    takeLog();

    size_t blocksBefore = blocks.size(), allocationsBefore = allocations.size();
    size_t blocksDuringTrace = 0;
    bool published = false;
    // Runs inside lens.call, so it samples memory and shader state while the pass block is
    // published, then calls the surface with its instance current.
    eyeHit = [&](miColor* result, miState* s) {
        blocksDuringTrace = blocks.size();
        published = shaderState.count("TMPDV5") == 1;
        return surface.call(result, s, &surfaceParams);
    };
    miColor result{};
    check(lens.call(&result, &state, &lensParams) == miTRUE, "multipass lens traces its eye ray");
    // Cleared so that later eye traces report no hit and the lambda's references to locals are not
    // used again.
    eyeHit = nullptr;
    check(sameColour(surfaceParams.primary, result), "the lens gives the surface's primary colour " + show(result));
    check(published, "the pass block is published under TMPDV5 during the trace");
    check(shaderState.count("TMPDV5") == 0, "the pass block is withdrawn after the trace");
    check(framebufferPuts.size() == 2, "two enabled passes reach their frame buffers");
    if (framebufferPuts.size() == 2) {
        check(framebufferPuts[0].first == 0 && sameColour(surfaceParams.pass[0], framebufferPuts[0].second),
              "pass 0 in frame buffer 0 " + show(framebufferPuts[0].second));
        check(framebufferPuts[1].first == 2 && sameColour(surfaceParams.pass[2], framebufferPuts[1].second),
              "pass 2 in frame buffer 2 " + show(framebufferPuts[1].second));
    }
    bool blockFromRenderer = false;
    // Only allocations made since the snapshot count, so those from init are not mistaken for the
    // pass block.
    for (size_t i = allocationsBefore; i < allocations.size(); ++i)
        if (allocations[i].file.find("dShader.cpp") != std::string::npos) blockFromRenderer = true;
    check(blockFromRenderer && blocksDuringTrace > blocksBefore,
          "the pass block comes from renderer memory through dShader.cpp");
    check(blocks.size() == blocksBefore, "the pass block is released after the trace");
    checkLog({}, "multipass trace");

    // Ends in the reverse order of begin, and the expected exit lines follow that same order.
    surface.end(&state, &surfaceParams);
    lens.end(&state, &lensParams);
    checkLog({"info: tqMultipassSurface8_v5 - exit\n", "info: tqMultipassLens8_v5 - exit\n"}, "multipass exit");
    check(blocks.empty(), "passnodes releases all renderer memory (" + std::to_string(blocks.size()) + " left)");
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
    if (!load(lib, dir, "illumnodes", true)) return;
    using Light = miBoolean (*)(miColor*, miState*, LightPointParams*);
    auto light = lib.entry<Light>("tqDebugLightPoint_v1");
    auto version = lib.entry<int (*)()>("tqDebugLightPoint_v1_version");
    if (!light || !version) return;
    lib.handOver(self);
    check(version() == 1, "tqDebugLightPoint_v1 version 1");
    miState state{};
    // A light ray 5 units long to the point (1, 2, 3); the point also appears in the expected log
    // line.
    state.rayType = rayTypeLight;
    state.rayLength = 5;
    state.point = miVector{1, 2, 3};
    // Debug, shadow and attenuation are all on, with shadow factor 0.25 and attenuation running
    // from 2 to 10.
    LightPointParams params{1, {1, 0.5f, 0.25f, 1}, 1, 0.25f, 1, 2, 10};
    miColor result{};
    check(light(&result, &state, &params) == miTRUE, "point light lights the point");
    // Attenuation from 2 to 10 at 5 gives 0.625; a half shadow with factor 0.25 another 0.625.
    check(sameColour(miColor{0.390625f, 0.1953125f, 0.09765625f, 1}, result), "point light colour " + show(result));
    checkLog({"info: tqDebugLightPoint_v1 - sampling light - point 1.000 2.000 3.000\n"}, "point light");
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument, the libraries are looked for in the current folder.
    std::string dir = argc > 1 ? argv[1] : ".";
    // The executable's own module, which exports the renderer functions above, is the one handed
    // to each library.
    HMODULE self = GetModuleHandleA(nullptr);
    testnodes(dir, self);
    passnodes(dir, self);
    illumnodes(dir, self);
    std::printf("windows step: %d checks, %d failed\n", checks, failures);
    // Exit code 1 if any check failed, otherwise 0; a mi_fatal call ends the run earlier with code
    // 3.
    return failures ? 1 : 0;
}
