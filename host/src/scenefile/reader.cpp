// Scene files: JSON that names shader libraries, builds shader instances with
// parameter values and connections, and says what to render.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "scenefile/reader.h"

#include "core/jsonfile.h"
#include "output/files.h"
#include "render/hostshaders.h"
#include "render/progress.h"
#include "render/setup.h"

namespace tqhost {

using nlohmann::json;
namespace fs = std::filesystem;

// Keys of every scene file.
const SceneKeys kTopKeys("top", {"mode", "libraries", "declarations", "instances", "output"});
const SceneKeys kInstanceKeys("instances[]", {"name", "shader", "params"});
const SceneKeys kConnectKeys("connect", {"connect"});
const SceneKeys kTagKeys("tag", {"tag"});

SceneReader::SceneReader(Host& host, std::string path)
    : host_(host), path_(std::move(path)), shownPath_(shownPath(path_)) {
    doc_ = readJsonFile(path_, "scene file");
    if (!doc_.is_object()) throw SceneError(shownPath_ + ": the scene must be a JSON object");
    dir_ = fs::absolute(path_).parent_path().string();
}

bool SceneReader::floatValue(const json& j, float& out) {
    if (!j.is_number()) return false;
    double d = j.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
    out = static_cast<float>(d);
    return true;
}

std::string SceneReader::text(const json& o, const std::string& at, const char* key) const {
    if (!o.contains(key) || !o[key].is_string()) throw error(at + "." + key, "expected a text");
    return o[key].get<std::string>();
}

const json& SceneReader::list(const char* key) const {
    static const json empty = json::array();
    if (!doc_.contains(key)) return empty;
    const json& l = doc_[key];
    if (!l.is_array()) throw error(key, "expected a list");
    return l;
}

miColor SceneReader::colourField(const json& o, const std::string& at, const char* key) const {
    const json* v = o.contains(key) ? &o[key] : nullptr;
    float c[3] = {0, 0, 0};
    bool ok = v && v->is_array() && v->size() == 3;
    for (size_t k = 0; ok && k < 3; ++k) ok = floatValue((*v)[k], c[k]);
    if (!ok) throw error(at.empty() ? key : at + "." + key, "expected [r, g, b] of finite numbers");
    return miColor{c[0], c[1], c[2], 1};
}

miVector SceneReader::vectorField(const json& o, const std::string& at, const char* key) const {
    const json* v = o.contains(key) ? &o[key] : nullptr;
    float c[3] = {0, 0, 0};
    bool ok = v && v->is_array() && v->size() == 3;
    for (size_t k = 0; ok && k < 3; ++k) ok = floatValue((*v)[k], c[k]);
    if (!ok) throw error(at + "." + key, "expected [x, y, z] of finite numbers");
    return miVector{c[0], c[1], c[2]};
}

std::string SceneReader::name(const json& o, const std::string& at, const char* key) const {
    std::string n = text(o, at, key);
    std::string problem = nameProblem(n);
    if (!problem.empty()) throw error(at + "." + key, "the name '" + shownName(n) + "' " + problem);
    return n;
}

void SceneReader::checkKeys(const json& o, const std::string& at, std::initializer_list<std::string> places) const {
    if (!o.is_object()) return;
    std::vector<std::string> known;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (known.empty()) known = SceneKeys::at(places);
        if (std::binary_search(known.begin(), known.end(), it.key())) continue;
        throw error(at.empty() ? shownName(it.key()) : at + "." + shownName(it.key()),
                    unknownKey(it.key(), known));
    }
}

SceneError SceneReader::error(const std::string& field, const std::string& what) const {
    return SceneError(shownPath_ + ": " + field + ": " + what);
}

std::string SceneReader::resolve(const std::string& relative) const {
    fs::path p(relative);
    return p.is_absolute() ? p.string() : (fs::path(dir_) / p).lexically_normal().string();
}

