// The host: declarations, libraries, the life cycle and parameter evaluation.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tqhost/host.h"

namespace tqhost {

namespace {

// Result buffers of connected parameters live until the next sample.
struct Arena {
    // Chunks are kept across samples. reset only rewinds to the first chunk, so later samples
    // reuse the memory without allocating.
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    size_t chunk = 0, used = 0;
    std::unique_ptr<unsigned char[]> reused{new unsigned char[kChunk]};

    void reset() { chunk = used = 0; }
    void* take(size_t size) {
        // Sizes round up to 16 bytes, so 12 becomes 16 and 17 becomes 32. A rounded size above one
        // chunk can never fit, so it throws.
        size = (size + 15) & ~size_t(15);
        if (size > kChunk) throw std::length_error("result too large for the arena");
        if (chunks.empty()) chunks.emplace_back(new unsigned char[kChunk]);
        // When the request does not fit, the rest of the current chunk is left unused. A chunk
        // that is already allocated is reused after a reset, and a new one is added only past the
        // end.
        if (used + size > kChunk) {
            ++chunk;
            used = 0;
            if (chunk == chunks.size()) chunks.emplace_back(new unsigned char[kChunk]);
        }
        void* p = chunks[chunk].get() + used;
        used += size;
        return p;
    }
};

// These are per thread, so samples on different threads never share buffers or traces. tDepth
// counts the nesting of call and evaluate on this thread.
thread_local Arena tArena;
thread_local int tDepth = 0;
thread_local std::vector<TraceEntry> tTrace;
thread_local std::vector<miColor> tOpacities;

// A type is either a word, an object {"array": type}, or an object {"struct": [[name, type],
// ...]}. Vector and color words go through their factories for their 12- and 16-byte sizes, and
// every other word gets the default 4 bytes.
Type parseType(const nlohmann::json& j, const std::string& where) {
    if (j.is_string()) {
        Kind kind;
        if (!kindFromName(j.get<std::string>(), kind)) throw SceneError(where + ": unknown type '" + j.get<std::string>() + "'");
        switch (kind) {
        case Kind::Vector: return Type::vector();
        case Kind::Color: return Type::color();
        default: return Type{kind};
        }
    }
    if (j.is_object() && j.contains("array")) return Type::arrayOf(parseType(j["array"], where));
    if (j.is_object() && j.contains("struct")) {
        std::vector<Field> fields;
        for (const auto& f : j["struct"]) {
            if (!f.is_array() || f.size() != 2 || !f[0].is_string()) throw SceneError(where + ": bad structure field");
            fields.push_back(Field{f[0].get<std::string>(), parseType(f[1], where), 0});
        }
        return Type::structOf(std::move(fields));
    }
    throw SceneError(where + ": bad type " + j.dump());
}

// name, an integer version and result are required, and params may be left out. Parameter offsets
// and the fixed size come from layoutFields after all the parameters are read.
Declaration parseDeclarationJson(const nlohmann::json& j, const std::string& where) {
    Declaration d;
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
        throw SceneError(where + ": a declaration needs a \"name\"");
    d.name = j["name"].get<std::string>();
    std::string at = where + ": " + d.name;
    if (!j.contains("version") || !j["version"].is_number_integer()) throw SceneError(at + ": needs an integer \"version\"");
    d.version = j["version"].get<int>();
    if (!j.contains("result")) throw SceneError(at + ": needs a \"result\"");
    d.result = parseType(j["result"], at);
    if (j.contains("params")) {
        for (const auto& p : j["params"]) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_string()) throw SceneError(at + ": bad parameter " + p.dump());
            d.params.push_back(Field{p[0].get<std::string>(), parseType(p[1], at), 0});
        }
    }
    d.fixedSize = layoutFields(d.params);
    return d;
}

// dladdr on a function of this code finds the shared object it was loaded from, so paths are
// relative to that library rather than to the working directory. If the lookup fails, the result
// is ".".
std::string thisLibraryDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisLibraryDir), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    return ".";
}

}  // namespace

// The result is a float whose four bytes are all kSentinelByte. evaluate fills result buffers with
// that byte, and isSentinel reports a region that still holds it in every byte.
float sentinelFloat() {
    float f;
    unsigned char b[4] = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte};
    std::memcpy(&f, b, 4);
    return f;
}

bool isSentinel(const void* p, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != kSentinelByte) return false;
    return true;
}

// The miState points at this object's own camera and options, with a 640 by 480 camera and the eye
// ray type.
SampleState::SampleState() {
    camera.xResolution = 640;
    camera.yResolution = 480;
    state.camera = &camera;
    state.options = &options;
    state.rayType = rayTypeEye;
}

