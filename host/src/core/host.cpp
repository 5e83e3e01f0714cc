// The host: shader libraries, shader functions and instances.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "core/host.h"

namespace tqhost {

namespace {

std::string thisLibraryDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisLibraryDir), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    return ".";
}

}  // namespace

std::string libraryPath(const std::string& libraryName) {
    return (std::filesystem::path(thisLibraryDir()) / ".." / "shaders" / (libraryName + ".so")).lexically_normal().string();
}

std::string declarationsPath() {
    return (std::filesystem::path(thisLibraryDir()) / "declarations").string();
}

Host& host() {
    static Host* theHost = new Host;  // outlives every static that may call into it
    return *theHost;
}

Host::Host() : world_(std::make_unique<RenderWorld>(db_, memory_, log_)) {}
Host::~Host() = default;

void Host::reset() {
    if (rendering_) endRender();
    instances_.clear();
    byName_.clear();
    instanceOrder_.clear();
    staticOrder_.clear();
    functions_.clear();
    for (const std::string& name : builtinNames_) declarations_.erase(name);
    builtinNames_.clear();
    db_.clear();
    log_.clear();
    memory_.clear();
    trace().clear();
    opacities().clear();
    reusedBuffers_ = false;
    world_ = std::make_unique<RenderWorld>(db_, memory_, log_);
}

void Host::loadLibrary(const std::string& path) {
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

void* Host::symbol(const std::string& name) const {
    for (void* lib : libraries_)
        if (void* s = dlsym(lib, name.c_str())) return s;
    return nullptr;
}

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

Instance& Host::create(ShaderFunction& function, const std::string& instanceName) {
    if (rendering_ && !initialising_) throw SceneError("cannot create instance '" + instanceName + "' during a render");
    if (find(instanceName)) throw SceneError("instance '" + instanceName + "' already exists");
    instances_.emplace_back(new Instance(*this, instanceName, &function));
    byName_[instanceName] = instances_.back().get();
    return *instances_.back();
}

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
