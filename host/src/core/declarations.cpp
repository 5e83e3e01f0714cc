// Shader declarations: their files, and the types and parameters they give.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/declarations.h"
#include "core/host.h"
#include "core/jsonfile.h"
#include "core/names.h"

namespace tqhost {

namespace {

// Declarations nest structures and arrays no deeper than this.
constexpr int kMaxTypeNesting = 16;

// Turns a declared type into a Type. A name becomes the kind kindFromName gives; vector, color and
// tag go through their own constructors, so a tag keeps its tag kind. {"array": t} becomes an
// array of t, and {"struct": [[name, type], ...]} becomes a structure whose field types are parsed
// in turn. Each array or struct level adds one to nesting: {"array": {"array": "integer"}} parses
// "integer" at nesting 2. Past 16 levels it throws, which bounds the recursion whatever the file
// holds.
Type parseType(const nlohmann::json& j, const std::string& where, int nesting = 0) {
    if (nesting > kMaxTypeNesting)
        throw SceneError(where + ": types nested more than " + std::to_string(kMaxTypeNesting) + " deep");
    if (j.is_string()) {
        Kind kind;
        TagKind tagKind;
        if (!kindFromName(j.get<std::string>(), kind, tagKind))
            throw SceneError(where + ": unknown type '" + shownName(j.get<std::string>()) + "'");
        switch (kind) {
        case Kind::Vector: return Type::vector();
        case Kind::Color: return Type::color();
        case Kind::Tag: return Type::tag(tagKind);
        default: return Type{kind};
        }
    }
    // An object with both "array" and "struct" is read as an array, because "array" is checked
    // first.
    if (j.is_object() && j.contains("array")) return Type::arrayOf(parseType(j["array"], where, nesting + 1));
    if (j.is_object() && j.contains("struct")) {
        if (!j["struct"].is_array()) throw SceneError(where + ": \"struct\" takes a list of [name, type] fields");
        std::vector<Field> fields;
        for (const auto& f : j["struct"]) {
            if (!f.is_array() || f.size() != 2 || !f[0].is_string()) throw SceneError(where + ": bad structure field");
            fields.push_back(Field{f[0].get<std::string>(), parseType(f[1], where, nesting + 1), 0});
        }
        return Type::structOf(std::move(fields));
    }
    // The value itself is not shown: it may be huge.
    throw SceneError(where + ": bad type: expected a type name, {\"array\": type} or {\"struct\": [...]}, not " +
                     std::string(j.type_name()));
}

// A type as the declaration spells it ("string", "array of texture"): the
// kinds alone would show every tag type as "tag".
std::string typeName(const nlohmann::json& j) {
    // Called only after parseType has accepted the same value, so the fallback to the JSON text
    // below is not reached from this file. For example, {"array": {"array": "texture"}} gives
    // "array of array of texture".
    if (j.is_string()) return j.get<std::string>();
    if (j.is_object() && j.contains("array")) return "array of " + typeName(j["array"]);
    if (j.is_object() && j.contains("struct") && j["struct"].is_array()) {
        std::string text = "struct {";
        for (const auto& f : j["struct"])
            if (f.is_array() && f.size() == 2 && f[0].is_string())
                text += (text.back() == '{' ? "" : ", ") + f[0].get<std::string>() + ": " + typeName(f[1]);
        return text + "}";
    }
    return j.dump();
}

// The keys of a declaration, of a parameter object and of a file, sorted.
const std::vector<std::string> kDeclarationKeys = {"description", "name", "params", "result", "version"};
const std::vector<std::string> kParameterKeys = {"codes", "description", "name", "type"};
const std::vector<std::string> kFileKeys = {"library", "shaders", "title"};

// Refuses a key that is not known: a misspelt key would be silently dropped.
void checkKeys(const nlohmann::json& j, const std::string& at, const std::vector<std::string>& known) {
    // The first key of the object missing from the list throws, with unknownKey building the
    // message.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!std::binary_search(known.begin(), known.end(), it.key()))
            throw SceneError(at + ": " + unknownKey(it.key(), known));
}

std::string describedText(const nlohmann::json& j, const std::string& at) {
    if (!j.is_string()) throw SceneError(at + ": a description is a text");
    return j.get<std::string>();
}

// The codes of an integer parameter: {"0": "meaning", "1": ...}.
std::vector<std::pair<int, std::string>> parseCodes(const nlohmann::json& j, const std::string& at) {
    // Each key must parse entirely as a decimal number within int range. For example, "12" gives
    // 12; "12a" leaves end at 'a' and is refused; "" is refused; a number beyond long's range sets
    // errno. The pairs are sorted, so {"10": ..., "2": ...} comes out as 2 and then 10.
    if (!j.is_object() || j.empty()) throw SceneError(at + ": \"codes\" maps code numbers to their meanings");
    std::vector<std::pair<int, std::string>> codes;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        char* end = nullptr;
        errno = 0;
        long code = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || *end || errno || code < INT_MIN || code > INT_MAX)
            throw SceneError(at + ": code '" + shownName(key) + "' is not a whole number");
        codes.emplace_back(static_cast<int>(code), describedText(it.value(), at + ": code " + shownName(key)));
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

// A parameter: [name, type], [name, type, description] or
// {"name", "type", "description", "codes"}.
Field parseParameter(const nlohmann::json& p, const std::string& at) {
    // The list form takes no codes and has no keys to check. The object form checks its keys, and
    // error messages carry the parameter's name once it is known.
    Field f;
    if (p.is_array() && (p.size() == 2 || p.size() == 3) && p[0].is_string()) {
        f.name = p[0].get<std::string>();
        f.type = parseType(p[1], at);
        f.typeName = typeName(p[1]);
        if (p.size() == 3) f.description = describedText(p[2], at + ": " + shownName(f.name));
    } else if (p.is_object() && p.contains("name") && p["name"].is_string() && p.contains("type")) {
        f.name = p["name"].get<std::string>();
        std::string here = at + ": " + shownName(f.name);
        checkKeys(p, here, kParameterKeys);
        f.type = parseType(p["type"], here);
        f.typeName = typeName(p["type"]);
        if (p.contains("description")) f.description = describedText(p["description"], here);
        if (p.contains("codes")) {
            // For an array the element type decides, so an array of integers can carry codes just
            // as a single integer can.
            const Type& coded = f.type.kind == Kind::Array ? *f.type.element : f.type;
            if (coded.kind != Kind::Integer)
                throw SceneError(here + ": only an integer parameter, or an array of them, has codes");
            f.codes = parseCodes(p["codes"], here);
        }
    } else {
        // A list of the wrong length, or one whose first item is not a string, is reported as
        // "this list" rather than by its JSON type name.
        throw SceneError(at + ": bad parameter: expected [name, type], [name, type, description] or "
                              "{\"name\", \"type\", ...}, not " + std::string(p.is_array() ? "this list" : p.type_name()));
    }
    return f;
}

// The name is read first so that every later message can name the declaration. After that come the
// key check, the required version and result, then the optional description and parameters.
// fixedSize is what layoutFields returns for the parameters in their declared order.
Declaration parseDeclarationJson(const nlohmann::json& j, const std::string& where) {
    Declaration d;
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
        throw SceneError(where + ": a declaration needs a \"name\"");
    d.name = j["name"].get<std::string>();
    std::string at = where + ": " + shownName(d.name);
    // A misspelt "params" would declare a shader without parameters.
    checkKeys(j, at, kDeclarationKeys);
    // The range test comes before get<int>, so a version outside 32 bits is refused rather than
    // narrowed.
    if (!j.contains("version") || !integerIn(j["version"], INT_MIN, INT_MAX))
        throw SceneError(at + ": needs an integer \"version\" (a 32-bit integer)");
    d.version = j["version"].get<int>();
    if (j.contains("description")) d.description = describedText(j["description"], at);
    if (!j.contains("result")) throw SceneError(at + ": needs a \"result\"");
    d.result = parseType(j["result"], at);
    d.resultName = typeName(j["result"]);
    if (j.contains("params")) {
        if (!j["params"].is_array()) throw SceneError(at + ": \"params\" takes a list of parameters");
        for (const auto& p : j["params"]) d.params.push_back(parseParameter(p, at));
    }
    d.fixedSize = layoutFields(d.params);
    return d;
}

}  // namespace

// Only parses: the declaration is not added to the host's declarations.
Declaration Host::parseDeclaration(const std::string& jsonText) {
    return parseDeclarationJson(parseJson(jsonText, "declaration"), "declaration");
}

// A directory gives its own .json files, without descending, sorted by path so the order is the
// same on every run. Any other path, including one that does not exist, is read as a single file,
// and readJsonFile reports its errors.
std::vector<DeclarationFile> readDeclarationFiles(const std::string& fileOrDirectory) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    std::error_code ec;
    if (fs::is_directory(fileOrDirectory, ec)) {
        for (const auto& e : fs::directory_iterator(fileOrDirectory, ec))
            if (e.path().extension() == ".json") paths.push_back(e.path());
        // Checked after the loop, because with an error code the iterator stops early instead of
        // throwing.
        if (ec) throw SceneError(shownPath(fileOrDirectory) + ": cannot list the declarations: " + ec.message());
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(fileOrDirectory);
    }
    std::vector<DeclarationFile> files;
    for (const fs::path& path : paths) {
        const nlohmann::json j = readJsonFile(path.string(), "declaration file");
        DeclarationFile file;
        file.path = path.string();
        const std::string shown = shownPath(file.path);
        // Only the object form carries a title and a library. A bare list has neither, and an
        // object without "shaders" fails the list check below.
        if (j.is_object() && j.contains("shaders")) {
            checkKeys(j, shown, kFileKeys);
            if (j.contains("title")) file.title = describedText(j["title"], shown + ": title");
            if (j.contains("library")) file.library = describedText(j["library"], shown + ": library");
        }
        const nlohmann::json& list = j.is_object() && j.contains("shaders") ? j["shaders"] : j;
        if (!list.is_array()) throw SceneError(shown + ": expected a list of shader declarations");
        for (const auto& d : list) file.shaders.push_back(parseDeclarationJson(d, shown));
        files.push_back(std::move(file));
    }
    return files;
}

