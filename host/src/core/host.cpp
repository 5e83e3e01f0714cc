// The host: shader libraries, shader functions and instances.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>

#include "core/host.h"
#include "core/names.h"

namespace tqhost {

namespace {

// Returns the directory of the loaded object that contains this function, found by asking dladdr
// about the function's own address. When dladdr fails or reports no file name, the result is ".".
std::string thisLibraryDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisLibraryDir), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    return ".";
}

// The file of the loaded object that defines `address`, and its link map.
const link_map* definingObject(void* address, std::string& file) {
    Dl_info info{};
    link_map* map = nullptr;
    // dladdr1 with RTLD_DL_LINKMAP also returns the link map of the object that holds the address.
    // On failure the result is null and `file` is left unchanged.
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return nullptr;
    file = info.dli_fname ? info.dli_fname : "?";
    return map;
}

// Symbol `name` as library `handle` itself defines it, or null. dlsym also
// searches the library's dependencies (libc's abort, the host's own
// functions): a symbol found there is none of the library's shaders, and
// `elsewhere` names the object that defines it.
void* ownSymbol(void* handle, const std::string& name, std::string& elsewhere) {
    void* s = dlsym(handle, name.c_str());
    if (!s) return nullptr;
    link_map* own = nullptr;
    std::string file;
    // A symbol counts as the library's own only when dladdr1 reports, for its address, the same
    // link map that dlinfo gives for the handle. If dlinfo fails, no symbol counts as the
    // library's own.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) == 0 && definingObject(s, file) == own) return s;
    // When the defining object's file could not be found, `elsewhere` reads "another object".
    elsewhere = file.empty() ? "another object" : file;
    return nullptr;
}

}  // namespace

std::string libraryPath(const std::string& libraryName) {
    // The shaders directory is a sibling of this library's directory. For example, with this
    // library in /a/lib and libraryName "x", the path /a/lib/../shaders/x.so is normalised to
    // /a/shaders/x.so.
    return (std::filesystem::path(thisLibraryDir()) / ".." / "shaders" / (libraryName + ".so")).lexically_normal().string();
}

std::string declarationsPath() {
    return (std::filesystem::path(thisLibraryDir()) / "declarations").string();
}

std::string imageLibraryPath() { return (std::filesystem::path(thisLibraryDir()) / "tqimage.so").string(); }

Host& host() {
    // Because it is a function-local static, the host is created once, on the first call, even
    // when several threads make that call.
    static Host* theHost = new Host;  // outlives every static that may call into it
    return *theHost;
}

// db_, memory_ and log_ are declared before world_, so they are already constructed when the
// RenderWorld receives references to them.
Host::Host() : world_(std::make_unique<RenderWorld>(db_, memory_, log_)) {}
Host::~Host() = default;

void Host::reset() {
    // A render in progress is ended before the instances it uses are destroyed.
    if (rendering_) endRender();
    instances_.clear();
    byName_.clear();
    instanceOrder_.clear();
    staticOrder_.clear();
    functions_.clear();
    // Only the builtin declarations are erased, by name, so declarations loaded from files survive
    // the reset.
    for (const std::string& name : builtinNames_) declarations_.erase(name);
    builtinNames_.clear();
    db_.clear();
    log_.clear();
    memory_.clear();
    trace().clear();
    opacities().clear();
    reusedBuffers_ = false;
    // A fresh RenderWorld is built on the emptied database, ledger and log.
    world_ = std::make_unique<RenderWorld>(db_, memory_, log_);
}

void Host::loadLibrary(const std::string& path) {
    // Paths are compared as text after being made absolute and normalised, so "./x.so" and "x.so"
    // open the same library once. A repeated load returns without any effect.
    std::string full = std::filesystem::absolute(path).lexically_normal().string();
    if (std::find(libraryPaths_.begin(), libraryPaths_.end(), full) != libraryPaths_.end()) return;
    // RTLD_LOCAL keeps each library's symbols out of the global scope, so libraries loaded later
    // do not resolve their symbols against this one.
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw SceneError("cannot load shader library '" + shownPath(path) + "': " + shownPath(why ? why : "unknown error"));
    }
    libraries_.push_back(handle);
    libraryPaths_.push_back(full);
}

void* Host::symbol(const std::string& name) const {
    std::string elsewhere;
    // Libraries are searched in load order, and the first one that itself defines the name wins. A
    // definition reached only through a library's dependencies is ignored.
    for (void* lib : libraries_)
        if (void* s = ownSymbol(lib, name, elsewhere)) return s;
    return nullptr;
}

