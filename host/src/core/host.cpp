// The host: declarations, shader libraries, shader functions and instances.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/host.h"
#include "core/lights.h"
#include "scenefile/keys.h"
#include "core/sceneedit.h"
#include "render/passes.h"

namespace tqhost {

namespace {

// Declarations nest structures and arrays no deeper than this.
constexpr int kMaxTypeNesting = 16;

Type parseType(const nlohmann::json& j, const std::string& where, int nesting = 0) {
    if (nesting > kMaxTypeNesting)
        throw SceneError(where + ": types nested more than " + std::to_string(kMaxTypeNesting) + " deep");
    if (j.is_string()) {
        Kind kind;
        if (!kindFromName(j.get<std::string>(), kind)) throw SceneError(where + ": unknown type '" + j.get<std::string>() + "'");
        switch (kind) {
        case Kind::Vector: return Type::vector();
        case Kind::Color: return Type::color();
        default: return Type{kind};
        }
    }
    if (j.is_object() && j.contains("array")) return Type::arrayOf(parseType(j["array"], where, nesting + 1));
    if (j.is_object() && j.contains("struct")) {
        std::vector<Field> fields;
        for (const auto& f : j["struct"]) {
            if (!f.is_array() || f.size() != 2 || !f[0].is_string()) throw SceneError(where + ": bad structure field");
            fields.push_back(Field{f[0].get<std::string>(), parseType(f[1], where, nesting + 1), 0});
        }
        return Type::structOf(std::move(fields));
    }
    throw SceneError(where + ": bad type " + j.dump());
}

const SceneKeys kDeclarationKeys("declaration", {"name", "description", "version", "result", "params"});
const SceneKeys kParameterKeys("declaration.params[]", {"name", "type", "description", "codes"});

// Refuses a key of `j` that `place` does not list: a misspelt key would be
// silently dropped.
void checkDeclarationKeys(const nlohmann::json& j, const std::string& at, const char* place) {
    const std::vector<std::string> known = SceneKeys::at({place});
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!std::binary_search(known.begin(), known.end(), it.key()))
            throw SceneError(at + ": " + SceneKeys::unknown(it.key(), known));
}

std::string describedText(const nlohmann::json& j, const std::string& at) {
    if (!j.is_string()) throw SceneError(at + ": a description is a text");
    return j.get<std::string>();
}

// The codes of an integer parameter: {"0": "meaning", "1": ...}.
std::vector<std::pair<int, std::string>> parseCodes(const nlohmann::json& j, const std::string& at) {
    if (!j.is_object() || j.empty()) throw SceneError(at + ": \"codes\" maps code numbers to their meanings");
    std::vector<std::pair<int, std::string>> codes;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        char* end = nullptr;
        errno = 0;
        long code = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || *end || errno || code < INT_MIN || code > INT_MAX)
            throw SceneError(at + ": code '" + shownName(key) + "' is not a whole number");
        codes.emplace_back(static_cast<int>(code), describedText(it.value(), at + ": code " + key));
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

// A parameter: [name, type], [name, type, description] or
// {"name", "type", "description", "codes"}.
Field parseParameter(const nlohmann::json& p, const std::string& at) {
    Field f;
    if (p.is_array() && (p.size() == 2 || p.size() == 3) && p[0].is_string()) {
        f.name = p[0].get<std::string>();
        f.type = parseType(p[1], at);
        if (p.size() == 3) f.description = describedText(p[2], at + ": " + f.name);
    } else if (p.is_object() && p.contains("name") && p["name"].is_string() && p.contains("type")) {
        f.name = p["name"].get<std::string>();
        std::string here = at + ": " + f.name;
        checkDeclarationKeys(p, here, "declaration.params[]");
        f.type = parseType(p["type"], here);
        if (p.contains("description")) f.description = describedText(p["description"], here);
        if (p.contains("codes")) {
            if (f.type.kind != Kind::Integer) throw SceneError(here + ": only an integer parameter has codes");
            f.codes = parseCodes(p["codes"], here);
        }
    } else {
        throw SceneError(at + ": bad parameter " + p.dump());
    }
    return f;
}

Declaration parseDeclarationJson(const nlohmann::json& j, const std::string& where) {
    Declaration d;
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
        throw SceneError(where + ": a declaration needs a \"name\"");
    d.name = j["name"].get<std::string>();
    std::string at = where + ": " + d.name;
    // A misspelt "params" would declare a shader without parameters.
    checkDeclarationKeys(j, at, "declaration");
    if (!j.contains("version") || !j["version"].is_number_integer()) throw SceneError(at + ": needs an integer \"version\"");
    d.version = j["version"].get<int>();
    if (j.contains("description")) d.description = describedText(j["description"], at);
    if (!j.contains("result")) throw SceneError(at + ": needs a \"result\"");
    d.result = parseType(j["result"], at);
    if (j.contains("params")) {
        for (const auto& p : j["params"]) d.params.push_back(parseParameter(p, at));
    }
    d.fixedSize = layoutFields(d.params);
    return d;
}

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

Host::Host() = default;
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
    services = Services{};
    lightWorld().clear();
    sceneEdits().clear();
    resetPasses();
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
        const nlohmann::json& list = j.is_object() && j.contains("shaders") ? j["shaders"] : j;
        if (!list.is_array()) throw SceneError(file.string() + ": expected a list of shader declarations");
        for (const auto& d : list) {
            Declaration decl = parseDeclarationJson(d, file.string());
            // Records are laid out from the declaration: a second one that
            // differs would let a shader read past its record.
            auto known = declarations_.find(decl.name);
            if (known != declarations_.end()) {
                std::string differs = decl.difference(known->second);
                if (!differs.empty()) {
                    auto in = declaredIn_.find(decl.name);
                    throw SceneError(file.string() + ": shader '" + decl.name + "' is already declared " +
                                     (in == declaredIn_.end() ? "by the host" : "in " + in->second) +
                                     ", differently: " + differs);
                }
                continue;
            }
            declaredIn_[decl.name] = file.string();
            declarations_[decl.name] = std::move(decl);
        }
    }
}

const Declaration* Host::declaration(const std::string& name) const {
    auto it = declarations_.find(name);
    return it == declarations_.end() ? nullptr : &it->second;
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
