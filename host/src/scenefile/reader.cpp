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
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "scenefile/reader.h"

#include "core/jsonfile.h"
#include "core/names.h"
#include "core/roles.h"
#include "output/files.h"
#include "render/hostshaders.h"
#include "render/progress.h"
#include "render/setup.h"

namespace tqhost {

using nlohmann::json;
namespace fs = std::filesystem;

// Keys of every scene file.
const SceneKeys kTopKeys("top", {"mode", "libraries", "declarations", "instances", "output"});
// Keys of an instance entry; buildInstances checks each entry against this place and reports any
// other key as unknown.
const SceneKeys kInstanceKeys("instances[]", {"name", "shader", "params"});
// The single key of a connection value, so {"connect": x, "other": y} reports "other".
const SceneKeys kConnectKeys("connect", {"connect"});
// The single key of a {"tag": name} value.
const SceneKeys kTagKeys("tag", {"tag"});
// Keys of an output entry given as an object.
const SceneKeys kOutputKeys("output", {"file", "precision"});

namespace {

// What a JSON value is, for a message that says what was given instead.
std::string given(const json& j) {
    // Texts and numbers pass through shownName before they appear in a message; lists and objects
    // are named only by their kind.
    if (j.is_string()) return "the text '" + shownName(j.get<std::string>()) + "'";
    if (j.is_number()) return "the number " + shownName(j.dump());
    if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
    if (j.is_null()) return "null";
    if (j.is_array()) return "a list";
    return "an object";
}

// A NUL ends a text where the system and the shaders read it: what follows
// would be lost without a word.
std::string nulText(const std::string& text) {
    // A text holding "ab", a NUL, then "cd" is said to be cut short at 'ab'.
    return "the text '" + shownName(text) + "' holds a NUL character (\\u0000), which would cut it short at '" +
           shownName(text.substr(0, text.find('\0'))) + "'";
}

// What {"tag": name} names for a tag kind, with its article.
std::string element(TagKind kind) {
    // Other kinds, such as Any and String, fall to the generic wording.
    switch (kind) {
    case TagKind::Texture: return "a texture";
    case TagKind::Light: return "a light";
    case TagKind::Geometry: return "an object";
    case TagKind::Shader: return "a shader instance";
    default: return "a scene element";
    }
}

// "; did you mean 'NEAREST'?" when a known name is near, else "".
std::string hint(const std::string& name, const std::vector<std::string>& known) {
    // nearestName gives an empty text when no known name is near enough, which leaves the message
    // as it is.
    std::string nearest = nearestName(name, known);
    return nearest.empty() ? "" : "; did you mean '" + shownName(nearest) + "'?";
}

// The libraries in the folder beside the host, for the message of one not
// found: "; did you mean 'b'? (the libraries folder holds a, b, c)".
std::string librariesBesideHost(const std::string& missing) {
    // libraryPath("x") is used only for its folder, the one that plain library names resolve to.
    const fs::path folder = fs::path(libraryPath("x")).parent_path();
    std::vector<std::string> names;
    std::error_code ec;
    // The listing stops quietly on the first filesystem error; only .so files count, by their
    // stem.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".so") names.push_back(it->path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) return "; no shader libraries beside the host (" + shownPath(folder.string()) + ")";
    std::string list;
    // At most kMaxReported names are listed and the rest counted as "and N more".
    for (size_t i = 0; i < names.size() && i < SceneReader::kMaxReported; ++i)
        list += (i ? ", " : "") + shownName(names[i]);
    if (names.size() > SceneReader::kMaxReported)
        list += " and " + std::to_string(names.size() - SceneReader::kMaxReported) + " more";
    // The hint compares stems, so "shade.so" is matched as "shade".
    return hint(fs::path(missing).stem().string(), names) + " (the libraries folder holds " + list + ")";
}

}  // namespace

SceneReader::SceneReader(Host& host, std::string path)
    : host_(host), path_(std::move(path)), shownPath_(shownPath(path_)) {
    // The document must be a JSON object; the folder of its absolute path is what relative names
    // resolve against.
    doc_ = readJsonFile(path_, "scene file");
    if (!doc_.is_object()) throw SceneError(shownPath_ + ": the scene must be a JSON object");
    dir_ = fs::absolute(path_).parent_path().string();
    // The scene file is the first of the inputs recorded for the render.
    inputs_.add(path_, "the scene file '" + shownPath_ + "'");
}

// Refuses non-numbers, infinities, NaN and magnitudes above FLT_MAX, so the narrowing cast stays
// finite: 1e39 is refused, 3.5 gives 3.5f.
bool SceneReader::floatValue(const json& j, float& out) {
    if (!j.is_number()) return false;
    double d = j.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
    out = static_cast<float>(d);
    return true;
}

void SceneReader::require(const json& o, const std::string& at, const char* key, const std::string& what) const {
    // With an empty `at` the field is the bare key, for keys at the top of the file.
    if (!o.contains(key)) throw error(at.empty() ? key : at + "." + key, "missing: give " + what);
}

std::string SceneReader::text(const json& o, const std::string& at, const char* key) const {
    require(o, at, key, "a text");
    if (!o[key].is_string()) throw error(at + "." + key, "expected a text, not " + given(o[key]));
    std::string t = o[key].get<std::string>();
    // A NUL would cut the text short where it is used, so it is refused here.
    if (t.find('\0') != std::string::npos) throw error(at + "." + key, nulText(t));
    return t;
}

// An absent key reads as a shared empty list, so callers loop zero times; the static keeps the
// reference valid.
const json& SceneReader::list(const char* key) const {
    static const json empty = json::array();
    if (!doc_.contains(key)) return empty;
    const json& l = doc_[key];
    if (!l.is_array()) throw error(key, "expected a list");
    return l;
}

miColor SceneReader::colourField(const json& o, const std::string& at, const char* key) const {
    require(o, at, key, "[r, g, b] of finite numbers");
    const json* v = &o[key];
    float c[3] = {0, 0, 0};
    bool ok = v && v->is_array() && v->size() == 3;
    for (size_t k = 0; ok && k < 3; ++k) ok = floatValue((*v)[k], c[k]);
    if (!ok) throw error(at.empty() ? key : at + "." + key, "expected [r, g, b] of finite numbers");
    // Alpha is always 1; a fourth element fails the size check.
    return miColor{c[0], c[1], c[2], 1};
}

miVector SceneReader::vectorField(const json& o, const std::string& at, const char* key) const {
    require(o, at, key, "[x, y, z] of finite numbers");
    const json* v = &o[key];
    float c[3] = {0, 0, 0};
    bool ok = v && v->is_array() && v->size() == 3;
    for (size_t k = 0; ok && k < 3; ++k) ok = floatValue((*v)[k], c[k]);
    if (!ok) throw error(at + "." + key, "expected [x, y, z] of finite numbers");
    // The same check as colourField, giving a vector.
    return miVector{c[0], c[1], c[2]};
}

float SceneReader::positive(const json& o, const std::string& at, const char* key) const {
    require(o, at, key, "a positive number");
    float v = 0;
    // Zero, negatives and every value floatValue refuses get the same message.
    if (!floatValue(o[key], v) || !(v > 0)) throw error(at + "." + key, "expected a positive number");
    return v;
}

std::string SceneReader::name(const json& o, const std::string& at, const char* key) const {
    require(o, at, key, "a name");
    if (!o[key].is_string()) throw error(at + "." + key, "expected a text, not " + given(o[key]));
    std::string n = o[key].get<std::string>();
    // nameProblem gives an empty text for an acceptable name, else the reason that is appended to
    // the message.
    std::string problem = nameProblem(n);
    if (!problem.empty()) throw error(at + "." + key, "the name '" + shownName(n) + "' " + problem);
    return n;
}

// Unknown keys are reported, not thrown, so one pass lists each of them; the known keys are
// fetched only once the object has a key, and SceneKeys::at must give them sorted for the binary
// search.
void SceneReader::checkKeys(const json& o, const std::string& at, std::initializer_list<std::string> places) {
    if (!o.is_object()) return;
    std::vector<std::string> known;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (known.empty()) known = SceneKeys::at(places);
        if (std::binary_search(known.begin(), known.end(), it.key())) continue;
        // unknownKey builds the message from the key and the known keys.
        report(at.empty() ? shownName(it.key()) : at + "." + shownName(it.key()), unknownKey(it.key(), known));
    }
}