ShaderFunction& Host::shader(const std::string& name) {
    auto it = functions_.find(name);
    // Functions are cached by name, so each shader is resolved and version-checked once. The
    // reference stays valid while functions_ holds it, that is, until reset.
    if (it != functions_.end()) return *it->second;
    const Declaration* decl = declaration(name);
    if (!decl) {
        std::vector<std::string> known;
        for (const auto& d : declarations_) known.push_back(d.first);
        // Every declared name is offered to nearestName, and its answer becomes a hint only when
        // it is not empty.
        std::string hint = nearestName(name, known);
        throw SceneError("no declaration for shader '" + shownName(name) + "'" +
                         (hint.empty() ? "" : "; did you mean '" + hint + "'?"));
    }
    auto fn = std::make_unique<ShaderFunction>();
    fn->decl = *decl;
    // The main entry from the first library that defines it; its init,
    // exit and version from that same library.
    std::string elsewhere, found;
    size_t lib = 0;
    for (; lib < libraries_.size(); ++lib) {
        std::string other;
        if ((fn->main = reinterpret_cast<MainFn>(ownSymbol(libraries_[lib], name, other)))) break;
        // Only the first library whose lookup led to another object is remembered. That library
        // and object are used for the error below when no library defines main itself.
        if (elsewhere.empty() && !other.empty()) elsewhere = other, found = libraryPaths_[lib];
    }
    // A name that dlsym finds only in a dependency gets a more specific error than the plain "not
    // found" one.
    if (!fn->main && !elsewhere.empty())
        throw SceneError("shader '" + shownName(name) + "': the library '" + shownPath(found) +
                         "' does not define it; the symbol is in '" + shownPath(elsewhere) +
                         "', which is no shader library");
    if (!fn->main) throw SceneError("shader '" + shownName(name) + "' is not in any loaded shader library");
    // The optional entries are searched only in the library that supplied main; the loop's break
    // leaves that library's index in `lib`. A missing entry is null, but an entry found only in
    // another object is an error.
    auto entry = [&](const char* suffix) {
        std::string other;
        void* s = ownSymbol(libraries_[lib], name + suffix, other);
        if (!s && !other.empty())
            throw SceneError("shader '" + shownName(name) + "': its entry '" + shownName(name + suffix) +
                             "' is not defined by its library '" + shownPath(libraryPaths_[lib]) + "' but by '" +
                             shownPath(other) + "'");
        return s;
    };
    fn->init = reinterpret_cast<InitFn>(entry("_init"));
    fn->exit = reinterpret_cast<ExitFn>(entry("_exit"));
    fn->version = reinterpret_cast<VersionFn>(entry("_version"));
    // The version is checked only when the library exports a _version entry; the declared version
    // must then equal what that entry returns.
    if (fn->version && fn->version() != decl->version)
        throw SceneError("shader '" + shownName(name) + "' reports version " + std::to_string(fn->version()) +
                         " but is declared with version " + std::to_string(decl->version));
    // The reference is taken before the move, because fn is empty afterwards; the object it points
    // to does not move.
    ShaderFunction& ref = *fn;
    functions_[name] = std::move(fn);
    return ref;
}

ShaderFunction& Host::addBuiltin(Declaration decl, BuiltinFn fn) {
    // A builtin's record layout is computed from its parameters here, since it comes from no
    // declaration file.
    decl.fixedSize = layoutFields(decl.params);
    auto f = std::make_unique<ShaderFunction>();
    f->decl = std::move(decl);
    f->builtin = std::move(fn);
    ShaderFunction& ref = *f;
    // operator[] lets a builtin of an existing name replace the earlier entry in both
    // declarations_ and functions_.
    declarations_[ref.decl.name] = ref.decl;
    builtinNames_.push_back(ref.decl.name);
    functions_[ref.decl.name] = std::move(f);
    return ref;
}

Instance& Host::create(const std::string& shaderName, const std::string& instanceName) {
    return create(shader(shaderName), instanceName);
}

Instance& Host::create(ShaderFunction& function, const std::string& instanceName) {
    // During a render, instances can be created only while instances are initialising.
    if (rendering_ && !initialising_)
        throw SceneError("cannot create instance '" + shownName(instanceName) + "' during a render");
    if (find(instanceName)) throw SceneError("instance '" + shownName(instanceName) + "' already exists");
    // instances_ owns the new instance, and byName_ holds a non-owning pointer to the same object.
    instances_.emplace_back(new Instance(*this, instanceName, &function));
    byName_[instanceName] = instances_.back().get();
    return *instances_.back();
}

// Finds the instance by address in a linear search; an instance that is not held is ignored. The
// byName_ entry is erased before the unique_ptr destroys the instance, while instance.name() is
// still readable.
void Host::discardInstance(Instance& instance) {
    for (auto it = instances_.begin(); it != instances_.end(); ++it)
        if (it->get() == &instance) {
            byName_.erase(instance.name());
            instances_.erase(it);
            return;
        }
}

Instance* Host::find(const std::string& instanceName) const {
    auto it = byName_.find(instanceName);
    return it == byName_.end() ? nullptr : it->second;
}

}  // namespace tqhost