void SampleState::setTextureCoords(std::vector<miVector> coords) {
    textureCoords = std::move(coords);
    // This is set after the move, so it points into the stored vector. An empty list gives null
    // and a count of 0.
    state.textureCoords = textureCoords.empty() ? nullptr : textureCoords.data();
    state.textureCount = static_cast<miInteger>(textureCoords.size());
}

std::string libraryPath(const std::string& libraryName) {
    // The library resolves to ../shaders/<name>.so, relative to the directory of this library.
    return (std::filesystem::path(thisLibraryDir()) / ".." / "shaders" / (libraryName + ".so")).lexically_normal().string();
}

std::string declarationsPath() {
    return (std::filesystem::path(thisLibraryDir()) / "declarations").string();
}

Host& host() {
    static Host* theHost = new Host;  // outlives every static that may call into it
    return *theHost;
}

Host::Host() = default;
Host::~Host() = default;

std::vector<TraceEntry>& Host::trace() { return tTrace; }
std::vector<miColor>& Host::opacities() { return tOpacities; }

// A render in progress is ended first, so its exit functions run before the instances go. Only
// builtin declarations are removed; those loaded from files, and the loaded libraries, stay.
void Host::reset() {
    if (rendering_) endRender();
    instances_.clear();
    instanceOrder_.clear();
    staticOrder_.clear();
    functions_.clear();
    for (const std::string& name : builtinNames_) declarations_.erase(name);
    builtinNames_.clear();
    db_.clear();
    log_.clear();
    memory_.clear();
    tTrace.clear();
    tOpacities.clear();
    reusedBuffers_ = false;
    services = Services{};
}

Declaration Host::parseDeclaration(const std::string& jsonText) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(jsonText);
    } catch (const nlohmann::json::exception& e) {
        throw SceneError(std::string("bad declaration: ") + e.what());
    }
    return parseDeclarationJson(j, "declaration");
}

void Host::loadDeclarations(const std::string& fileOrDirectory) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // Files are sorted by path. Where two files declare the same name, the later path wins every
    // time.
    if (fs::is_directory(fileOrDirectory)) {
        for (const auto& e : fs::directory_iterator(fileOrDirectory))
            if (e.path().extension() == ".json") files.push_back(e.path());
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(fileOrDirectory);
    }
    for (const fs::path& file : files) {
        std::ifstream in(file);
        if (!in) throw SceneError("cannot read declarations '" + file.string() + "'");
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            throw SceneError(file.string() + ": " + e.what());
        }
        // A file may hold either a plain list or an object with a "shaders" list. A declaration
        // replaces any earlier one of the same name.
        const nlohmann::json& list = j.is_object() && j.contains("shaders") ? j["shaders"] : j;
        if (!list.is_array()) throw SceneError(file.string() + ": expected a list of shader declarations");
        for (const auto& d : list) {
            Declaration decl = parseDeclarationJson(d, file.string());
            declarations_[decl.name] = std::move(decl);
        }
    }
}

const Declaration* Host::declaration(const std::string& name) const {
    auto it = declarations_.find(name);
    return it == declarations_.end() ? nullptr : &it->second;
}

void Host::loadLibrary(const std::string& path) {
    // Paths are compared after making them absolute and normalised, so two spellings of one file
    // load it once.
    std::string full = std::filesystem::absolute(path).lexically_normal().string();
    if (std::find(libraryPaths_.begin(), libraryPaths_.end(), full) != libraryPaths_.end()) return;
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw SceneError("cannot load shader library '" + path + "': " + (why ? why : "unknown error"));
    }
    libraries_.push_back(handle);
    libraryPaths_.push_back(full);
}

// Libraries are searched in load order, and the first one that exports the name wins.
void* Host::symbol(const std::string& name) const {
    for (void* lib : libraries_)
        if (void* s = dlsym(lib, name.c_str())) return s;
    return nullptr;
}