// Each message reads "path: field: what", the prefix buildInstances looks for to tell this
// reader's errors from the host's.
SceneError SceneReader::error(const std::string& field, const std::string& what) const {
    return SceneError(shownPath_ + ": " + field + ": " + what);
}

void SceneReader::report(const std::string& field, const std::string& what) {
    report(error(field, what));
}

void SceneReader::report(const SceneError& e) {
    // While shown() holds the message is kept; after that only a count is kept, for the closing
    // "and N more errors".
    if (shown()) reported_.push_back(e.what());
    else ++unshown_;
}

void SceneReader::finish() {
    // Gathered errors stop loading before reachability is checked, so a scene that fails gets no
    // "not used" warnings.
    if (!reported_.empty()) throw GatheredSceneErrors(reportedText(""));
    findUnreached();
    // Warnings beyond kMaxReported were only counted; one line says how many.
    if (warnings_ > kMaxReported)
        host_.log().write(Level::Warning, shownPath_ + ": and " + std::to_string(warnings_ - kMaxReported) + " more warnings");
}

// What the scene's fields name reaches what it connects to and the shader
// instances its tag parameters name. An instance that nothing reaches does
// not change the image: often a connection or a field that names another
// instance than meant, or a set-up shader left out of "geometry".
std::vector<SceneReader::Reach> SceneReader::reaches(const Instance& inst) const {
    std::vector<Reach> out;
    // Each connection, as the field it feeds and the instance it reads.
    for (const auto& c : inst.connections()) out.push_back({inst.fieldAt(c.first), c.second});
    // Then each shader tag that connect recorded for this instance.
    for (auto [t, end] = shaderTags_.equal_range(&inst); t != end; ++t) out.push_back(t->second);
    return out;
}