void SceneReader::loadLibraries() {
    host_.loadDeclarations(declarationsPath());
    if (doc_.contains("declarations")) {
        const json& d = doc_["declarations"];
        if (!d.is_array()) throw error("declarations", "expected a list of files");
        for (size_t i = 0; i < d.size(); ++i) {
            if (!d[i].is_string()) throw error("declarations[" + std::to_string(i) + "]", "expected a file name");
            try {
                host_.loadDeclarations(resolve(d[i].get<std::string>()));
            } catch (const SceneError& e) {
                throw error("declarations[" + std::to_string(i) + "]", e.what());
            }
        }
    }
    if (!doc_.contains("libraries")) throw error("libraries", "missing: name the shader libraries to load");
    const json& libs = doc_["libraries"];
    if (!libs.is_array()) throw error("libraries", "expected a list of library names");
    for (size_t i = 0; i < libs.size(); ++i) {
        std::string field = "libraries[" + std::to_string(i) + "]";
        if (!libs[i].is_string()) throw error(field, "expected a library name");
        std::string name = libs[i].get<std::string>();
        std::string problem = nameProblem(name);
        if (!problem.empty()) throw error(field, "the library name '" + shownName(name) + "' " + problem);
        std::string path = (name.find('/') != std::string::npos || fs::path(name).extension() == ".so")
                               ? resolve(name)
                               : libraryPath(name);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            throw error(field, "shader library '" + shownName(name) + "' not found (" + shownName(path) + ")");
        try {
            host_.loadLibrary(path);
        } catch (const SceneError& e) {
            throw error(field, e.what());
        }
    }
    addHostShaders(host_);
}

void SceneReader::nameTag(const std::string& name, miTag tag, const std::string& field) {
    auto done = tags_.emplace(name, Named{tag, field});
    if (!done.second)
        throw error(field, "the name '" + shownName(name) + "' is already given at " + done.first->second.field);
}

miTag SceneReader::stringTag(const std::string& text) {
    auto it = strings_.find(text);
    if (it != strings_.end()) return it->second;
    miTag tag = host_.db().addString(text);
    strings_[text] = tag;
    return tag;
}

namespace {
// Numbers beyond the 32-bit types are refused, not wrapped or overflowed.
bool isFloat(const json& j) { return j.is_number() && std::fabs(j.get<double>()) <= FLT_MAX; }
bool isInt(const json& j) { return integerIn(j, INT_MIN, INT_MAX); }
bool isTagNumber(const json& j) { return j.is_number_unsigned() && integerIn(j, 0, UINT32_MAX); }

bool numbers(const json& j, size_t n) {
    if (!j.is_array() || j.size() != n) return false;
    for (const auto& e : j)
        if (!isFloat(e)) return false;
    return true;
}
}  // namespace