// A function is built once per name and then cached. The declaration is copied, so later reloads
// do not change it. _init, _exit and _version are optional, and a version function that disagrees
// with the declared version throws.
ShaderFunction& Host::shader(const std::string& name) {
    auto it = functions_.find(name);
    if (it != functions_.end()) return *it->second;
    const Declaration* decl = declaration(name);
    if (!decl) throw SceneError("no declaration for shader '" + name + "'");
    auto fn = std::make_unique<ShaderFunction>();
    fn->decl = *decl;
    fn->main = reinterpret_cast<MainFn>(symbol(name));
    if (!fn->main) throw SceneError("shader '" + name + "' is not in any loaded shader library");
    fn->init = reinterpret_cast<InitFn>(symbol(name + "_init"));
    fn->exit = reinterpret_cast<ExitFn>(symbol(name + "_exit"));
    fn->version = reinterpret_cast<VersionFn>(symbol(name + "_version"));
    if (fn->version && fn->version() != decl->version)
        throw SceneError("shader '" + name + "' reports version " + std::to_string(fn->version()) +
                         " but is declared with version " + std::to_string(decl->version));
    ShaderFunction& ref = *fn;
    functions_[name] = std::move(fn);
    return ref;
}

// The builtin replaces any declaration and function of the same name. Its name is recorded so that
// reset erases the declaration again.
ShaderFunction& Host::addBuiltin(Declaration decl, BuiltinFn fn) {
    decl.fixedSize = layoutFields(decl.params);
    auto f = std::make_unique<ShaderFunction>();
    f->decl = std::move(decl);
    f->builtin = std::move(fn);
    ShaderFunction& ref = *f;
    declarations_[ref.decl.name] = ref.decl;
    builtinNames_.push_back(ref.decl.name);
    functions_[ref.decl.name] = std::move(f);
    return ref;
}

Instance& Host::create(const std::string& shaderName, const std::string& instanceName) {
    return create(shader(shaderName), instanceName);
}

// Instances can only be created outside a render, and names must be unique; find searches
// linearly.
Instance& Host::create(ShaderFunction& function, const std::string& instanceName) {
    if (rendering_) throw SceneError("cannot create instance '" + instanceName + "' during a render");
    if (find(instanceName)) throw SceneError("instance '" + instanceName + "' already exists");
    instances_.emplace_back(new Instance(*this, instanceName, &function));
    return *instances_.back();
}

Instance* Host::find(const std::string& instanceName) const {
    for (const auto& i : instances_)
        if (i->name() == instanceName) return i.get();
    return nullptr;
}

// This is a depth-first post-order over connections, so every upstream instance comes before the
// instances that read it. For example, if A reads B, the order is B, A. Reaching an instance that
// is still on the active path means a cycle.
std::vector<Instance*> Host::initOrder() const {
    std::vector<Instance*> order;
    std::set<const Instance*> done, active;
    std::function<void(Instance*)> visit = [&](Instance* i) {
        if (done.count(i)) return;
        if (active.count(i)) throw SceneError("shader graph has a cycle through '" + i->name() + "'");
        active.insert(i);
        for (const auto& kv : i->connections()) visit(kv.second);
        active.erase(i);
        done.insert(i);
        order.push_back(i);
    };
    for (const auto& i : instances_) visit(i.get());
    return order;
}

void Host::beginRender(miState* state) {
    if (rendering_) throw SceneError("a render is already running");
    SampleState local;
    if (!state) state = local.get();
    instanceOrder_ = initOrder();
    for (Instance* inst : instanceOrder_) {
        // byWord_ holds one entry per 4-byte word of the record, so a 10-byte record gets 3. Only
        // connections at offsets that are multiples of 4 are entered. The snapshot is what
        // changedRecords compares against at the end.
        inst->byWord_.assign((inst->recordSize() + 3) / 4, nullptr);
        for (const auto& kv : inst->connections_)
            if (kv.first % 4 == 0) inst->byWord_[kv.first / 4] = kv.second;
        inst->snapshot_ = inst->record_;
        inst->initialised_ = true;
    }
    rendering_ = true;
    void* savedShader = state->shader;
    for (Instance* inst : instanceOrder_) {
        ShaderFunction& fn = *inst->function_;
        // Each function's init runs once with no instance, and shader is set to null for it. The
        // flag it sets decides whether init runs again for every instance of that function.
        // staticOrder_ keeps the order of these first inits for endRender.
        if (!fn.staticInitDone) {
            miBoolean flag = miFALSE;
            if (fn.init) {
                state->shader = nullptr;
                fn.init(state, nullptr, &flag);
            }
            fn.wantsInstanceInit = flag != miFALSE;
            fn.staticInitDone = true;
            staticOrder_.push_back(&fn);
        }
        if (fn.init && fn.wantsInstanceInit) {
            miBoolean unused = miFALSE;
            state->shader = inst;
            fn.init(state, inst->record(), &unused);
        }
    }
    state->shader = savedShader;
}