std::vector<std::string> SceneReader::textureNames(bool named) const {
    std::vector<std::pair<size_t, std::string>> found;
    // `used` is set by setTag, so `named` picks either the textures some parameter names or those
    // none does; `order` sorts them by when they were named.
    for (const auto& t : tags_)
        if (t.second.kind == TagKind::Texture && t.second.used == named) found.emplace_back(t.second.order, t.first);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

std::vector<std::pair<std::string, miTag>> SceneReader::namedTextures() const {
    std::vector<std::pair<std::string, miTag>> textures;
    // Each name from textureNames(true) is a key of tags_, so at() finds it.
    for (std::string& name : textureNames(true)) {
        const miTag tag = tags_.at(name).tag;
        textures.emplace_back(std::move(name), tag);
    }
    return textures;
}

// A texture that no parameter names is never looked up: often a parameter
// that names another texture than meant.
void SceneReader::warnUnnamedTextures() {
    for (const std::string& name : textureNames(false)) {
        const std::string& field = tags_.at(name).field;  // "textures[i].name"
        // Drops ".name" from the field, e.g. "textures[3].name" becomes "textures[3]".
        warn(field.substr(0, field.rfind('.')) + " ('" + shownName(name) + "')",
             "not used: no parameter names it ({\"tag\": \"" + shownName(name) + "\"}), so it is never looked up");
    }
}

void SceneReader::findUnreached() {
    // Depth-first walk from the instances that fields named: connections and shader tags lead on,
    // and an instance enters `next` only on its first insertion into `reached`, so cycles end.
    std::unordered_set<const Instance*> reached(used_.begin(), used_.end());
    std::vector<const Instance*> next(used_.begin(), used_.end());
    while (!next.empty()) {
        const Instance* inst = next.back();
        next.pop_back();
        for (const auto& c : inst->connections())
            if (reached.insert(c.second).second) next.push_back(c.second);
        for (auto [t, end] = shaderTags_.equal_range(inst); t != end; ++t)
            if (reached.insert(t->second.instance).second) next.push_back(t->second.instance);
    }
    warnUnnamedTextures();
    // Made instances in file order; each one the walk missed is recorded for the render mode and
    // warned about.
    for (const auto& m : made_) {
        if (reached.count(m.first)) continue;
        unreached_.push_back(m.first);
        const Type& result = m.first->decl().result;
        // A set-up shader's result is a geometry tag, which gets its own reason.
        warn(m.second, result.kind == Kind::Tag && result.tagKind == TagKind::Geometry
                           ? "not used: a set-up (geometry) shader runs only when listed under \"geometry\", and "
                             "nothing lists this one, so it is neither initialised nor called"
                           : "not used: no connection and no field of the scene reaches it, so it does not change the image");
    }
}

void SceneReader::fail(const SceneError& e) const {
    // Errors already gathered pass through unchanged rather than being wrapped again.
    if (const auto* gathered = dynamic_cast<const GatheredSceneErrors*>(&e)) throw *gathered;
    // Otherwise the stopping error is put after those reported so far.
    throw GatheredSceneErrors(reportedText(e.what()));
}

// One line per error, the first as a single error shows, and `last` after them.
std::string SceneReader::reportedText(const std::string& last) const {
    std::string text;
    for (const std::string& line : reported_) text += (text.empty() ? "" : "\n") + line;
    size_t more = unshown_;
    if (!last.empty()) {
        // `last` is shown only while fewer than kMaxReported lines are kept, else it joins the
        // count: with the list full, 2 unshown and a last error, the text ends "and 3 more
        // errors".
        if (reported_.size() < kMaxReported) text += (text.empty() ? "" : "\n") + last;
        else ++more;
    }
    if (more) text += "\n" + shownPath_ + ": and " + std::to_string(more) + (more == 1 ? " more error" : " more errors");
    return text;
}

void SceneReader::warn(const std::string& field, const std::string& what) {
    // Every warning is counted, but only the first kMaxReported are written; finish reports the
    // rest as a number.
    if (++warnings_ <= kMaxReported) host_.log().write(Level::Warning, shownPath_ + ": " + field + ": " + what);
}

std::string SceneReader::resolve(const std::string& relative) const {
    fs::path p(relative);
    // Relative names join the scene file's folder and are normalised: "../lib/a.so" beside
    // /p/scenes/s.json gives /p/lib/a.so.
    return p.is_absolute() ? p.string() : (fs::path(dir_) / p).lexically_normal().string();
}

// A folder of declarations is read as the host reads it: its .json files.
void SceneReader::addDeclarationInputs(const std::string& fileOrDirectory, const std::string& field) {
    // The field goes in parentheses after each input's description, or nothing when it is empty.
    const std::string at = field.empty() ? "" : " (" + field + ")";
    std::error_code ec;
    // Anything that is not a folder, including a path that does not exist, is recorded as one
    // file.
    if (!fs::is_directory(fileOrDirectory, ec)) {
        inputs_.add(fileOrDirectory, "the declarations file '" + shownPath(fileOrDirectory) + "'" + at);
        return;
    }
    // A folder records each .json file directly inside it; a listing error ends the loop.
    for (fs::directory_iterator it(fileOrDirectory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            inputs_.add(it->path().string(), "the declarations file '" + shownPath(it->path().string()) + "'" + at);
}

void SceneReader::loadLibraries() {
    // The host's own declarations come first, then those the file lists, all before any library
    // loads.
    host_.loadDeclarations(declarationsPath());
    addDeclarationInputs(declarationsPath(), "");
    if (doc_.contains("declarations")) {
        const json& d = doc_["declarations"];
        if (!d.is_array()) throw error("declarations", "expected a list of files");
        for (size_t i = 0; i < d.size(); ++i) {
            const std::string field = "declarations[" + std::to_string(i) + "]";
            if (!d[i].is_string()) throw error(field, "expected a file name");
            const std::string file = d[i].get<std::string>();
            if (file.find('\0') != std::string::npos) throw error(field, nulText(file));
            try {
                host_.loadDeclarations(resolve(file));
            } catch (const SceneError& e) {
                // Errors of the host are given the field of the file that caused them.
                throw error(field, e.what());
            }
            addDeclarationInputs(resolve(file), field);
        }
    }
    // "libraries" is required; an empty list passes.
    if (!doc_.contains("libraries")) throw error("libraries", "missing: name the shader libraries to load");
    const json& libs = doc_["libraries"];
    if (!libs.is_array()) throw error("libraries", "expected a list of library names");
    for (size_t i = 0; i < libs.size(); ++i) {
        std::string field = "libraries[" + std::to_string(i) + "]";
        if (!libs[i].is_string()) throw error(field, "expected a library name");
        std::string name = libs[i].get<std::string>();
        std::string problem = nameProblem(name);
        if (!problem.empty()) throw error(field, "the library name '" + shownName(name) + "' " + problem);
        // A name with a slash or a .so extension is a path relative to the scene file; any other
        // is looked up beside the host, e.g. "lib/shade.so" through resolve and "shade" through
        // libraryPath.
        std::string path = (name.find('/') != std::string::npos || fs::path(name).extension() == ".so")
                               ? resolve(name)
                               : libraryPath(name);
        std::error_code ec;
        // The existence check comes before loading so that the message can list the libraries
        // beside the host.
        if (!fs::is_regular_file(path, ec))
            throw error(field, "shader library '" + shownName(name) + "' not found (" + shownName(path) + ")" +
                                   librariesBesideHost(name));
        try {
            host_.loadLibrary(path);
        } catch (const SceneError& e) {
            throw error(field, e.what());
        }
        inputs_.add(path, "the shader library '" + shownPath(path) + "' (" + field + ")");
    }
    // Host shaders are added after the listed libraries.
    addHostShaders(host_);
}

void SceneReader::nameTag(const std::string& name, miTag tag, TagKind kind, const std::string& field) {
    // `order` is the number of names before this one, which textureNames sorts by; a repeated name
    // keeps its first entry and is refused with that entry's field.
    auto done = tags_.emplace(name, Named{tag, kind, field, tags_.size()});
    if (!done.second)
        throw error(field, "the name '" + shownName(name) + "' is already given at " + done.first->second.field);
}

miTag SceneReader::stringTag(const std::string& text) {
    // Each distinct text is added to the database once; later uses get the same tag.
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
// Only non-negative integers up to UINT32_MAX pass; -1 and 2.5 are refused.
bool isTagNumber(const json& j) { return j.is_number_unsigned() && integerIn(j, 0, UINT32_MAX); }

bool numbers(const json& j, size_t n) {
    // True only for a list of exactly n numbers within float range.
    if (!j.is_array() || j.size() != n) return false;
    for (const auto& e : j)
        if (!isFloat(e)) return false;
    return true;
}
// The codes of a parameter as messages show them: each with the start of its
// meaning when there are few, number ranges when there are many.
std::string codesText(const std::vector<std::pair<int, std::string>>& codes) {
    // Up to kFew codes are listed with their meanings; more are shown as runs of consecutive
    // numbers, at most kFew runs: codes 0 to 9 and 20 read "0 to 9, 20".
    constexpr size_t kFew = 8, kMeaning = 32;
    std::string out;
    if (codes.size() <= kFew) {
        for (const auto& c : codes) {
            // The meaning's first words: "+rgba: RGBA, 8 bits ..." shows as "+rgba".
            std::string meaning = c.second.substr(0, c.second.find_first_of(":(;,"));
            while (!meaning.empty() && meaning.back() == ' ') meaning.pop_back();
            // Longer starts are cut to kMeaning characters with "..." added.
            if (meaning.size() > kMeaning) meaning = meaning.substr(0, kMeaning) + "...";
            out += (out.empty() ? "" : ", ") + std::to_string(c.first) + " (" + shownName(meaning) + ")";
        }
        return out;
    }
    size_t ranges = 0;
    for (size_t i = 0; i < codes.size();) {
        size_t j = i;
        while (j + 1 < codes.size() && static_cast<long long>(codes[j + 1].first) == codes[j].first + 1LL) ++j;
        // A run past the kFew-th ends the text with ", ...".
        if (++ranges > kFew) return out + ", ...";
        out += (out.empty() ? "" : ", ") + std::to_string(codes[i].first) +
               (i == j ? "" : " to " + std::to_string(codes[j].first));
        i = j + 1;
    }
    return out;
}

bool isCode(const std::vector<std::pair<int, std::string>>& codes, int v) {
    // Compares only the numbers; `codes` must be sorted by number for the binary search.
    return std::binary_search(codes.begin(), codes.end(), std::pair<int, std::string>{v, ""},
                              [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

void SceneReader::setValue(Instance& inst, const std::string& path, const Type& type, const json& value,
                           const std::string& field, std::vector<Pending>& pending, const Codes* codes) {
    // A connection is only recorded here and made once every instance exists, so an instance can
    // connect to one listed later.
    if (value.is_object() && value.contains("connect")) {
        checkKeys(value, field, {"connect"});
        if (!value["connect"].is_string()) throw error(field + ".connect", "expected the name of a shader instance");
        pending.push_back({&inst, path, value["connect"].get<std::string>(), field});
        return;
    }
    // {"conect": ...} for a value: the misspelt key, not the value's form.
    if (value.is_object() && type.kind != Kind::Struct && !(type.kind == Kind::Tag && value.contains("tag"))) {
        std::vector<std::string> known = SceneKeys::at({"connect"});
        if (type.kind == Kind::Tag) known = SceneKeys::at({"connect", "tag"});
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!nearestName(it.key(), known).empty()) throw error(field + "." + shownName(it.key()), unknownKey(it.key(), known));
    }
    switch (type.kind) {
    case Kind::Scalar:
        // Numbers beyond float range are refused before get<float> narrows them.
        if (!isFloat(value)) throw error(field, "expected a number within the range of a 32-bit float");
        inst.setScalar(path, value.get<float>());
        return;
    case Kind::Integer: {
        const bool coded = codes && !codes->empty();
        // For coded integers the message lists the codes and what was given.
        if (!isInt(value))
            throw error(field, coded ? "expected one of the codes " + codesText(*codes) + ", not " + given(value)
                                     : "expected a 32-bit integer");
        const int v = value.get<int>();
        inst.setInteger(path, v);
        // The shader has its own answer to a value outside its codes.
        if (coded && !isCode(*codes, v))
            warn(field, std::to_string(v) + " is not one of the codes of " + inst.decl().name + "'s '" +
                            path.substr(0, path.find_first_of("[.")) + "': " + codesText(*codes) +
                            "; the shader is given it as it is");
        return;
    }
    case Kind::Boolean:
        // Integers are passed to setBoolean as they are, not reduced to 0 or 1.
        if (value.is_boolean()) inst.setBoolean(path, value.get<bool>() ? 1 : 0);
        else if (isInt(value)) inst.setBoolean(path, value.get<int>());
        else throw error(field, "expected true, false or an integer");
        return;
    case Kind::Vector:
        if (!numbers(value, 3)) throw error(field, "expected a vector of 3 numbers");
        inst.setVector(path, miVector{value[0].get<float>(), value[1].get<float>(), value[2].get<float>()});
        return;
    case Kind::Color:
        // Three numbers give alpha 1; four set alpha too.
        if (numbers(value, 3))
            inst.setColor(path, miColor{value[0].get<float>(), value[1].get<float>(), value[2].get<float>(), 1.0f});
        else if (numbers(value, 4))
            inst.setColor(path, miColor{value[0].get<float>(), value[1].get<float>(), value[2].get<float>(),
                                        value[3].get<float>()});
        else throw error(field, "expected a colour of 3 or 4 numbers");
        return;
    case Kind::Tag: setTag(inst, path, type.tagKind, value, field, pending); return;
    case Kind::Array: {
        if (!value.is_array()) throw error(field, "expected a list");
        // The array's size is set before its elements, so each path "name[k]" exists when it is
        // set; the elements share the parameter's codes.
        inst.setArray(path, static_cast<int>(value.size()));
        for (size_t k = 0; k < value.size(); ++k)
            setValue(inst, path + "[" + std::to_string(k) + "]", *type.element, value[k],
                     field + "[" + std::to_string(k) + "]", pending, codes);
        return;
    }
    case Kind::Struct: {
        if (!value.is_object()) throw error(field, "expected an object");
        // Only the given members are set; each must name a field of the struct, and that field's
        // own codes go with it.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Field* f = nullptr;
            std::vector<std::string> names;
            for (const Field& g : *type.fields) {
                if (g.name == it.key()) f = &g;
                names.push_back(g.name);
            }
            if (!f) throw error(field + "." + shownName(it.key()), "no such field" + hint(it.key(), names));
            setValue(inst, path + "." + it.key(), f->type, it.value(), field + "." + shownName(it.key()), pending, &f->codes);
        }
        return;
    }
    }
}

// A tag parameter by what its declaration says it names: any tag takes a
// text (a string), a tag number or {"tag": name} of any element; a string
// only a text; a texture, light, object or shader only {"tag": name} of one.
void SceneReader::setTag(Instance& inst, const std::string& path, TagKind kind, const json& value,
                         const std::string& field, std::vector<Pending>& pending) {
    // `named` means the {"tag": name} form.
    const bool named = value.is_object() && value.contains("tag");
    if (kind == TagKind::String && !value.is_string())
        throw error(field, "expected a text, not " + (named ? "{\"tag\": name}" : given(value)));
    // Texts become database strings through stringTag, so equal texts share one tag.
    if ((kind == TagKind::String || kind == TagKind::Any) && value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) throw error(field, nulText(text));
        inst.setTag(path, stringTag(text));
        return;
    }
    // A bare number is accepted only for Any tags and set as given.
    if (kind == TagKind::Any && isTagNumber(value)) {
        inst.setTag(path, value.get<miTag>());
        return;
    }
    const std::string wanted = "{\"tag\": name} of " + element(kind);
    if (!named) {
        std::string what = kind == TagKind::Any ? "expected a text, a tag number or {\"tag\": name}"
                                                : "expected " + wanted + ", not " + given(value);
        // A text that is the name of an element of the wanted kind gets a hint to wrap it in
        // {"tag": ...}.
        if (value.is_string()) {
            auto it = tags_.find(value.get<std::string>());
            if (it != tags_.end() && it->second.kind == kind)
                what += "; write {\"tag\": \"" + shownName(value.get<std::string>()) + "\"}";
        }
        throw error(field, what);
    }
    checkKeys(value, field, {"tag"});
    if (!value["tag"].is_string()) throw error(field + ".tag", "expected the name of " + element(kind));
    const std::string name = value["tag"].get<std::string>();
    // Shader tags are recorded like connections, to be resolved once all instances exist.
    if (kind == TagKind::Shader) {
        pending.push_back({&inst, path, name, field, true});
        return;
    }
    auto it = tags_.find(name);
    if (it == tags_.end()) {
        // element(kind) without its article: "a light" becomes "light".
        std::string what = kind == TagKind::Any ? "no scene element named '" + shownName(name) + "'"
                                                : "no " + element(kind).substr(element(kind).find(' ') + 1) +
                                                      " named '" + shownName(name) + "'";
        // Near names are searched only while errors are still shown.
        if (shown()) {
            std::vector<std::string> known;
            for (const auto& t : tags_)
                if (kind == TagKind::Any || t.second.kind == kind) known.push_back(t.first);
            what += hint(name, known);
            if (host_.find(name)) what += " ('" + shownName(name) + "' is a shader instance)";
        }
        throw error(field, what);
    }
    // The element exists but is of another kind; the message says where it was given.
    if (kind != TagKind::Any && it->second.kind != kind)
        throw error(field, "'" + shownName(name) + "' is " + element(it->second.kind) + " (" + it->second.field +
                               "), not " + element(kind));
    inst.setTag(path, it->second.tag);
    // Marks the element as named, which warnUnnamedTextures reads.
    it->second.used = true;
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
    std::map<std::string, std::string> made;  // instance name: its field
    for (size_t i = 0; i < list.size(); ++i) {
        // The first half of the progress counts instances built.
        done.store(static_cast<int>(std::min<long>(static_cast<long>(i), n)), std::memory_order_relaxed);
        const json& item = list[i];
        std::string at = "instances[" + std::to_string(i) + "]";
        if (!item.is_object()) {
            // Bad entries are reported and skipped, so one pass gathers the errors of every entry.
            report(at, "expected an object");
            continue;
        }
        // Fields of an instance carry its name once it has a good one.
        const json* nameValue = item.contains("name") ? &item["name"] : nullptr;
        // A name counts as good only if it is a text that nameProblem accepts; only then does it
        // appear in field labels.
        const bool goodName = nameValue && nameValue->is_string() && nameProblem(nameValue->get<std::string>()).empty();
        const std::string name = goodName ? nameValue->get<std::string>() : std::string();
        const std::string named = goodName ? at + " ('" + shownName(name) + "')" : at;
        checkKeys(item, named, {"instances[]"});
        Instance* inst = nullptr;
        try {
            if (!nameValue) throw error(at + ".name", "missing instance name");
            if (!nameValue->is_string()) throw error(at + ".name", "expected the instance's name, not " + given(*nameValue));
            // Repeats the checks so that nameProblem's message is thrown at the name field.
            this->name(item, at, "name");
            auto twice = made.find(name);
            if (twice != made.end())
                throw error(named + ".name", "the name '" + shownName(name) + "' is already given at " + twice->second);
            if (!item.contains("shader")) throw error(named + ".shader", "missing shader name");
            if (!item["shader"].is_string())
                throw error(named + ".shader", "expected a shader name, not " + given(item["shader"]));
            try {
                inst = &host_.create(item["shader"].get<std::string>(), name);
            } catch (const SceneError& e) {
                throw error(named + ".shader", e.what());
            }
            made.emplace(name, at + ".name");
            // made_ keeps file order for findUnreached; `made` maps names to their field for the
            // duplicate message.
            made_.emplace_back(inst, named);
        } catch (const SceneError& e) {
            report(e);
            // Names of instances that failed are kept so that later references to them are skipped
            // instead of reported again.
            if (goodName && !made.count(name)) unmade_.insert(name);
            continue;
        }
        if (!item.contains("params")) continue;
        const json& params = item["params"];
        if (!params.is_object()) {
            report(named + ".params", "expected an object of parameter values");
            continue;
        }
        // Arrays first, so that element paths exist when they are set.
        for (auto it = params.begin(); it != params.end(); ++it) {
            std::string field = named + ".params." + shownName(it.key());
            const Field* f = inst->decl().param(it.key());
            try {
                if (!f) {
                    std::vector<std::string> names;
                    for (const Field& g : inst->decl().params) names.push_back(g.name);
                    throw error(field, "shader '" + shownName(inst->decl().name) + "' has no parameter '" +
                                           shownName(it.key()) + "'" + hint(it.key(), names));
                }
                setValue(*inst, it.key(), f->type, it.value(), field, pending, &f->codes);
            } catch (const SceneError& e) {
                std::string what = e.what();
                // Errors of this reader already begin with the file path and are reported as they
                // are; others, from the host, are given this parameter's field.
                if (what.rfind(shownPath_ + ": ", 0) == 0) report(e);
                else report(field, what);
            }
        }
        // Checked once per instance, after all its parameters are set.
        warnAlphaLeftOut(*this, *inst, params, named);
    }
    for (size_t k = 0; k < pending.size(); ++k) {
        // The second half of the progress: with n = 10 and 4 pending, k = 2 shows 15 of 20.
        done.store(static_cast<int>(n + static_cast<long>(k) * n / static_cast<long>(pending.size())),
                   std::memory_order_relaxed);
        try {
            // A failed connection is reported and the rest are still tried.
            connect(pending[k]);
        } catch (const SceneError& e) {
            report(e);
        }
    }
    // Cycles and chain depth in one pass over the graph, not one per connection.
    try {
        host_.checkConnections();
    } catch (const ConnectionError& e) {
        // The error is pinned to the plain connection at the same instance and offset; shader tags
        // are not matched, and with no match the error goes to "instances".
        for (const Pending& p : pending)
            if (!p.shaderTag && p.instance == e.instance && p.instance->offsetOf(p.path) == e.offset)
                throw error(p.field, e.what());
        throw error("instances", e.what());
    }
}


// A connection, or the tag of a shader instance's call.
void SceneReader::connect(const Pending& p) {
    // "name.member" reads a member of a struct result, unless an instance
    // has the whole name.
    Instance* upstream = host_.find(p.upstream);
    // member stays empty unless the name is split below.
    std::string member;
    size_t dot = p.upstream.find('.');
    // Split at the first dot only when no instance has the whole name and this is not a shader
    // tag: "noise.out" reads member "out" of "noise".
    if (!upstream && !p.shaderTag && dot != std::string::npos && (upstream = host_.find(p.upstream.substr(0, dot))))
        member = p.upstream.substr(dot + 1);
    if (!upstream) {
        // A reference to an instance that failed to build is dropped quietly, its own error being
        // already reported.
        if (unmade_.count(p.upstream) || (dot != std::string::npos && unmade_.count(p.upstream.substr(0, dot)))) return;
        throw error(p.field, noInstance(p.upstream));
    }
    try {
        // A set-up shader named here would be initialised as what it names
        // is, and run as no listed one does.
        if (std::string mistake = roleMistake(*upstream, p.shaderTag ? Role::ShaderTag : Role::Upstream);
            !mistake.empty())
            throw SceneError(mistake);
        if (p.shaderTag) {
            // The tag is the upstream instance's function tag; shaderTags_ records the link for
            // reaches and findUnreached.
            p.instance->setTag(p.path, host_.world().construction.functionTag(*upstream));
            shaderTags_.emplace(p.instance, Reach{p.path, upstream});
        } else p.instance->linkMember(p.path, *upstream, member);
    } catch (const SceneError& e) {
        // Errors of the host get the field of the connection.
        throw error(p.field, e.what());
    }
}

std::string SceneReader::noInstance(const std::string& name) const {
    std::string what = "no instance named '" + shownName(name) + "'";
    auto found = tags_.find(name);
    // A name of a texture, light or object gets its kind and where it was given, before any
    // near-name search.
    if (found != tags_.end())
        return what + " ('" + shownName(name) + "' is " + element(found->second.kind) + ", " + found->second.field + ")";
    // Near names are searched only while errors are shown.
    if (!shown()) return what;
    std::vector<std::string> known;
    known.reserve(host_.instances().size());
    for (const auto& inst : host_.instances()) known.push_back(inst->name());
    return what + hint(name, known);
}


// Reports rather than throws and returns null, so the caller goes on gathering errors; a returned
// instance joins used_, the roots of the reachability walk.
Instance* SceneReader::instanceNamed(const json& name, const std::string& field, Role role) {
    if (!name.is_string()) {
        report(field, "expected the name of a shader instance, not " + given(name));
        return nullptr;
    }
    Instance* inst = host_.find(name.get<std::string>());
    if (!inst) {
        // Names of instances that failed to build are not reported twice.
        if (!unmade_.count(name.get<std::string>())) report(field, noInstance(name.get<std::string>()));
        return nullptr;
    }
    const std::string mistake = roleMistake(*inst, role);
    if (!mistake.empty()) {
        report(field, mistake);
        return nullptr;
    }
    used_.push_back(inst);
    return inst;
}

void SceneReader::resolution(const json* r, const std::string& field, int& width, int& height) const {
    if (!r) throw error(field, "missing: give [width, height] in whole pixels");
    if (!r->is_array() || r->size() != 2 || !isInt((*r)[0]) || !isInt((*r)[1]))
        throw error(field, "expected [width, height] in whole pixels");
    width = (*r)[0].get<int>();
    height = (*r)[1].get<int>();
    // Both sides from 1 to 16384 pixels; integers beyond int range were already refused by isInt.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        throw error(field, "width and height must be from 1 to 16384");
}

std::vector<Instance*> SceneReader::setUps(const char* required) {
    // With `required` given, "geometry" must be a non-empty list; without it, the key may be
    // absent and reads as empty.
    if (required) {
        require(doc_, "", "geometry", required);
        if (!doc_["geometry"].is_array() || doc_["geometry"].empty())
            throw error("geometry", std::string("expected ") + required);
    }
    const json& names = list("geometry");
    std::vector<Instance*> out;
    for (size_t i = 0; i < names.size(); ++i)
        if (Instance* g = instanceNamed(names[i], "geometry[" + std::to_string(i) + "]", Role::SetUp)) out.push_back(g);
    return out;
}

ImageFile SceneReader::imageFile(const json& entry, const std::string& field) {
    ImageFile image;
    image.field = field;
    // `at` follows where the name came from, so in the object form a bad name is blamed on
    // ".file".
    std::string at = field;  // of the file's name
    if (entry.is_string()) image.name = entry.get<std::string>();
    else if (entry.is_object()) {
        checkKeys(entry, field, {"output"});
        at = field + ".file";
        require(entry, field, "file", "a file name");
        if (!entry["file"].is_string()) throw error(at, "expected a file name");
        image.name = entry["file"].get<std::string>();
    } else throw error(field, "expected a file name, or {\"file\": name, \"precision\": \"half\" or \"float\"}");
    std::string problem = outputNameProblem(image.name);
    if (!problem.empty()) throw error(at, "the file '" + shownName(image.name) + "' " + problem);
    if (!isImageFileName(image.name))
        throw error(at, "'" + shownName(image.name) + "' is not a .png, .exr, .tif or .tiff file");
    // Without "precision" the ImageFile keeps its defaults.
    if (!entry.is_object() || !entry.contains("precision")) return image;
    const json& p = entry["precision"];
    const std::string given = p.is_string() ? p.get<std::string>() : "", precisionAt = field + ".precision";
    // Files other than .exr accept only "8bit".
    if (lowerExtension(image.name) != ".exr") {
        if (given != "8bit")
            throw error(precisionAt, "'" + shownName(image.name) +
                                 "' holds 8 bits (\"8bit\"); \"half\" and \"float\" are precisions of .exr files");
        return image;
    }
    // "float" sets the precision and "half" leaves image.exr as it was; anything else, or a
    // non-text, is refused.
    if (given == "float") image.exr = Precision::Float;
    else if (given != "half")
        throw error(precisionAt, (p.is_string() ? "unknown precision '" + shownName(given) + "'" + hint(given, {"half", "float"})
                                        : "expected a text") +
                             " (an .exr file holds \"half\" or \"float\")");
    return image;
}

std::vector<ImageFile> SceneReader::outputs() {
    if (!doc_.contains("output")) throw error("output", "missing: name the image file to write");
    const json& o = doc_["output"];
    std::vector<ImageFile> out;
    if (o.is_array()) {
        for (size_t i = 0; i < o.size(); ++i) out.push_back(imageFile(o[i], "output[" + std::to_string(i) + "]"));
        // An empty list is refused.
        if (out.empty()) throw error("output", "the list is empty: name at least one image file to write");
    } else out.push_back(imageFile(o, "output"));
    std::set<std::string> seen;
    OutputNames names;  // a file that is the folder of another ("a.png", "a.png/b.png")
    for (size_t i = 0; i < out.size(); ++i) {
        // Names are compared after lexical normalisation, so "out/./a.png" and "out/a.png" count
        // as the same file.
        if (!seen.insert(fs::path(out[i].name).lexically_normal().string()).second)
            throw error(out[i].field, "'" + shownName(out[i].name) + "' is named twice");
        try {
            // Errors that OutputNames throws get the scene path prefix here.
            names.add(out[i].name, out[i].field);
        } catch (const SceneError& e) {
            throw SceneError(shownPath_ + ": " + e.what());
        }
    }
    return out;
}

}  // namespace tqhost