void SceneReader::setValue(Instance& inst, const std::string& path, const Type& type, const json& value,
                           const std::string& field, std::vector<Pending>& pending) {
    if (value.is_object() && value.contains("connect")) {
        checkKeys(value, field, {"connect"});
        if (!value["connect"].is_string()) throw error(field, "\"connect\" takes an instance name");
        pending.push_back({&inst, path, value["connect"].get<std::string>(), field});
        return;
    }
    switch (type.kind) {
    case Kind::Scalar:
        if (!isFloat(value)) throw error(field, "expected a number within the range of a 32-bit float");
        inst.setScalar(path, value.get<float>());
        return;
    case Kind::Integer:
        if (!isInt(value)) throw error(field, "expected a 32-bit integer");
        inst.setInteger(path, value.get<int>());
        return;
    case Kind::Boolean:
        if (value.is_boolean()) inst.setBoolean(path, value.get<bool>() ? 1 : 0);
        else if (isInt(value)) inst.setBoolean(path, value.get<int>());
        else throw error(field, "expected true, false or an integer");
        return;
    case Kind::Vector:
        if (!numbers(value, 3)) throw error(field, "expected a vector of 3 numbers");
        inst.setVector(path, miVector{value[0].get<float>(), value[1].get<float>(), value[2].get<float>()});
        return;
    case Kind::Color:
        if (numbers(value, 3))
            inst.setColor(path, miColor{value[0].get<float>(), value[1].get<float>(), value[2].get<float>(), 1.0f});
        else if (numbers(value, 4))
            inst.setColor(path, miColor{value[0].get<float>(), value[1].get<float>(), value[2].get<float>(),
                                        value[3].get<float>()});
        else throw error(field, "expected a colour of 3 or 4 numbers");
        return;
    case Kind::Tag:
        if (value.is_string()) inst.setTag(path, stringTag(value.get<std::string>()));
        else if (isTagNumber(value)) inst.setTag(path, value.get<miTag>());
        else if (value.is_object() && value.contains("tag") && value["tag"].is_string()) {
            checkKeys(value, field, {"tag"});
            auto it = tags_.find(value["tag"].get<std::string>());
            if (it == tags_.end())
                throw error(field, "no scene element named '" + shownName(value["tag"].get<std::string>()) + "'");
            inst.setTag(path, it->second.tag);
        } else throw error(field, "expected a text, a tag number or {\"tag\": name}");
        return;
    case Kind::Array: {
        if (!value.is_array()) throw error(field, "expected a list");
        inst.setArray(path, static_cast<int>(value.size()));
        for (size_t k = 0; k < value.size(); ++k)
            setValue(inst, path + "[" + std::to_string(k) + "]", *type.element, value[k],
                     field + "[" + std::to_string(k) + "]", pending);
        return;
    }
    case Kind::Struct: {
        if (!value.is_object()) throw error(field, "expected an object");
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Field* f = nullptr;
            for (const Field& g : *type.fields)
                if (g.name == it.key()) f = &g;
            if (!f) throw error(field + "." + shownName(it.key()), "no such field");
            setValue(inst, path + "." + it.key(), f->type, it.value(), field + "." + shownName(it.key()), pending);
        }
        return;
    }
    }
}

void SceneReader::buildInstances() {
    if (!doc_.contains("instances")) throw error("instances", "missing: list the shader instances");
    const json& list = doc_["instances"];
    if (!list.is_array()) throw error("instances", "expected a list");
    std::vector<Pending> pending;
    // Large networks take a while: instances are the first half, connections the second.
    const long n = static_cast<long>(std::min<size_t>(list.size(), INT_MAX / 2));
    std::atomic<int> done{0};
    ProgressLine progress(true, done, static_cast<int>(2 * n), "loading");
    for (size_t i = 0; i < list.size(); ++i) {
        done.store(static_cast<int>(std::min<long>(static_cast<long>(i), n)), std::memory_order_relaxed);
        const json& item = list[i];
        std::string at = "instances[" + std::to_string(i) + "]";
        if (!item.is_object()) throw error(at, "expected an object");
        checkKeys(item, at, {"instances[]"});
        if (!item.contains("name") || !item["name"].is_string()) throw error(at + ".name", "missing instance name");
        if (!item.contains("shader") || !item["shader"].is_string()) throw error(at + ".shader", "missing shader name");
        std::string name = this->name(item, at, "name");
        Instance* inst;
        try {
            inst = &host_.create(item["shader"].get<std::string>(), name);
        } catch (const SceneError& e) {
            throw error(at + ".shader", e.what());
        }
        if (!item.contains("params")) continue;
        const json& params = item["params"];
        if (!params.is_object()) throw error(at + ".params", "expected an object of parameter values");
        // Arrays first, so that element paths exist when they are set.
        for (auto it = params.begin(); it != params.end(); ++it) {
            std::string field = at + ".params." + shownName(it.key());
            const Field* f = inst->decl().param(it.key());
            if (!f)
                throw error(field, "shader '" + shownName(inst->decl().name) + "' has no parameter '" +
                                       shownName(it.key()) + "'");
            try {
                setValue(*inst, it.key(), f->type, it.value(), field, pending);
            } catch (const SceneError& e) {
                std::string what = e.what();
                if (what.rfind(shownPath_ + ": ", 0) == 0) throw;
                throw error(field, what);
            }
        }
    }
    for (size_t k = 0; k < pending.size(); ++k) {
        done.store(static_cast<int>(n + static_cast<long>(k) * n / static_cast<long>(pending.size())),
                   std::memory_order_relaxed);
        const Pending& p = pending[k];
        // "name.member" reads a member of a struct result, unless an
        // instance has the whole name.
        Instance* upstream = host_.find(p.upstream);
        std::string member;
        size_t dot = p.upstream.find('.');
        if (!upstream && dot != std::string::npos && (upstream = host_.find(p.upstream.substr(0, dot))))
            member = p.upstream.substr(dot + 1);
        if (!upstream) throw error(p.field, "no instance named '" + shownName(p.upstream) + "'");
        try {
            p.instance->linkMember(p.path, *upstream, member);
        } catch (const SceneError& e) {
            throw error(p.field, e.what());
        }
    }
    // Cycles and chain depth in one pass over the graph, not one per connection.
    try {
        host_.checkConnections();
    } catch (const ConnectionError& e) {
        for (const Pending& p : pending)
            if (p.instance == e.instance && p.instance->offsetOf(p.path) == e.offset) throw error(p.field, e.what());
        throw error("instances", e.what());
    }
}