// Instance exits run in reverse init order, and only for functions that asked for instance inits.
// Function exits then run in reverse order of first init, and staticInitDone is cleared so the
// next render inits again.
void Host::endRender(miState* state) {
    if (!rendering_) return;
    SampleState local;
    if (!state) state = local.get();
    void* savedShader = state->shader;
    for (auto it = instanceOrder_.rbegin(); it != instanceOrder_.rend(); ++it) {
        Instance* inst = *it;
        ShaderFunction& fn = *inst->function_;
        if (fn.exit && fn.wantsInstanceInit) {
            state->shader = inst;
            fn.exit(state, inst->record());
        }
    }
    for (auto it = staticOrder_.rbegin(); it != staticOrder_.rend(); ++it) {
        ShaderFunction& fn = **it;
        state->shader = nullptr;
        if (fn.exit) fn.exit(state, nullptr);
        fn.staticInitDone = false;
    }
    state->shader = savedShader;
    // A record that differs from its snapshot taken at the start of the render is logged here.
    for (const std::string& name : changedRecords())
        log_.write(Level::Host, "instance '" + name + "': a shader wrote its parameter record");
    for (Instance* inst : instanceOrder_) {
        inst->initialised_ = false;
        inst->byWord_.clear();
    }
    staticOrder_.clear();
    instanceOrder_.clear();
    rendering_ = false;
}

std::vector<std::string> Host::changedRecords() const {
    std::vector<std::string> out;
    for (const auto& i : instances_)
        if (!i->recordUnchanged()) out.push_back(i->name());
    return out;
}

// A builtin is preferred over a library main, because builtins have no main.
miBoolean Host::invoke(Instance& inst, void* result, miState* state) {
    if (tracing_) tTrace.push_back({inst.name(), "(run)"});
    const ShaderFunction& fn = *inst.function_;
    if (fn.builtin) return fn.builtin(result, state, inst.record());
    return fn.main(result, state, inst.record());
}

miBoolean Host::call(Instance& inst, void* result, miState* state) {
    if (!rendering_) throw SceneError("instance '" + inst.name() + "' called outside a render");
    // The arena rewinds only at the outermost call. Buffers made by nested evaluate calls
    // therefore stay valid until the next top-level call on this thread. The depth and the
    // previous shader are restored even when the shader throws.
    if (tDepth == 0) tArena.reset();
    ++tDepth;
    void* saved = state->shader;
    state->shader = &inst;
    miBoolean r;
    try {
        r = invoke(inst, result, state);
    } catch (...) {
        state->shader = saved;
        --tDepth;
        throw;
    }
    state->shader = saved;
    --tDepth;
    return r;
}

void* Host::evaluate(miState* state, void* parameter) {
    // A pointer outside the current instance's record, such as a local copy, is returned
    // unchanged, as is any unconnected parameter.
    if (!state || !state->shader) return parameter;
    Instance* current = static_cast<Instance*>(state->shader);
    const unsigned char* p = static_cast<const unsigned char*>(parameter);
    const unsigned char* base = current->record();
    if (p < base || p >= base + current->recordSize()) return parameter;
    size_t offset = static_cast<size_t>(p - base);
    if (tracing_) tTrace.push_back({current->name(), current->fieldAt(offset)});
    // The connected instance is found by word. For example, a pointer at record base + 8 looks at
    // byWord_[2].
    Instance* upstream = (offset % 4 == 0 && offset / 4 < current->byWord_.size()) ? current->byWord_[offset / 4] : nullptr;
    if (!upstream) return parameter;
    size_t size = upstream->decl().result.size;
    // With reused buffers, every evaluate on the thread writes into one shared chunk, so each
    // result overwrites the previous one. Otherwise each result gets a fresh arena slot. The
    // sentinel fill shows which bytes the upstream shader left unwritten.
    void* buffer = reusedBuffers_ ? static_cast<void*>(tArena.reused.get()) : tArena.take(size);
    std::memset(buffer, kSentinelByte, size);
    ++tDepth;
    state->shader = upstream;
    try {
        // The upstream shader's return value is not used; only its buffer is returned. The current
        // instance is restored even on an exception.
        invoke(*upstream, buffer, state);
    } catch (...) {
        state->shader = current;
        --tDepth;
        throw;
    }
    state->shader = current;
    --tDepth;
    return buffer;
}

// The slot belongs to whichever instance is running, as set by call and evaluate.
void** Host::userSlot(miState* state) {
    if (!state || !state->shader) return nullptr;
    return &static_cast<Instance*>(state->shader)->userSlot();
}

}  // namespace tqhost