void Host::loadDeclarations(const std::string& fileOrDirectory) {
    // Every file is read and parsed before anything is added, so a parse error adds nothing. A
    // conflicting repeat throws midway, though, keeping the declarations added before it.
    for (DeclarationFile& file : readDeclarationFiles(fileOrDirectory)) {
        for (Declaration& decl : file.shaders) {
            // Records are laid out from the declaration: a second one that
            // differs would let a shader read past its record.
            auto known = declarations_.find(decl.name);
            // A repeat that difference finds identical is skipped, so the first file stays
            // recorded as the place of declaration. A name without a declaredIn_ entry is reported
            // as declared by the host.
            if (known != declarations_.end()) {
                std::string differs = decl.difference(known->second);
                if (!differs.empty()) {
                    auto in = declaredIn_.find(decl.name);
                    throw SceneError(shownPath(file.path) + ": shader '" + shownName(decl.name) + "' is already declared " +
                                     (in == declaredIn_.end() ? "by the host" : "in " + shownPath(in->second)) +
                                     ", differently: " + differs);
                }
                continue;
            }
            declaredIn_[decl.name] = file.path;
            declarations_[decl.name] = std::move(decl);
        }
    }
}

const Declaration* Host::declaration(const std::string& name) const {
    auto it = declarations_.find(name);
    return it == declarations_.end() ? nullptr : &it->second;
}

}  // namespace tqhost