Instance& SceneReader::instanceNamed(const json& name, const std::string& field) {
    if (!name.is_string()) throw error(field, "expected the name of a shader instance");
    Instance* inst = host_.find(name.get<std::string>());
    if (!inst) throw error(field, "no instance named '" + shownName(name.get<std::string>()) + "'");
    return *inst;
}

void SceneReader::resolution(const json* r, const std::string& field, int& width, int& height) const {
    if (!r || !r->is_array() || r->size() != 2 || !isInt((*r)[0]) || !isInt((*r)[1]))
        throw error(field, "expected [width, height] in whole pixels");
    width = (*r)[0].get<int>();
    height = (*r)[1].get<int>();
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        throw error(field, "width and height must be from 1 to 16384");
}

std::vector<Instance*> SceneReader::setUps(const char* missing) {
    if (missing && (!doc_.contains("geometry") || !doc_["geometry"].is_array() || doc_["geometry"].empty()))
        throw error("geometry", missing);
    const json& names = list("geometry");
    std::vector<Instance*> out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string at = "geometry[" + std::to_string(i) + "]";
        Instance* g = names[i].is_string() ? host_.find(names[i].get<std::string>()) : nullptr;
        if (!g) throw error(at, "expected the name of a shader instance");
        if (g->decl().result.size > kMaxSetUpResult) throw error(at, "the result of a geometry shader is a tag");
        out.push_back(g);
    }
    return out;
}

std::vector<std::string> SceneReader::outputs() {
    std::vector<std::string> out;
    if (!doc_.contains("output")) throw error("output", "missing: name the image file to write");
    const json& o = doc_["output"];
    if (o.is_string()) out.push_back(o.get<std::string>());
    else if (o.is_array()) {
        for (size_t i = 0; i < o.size(); ++i) {
            if (!o[i].is_string()) throw error("output[" + std::to_string(i) + "]", "expected a file name");
            out.push_back(o[i].get<std::string>());
        }
    } else throw error("output", "expected a file name");
    if (out.empty()) throw error("output", "the list is empty: name at least one image file to write");
    std::set<std::string> seen;
    for (size_t i = 0; i < out.size(); ++i) {
        std::string field = o.is_array() ? "output[" + std::to_string(i) + "]" : "output";
        std::string problem = outputNameProblem(out[i]);
        if (!problem.empty()) throw error(field, "the file '" + shownName(out[i]) + "' " + problem);
        if (!isImageFileName(out[i]))
            throw error(field, "'" + shownName(out[i]) + "' is not a .png, .exr or .tif file");
        if (!seen.insert(fs::path(out[i]).lexically_normal().string()).second)
            throw error(field, "'" + shownName(out[i]) + "' is named twice");
    }
    return out;
}

}  // namespace tqhost
