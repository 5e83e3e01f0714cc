// The shader listing, description pages and Markdown reference.
#include "reference.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/host.h"
#include "core/names.h"
#include "render/hostshaders.h"

namespace tqrender {

using tqhost::Declaration;
using tqhost::DeclarationFile;
using tqhost::Field;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string typeOf(const Field& f) { return f.typeName.empty() ? f.type.describe() : f.typeName; }
std::string resultOf(const Declaration& d) { return d.resultName.empty() ? d.result.describe() : d.resultName; }

// Where a file's shaders are declared, as the reference shows it.
std::string sourceOf(const DeclarationFile& file) {
    return "`host/declarations/" + std::filesystem::path(file.path).filename().string() + "`";
}

std::string titleOf(const DeclarationFile& file) {
    return file.title.empty() ? std::filesystem::path(file.path).stem().string() : file.title;
}

// Words wrapped to `width` columns, each line after `indent`.
std::string wrapped(const std::string& text, size_t indent, size_t width = 78) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// Text in Markdown: no table cell ends early and no emphasis starts.
std::string markdown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|' || c == '*' || c == '\\' || c == '_' || c == '`') out += '\\';
        if (c == '<') {
            out += "&lt;";
            continue;
        }
        out += c;
    }
    return out;
}

// The anchor a Markdown viewer gives a heading.
std::string anchor(const std::string& heading) {
    std::string out;
    for (char c : lower(heading)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
        else if (c == ' ') out += '-';
    }
    return out;
}

// The codes of a parameter in a table cell, one a line.
std::string codesCell(const Field& f) {
    std::string out;
    for (const auto& code : f.codes)
        out += (out.empty() ? "`" : "<br>`") + std::to_string(code.first) + "` " + markdown(code.second);
    return out;
}

// A code table that several parameters of a shader share (the buffer types
// of each buffer), shown once: "table A" and the parameters that use it.
struct SharedCodes {
    std::string label;
    const std::vector<std::pair<int, std::string>>* codes;
    std::vector<std::string> params;
};

std::vector<SharedCodes> sharedCodes(const Declaration& d) {
    std::vector<SharedCodes> tables;
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Field& f = d.params[i];
        if (f.codes.empty()) continue;
        auto same = [&](const SharedCodes& t) { return *t.codes == f.codes; };
        auto known = std::find_if(tables.begin(), tables.end(), same);
        if (known != tables.end()) {
            known->params.push_back(f.name);
            continue;
        }
        bool again = std::any_of(d.params.begin() + static_cast<long>(i) + 1, d.params.end(),
                                 [&](const Field& g) { return g.codes == f.codes; });
        if (again) tables.push_back({std::string(1, static_cast<char>('A' + tables.size() % 26)), &f.codes, {f.name}});
    }
    return tables;
}

// The shared table of a parameter, or null.
const SharedCodes* tableOf(const std::vector<SharedCodes>& tables, const Field& f) {
    for (const SharedCodes& t : tables)
        if (std::find(t.params.begin(), t.params.end(), f.name) != t.params.end()) return &t;
    return nullptr;
}

// "a, b and c" (or `last` for "and"), each as `quote` shows it.
std::string listed(const std::vector<std::string>& names, const std::string& quote, const char* last = " and ") {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + quote + names[i] + quote;
    return out;
}

// A code and its meaning as a line of the description page.
std::string codeLine(const std::pair<int, std::string>& code, size_t indent) {
    std::string number = std::to_string(code.first);
    return std::string(indent, ' ') + number + std::string(number.size() < 4 ? 4 - number.size() : 1, ' ') +
           code.second + "\n";
}

// What a parameter left out of a scene file is: the record starts zeroed.
const char kLeftOut[] =
    "Left out of a scene file's params, a parameter is 0, false, a vector (0, 0, 0), a colour of transparent black "
    "(0, 0, 0, 0), an empty array or a null tag (no text, texture, light or object).";

// The colours whose alpha a NAMEUseAlpha and a NAMEAlpha replace, and what
// leaving both out does, or "" for a shader without them.
std::string overridesLeftOut(const Declaration& d) {
    std::vector<std::string> colours;
    for (const Field& f : d.params) {
        const Field* use = d.param(f.name + "UseAlpha");
        const Field* alpha = d.param(f.name + "Alpha");
        if (f.type.kind == tqhost::Kind::Color && use && use->type.kind == tqhost::Kind::Boolean && alpha &&
            alpha->type.kind == tqhost::Kind::Scalar)
            colours.push_back(f.name);
    }
    if (colours.empty()) return "";
    return "Left out, a UseAlpha is false and an Alpha 0: " + listed(colours, "", " or ") +
           " given without its UseAlpha and Alpha has its alpha replaced by 0; give its UseAlpha true to keep its "
           "own alpha.";
}

}  // namespace

std::vector<DeclarationFile> shippedDeclarations() {
    std::vector<DeclarationFile> files = tqhost::readDeclarationFiles(tqhost::declarationsPath());
    DeclarationFile host;
    host.title = "Host shaders";
    host.shaders = tqhost::hostShaderDeclarations();
    files.push_back(std::move(host));
    return files;
}

std::string summaryOf(const std::string& description) {
    // A sentence ends at a stop before a space; "e.g." and "i.e." do not end one.
    for (size_t at = description.find(". "); at != std::string::npos; at = description.find(". ", at + 1)) {
        std::string before = description.substr(at >= 3 ? at - 3 : 0, at >= 3 ? 3 : at);
        if (before == "e.g" || before == "i.e") continue;
        return description.substr(0, at + 1);
    }
    return description;
}

bool nameMatches(const std::string& name, const std::string& pattern) {
    if (pattern.find_first_of("*?[") != std::string::npos)
        return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    return lower(name).find(lower(pattern)) != std::string::npos;
}

std::vector<std::string> listing(const std::vector<DeclarationFile>& files, const std::string& pattern) {
    size_t width = 0;
    for (const DeclarationFile& file : files)
        for (const Declaration& d : file.shaders) width = std::max(width, d.name.size());
    std::vector<std::string> lines;
    for (const DeclarationFile& file : files)
        for (const Declaration& d : file.shaders)
            if (pattern.empty() || nameMatches(d.name, pattern))
                lines.push_back(d.name + std::string(width + 2 - d.name.size(), ' ') + summaryOf(d.description));
    return lines;
}

const Declaration* findShader(const std::vector<DeclarationFile>& files, const std::string& name,
                              const DeclarationFile** file) {
    for (const DeclarationFile& f : files)
        for (const Declaration& d : f.shaders)
            if (d.name == name) {
                if (file) *file = &f;
                return &d;
            }
    return nullptr;
}

std::vector<std::string> shaderNames(const std::vector<DeclarationFile>& files) {
    std::vector<std::string> names;
    for (const DeclarationFile& f : files)
        for (const Declaration& d : f.shaders) names.push_back(d.name);
    return names;
}

std::string unknownShaderHint(const std::vector<DeclarationFile>& files, const std::string& name) {
    // Beyond these the line would be long: the listing shows them.
    constexpr size_t kMostNamed = 8;
    const std::string start = lower(name);
    const bool pattern = name.find_first_of("*?[") != std::string::npos;
    std::vector<std::string> begun;
    for (const std::string& known : shaderNames(files))
        if (pattern ? nameMatches(known, name) : lower(known).compare(0, start.size(), start) == 0)
            begun.push_back(known);
    const std::string listing = "tqrender --list '" + (pattern ? name : name + "*") + "'";
    if (pattern && !begun.empty())
        return "--describe takes one name; " + listing + " lists the " + std::to_string(begun.size()) +
               " that match";
    if (begun.size() == 1) return "did you mean '" + begun[0] + "'?";
    if (begun.size() > kMostNamed)
        return std::to_string(begun.size()) + " shaders' names begin so: " + listing + " lists them";
    if (!begun.empty()) return "shaders whose names begin so: " + listed(begun, "", ", ");
    const std::string nearest = tqhost::nearestName(name, shaderNames(files));
    return nearest.empty() ? "tqrender --list shows them all" : "did you mean '" + nearest + "'?";
}

std::string describe(const DeclarationFile& file, const Declaration& d) {
    std::string out = d.name + ": version " + std::to_string(d.version) + ", result " + resultOf(d) + "\n";
    out += "  library: " + (file.path.empty() ? std::string("none, built into the host")
                                              : file.library.empty() ? std::string("(not named)") : file.library) +
           "; " + titleOf(file) +
           (file.path.empty() ? "" : " (" + std::filesystem::path(file.path).filename().string() + ")") + "\n\n";
    out += wrapped(d.description.empty() ? "(no description)" : d.description, 2);
    if (d.params.empty()) return out + "\n  no parameters\n";
    const std::string overrides = overridesLeftOut(d);
    out += "\n" + wrapped(std::string(kLeftOut) + (overrides.empty() ? "" : " " + overrides), 2);
    out += "\n  parameters:\n";
    const std::vector<SharedCodes> tables = sharedCodes(d);
    for (const Field& f : d.params) {
        out += "    " + f.name + " (" + typeOf(f) + ")\n";
        out += wrapped(f.description.empty() ? "(no description)" : f.description, 8);
        if (const SharedCodes* t = tableOf(tables, f)) out += "        codes: table " + t->label + " below\n";
        else
            for (const auto& code : f.codes) out += codeLine(code, 8);
    }
    for (const SharedCodes& t : tables) {
        out += "\n" + wrapped("codes table " + t.label + ", of " + listed(t.params, "") + ":", 2);
        for (const auto& code : *t.codes) out += codeLine(code, 4);
    }
    return out;
}

std::string reference(const std::vector<DeclarationFile>& files) {
    std::string out =
        "# Shader reference\n\n"
        "Every shader that scene files can use: what it computes, its version and\n"
        "result, and what each parameter means. A scene names the library of the\n"
        "shaders it uses under `libraries`.\n\n"
        "This page is made from the shader declarations (`host/declarations/*.json`)\n"
        "and the host's own shaders by `tqrender --reference`; do not edit it.\n"
        "After changing a declaration, regenerate it with\n"
        "`cmake --build build --target shader-reference`. In a terminal,\n"
        "`tqrender --list [PATTERN]` lists the shaders and `tqrender --describe NAME`\n"
        "shows one.\n\n" +
        std::string(kLeftOut) + "\n\n";
    for (const DeclarationFile& file : files) {
        out += "- [" + titleOf(file) + "](#" + anchor(titleOf(file)) + "):";
        for (size_t i = 0; i < file.shaders.size(); ++i)
            out += std::string(i ? ", " : " ") + "[" + markdown(file.shaders[i].name) + "](#" +
                   anchor(file.shaders[i].name) + ")";
        out += "\n";
    }
    for (const DeclarationFile& file : files) {
        out += "\n## " + titleOf(file) + "\n\n";
        if (file.path.empty())
            out += "Built into the host: no library to load; declared in the host's code.\n";
        else
            out += "Library: " + (file.library.empty() ? std::string("not named") : "`" + file.library + "`") +
                   "; declared in " + sourceOf(file) + ".\n";
        for (const Declaration& d : file.shaders) {
            out += "\n### " + markdown(d.name) + "\n\n";
            out += markdown(d.description.empty() ? "(no description)" : d.description) + "\n\n";
            out += "Version " + std::to_string(d.version) + ", result `" + resultOf(d) + "`.\n";
            if (d.params.empty()) {
                out += "No parameters.\n";
                continue;
            }
            const std::string overrides = overridesLeftOut(d);
            if (!overrides.empty()) out += "\n" + markdown(overrides) + "\n";
            bool coded = std::any_of(d.params.begin(), d.params.end(), [](const Field& f) { return !f.codes.empty(); });
            out += coded ? "\n| parameter | type | meaning | codes |\n| --- | --- | --- | --- |\n"
                         : "\n| parameter | type | meaning |\n| --- | --- | --- |\n";
            const std::vector<SharedCodes> tables = sharedCodes(d);
            for (const Field& f : d.params) {
                out += "| `" + f.name + "` | " + markdown(typeOf(f)) + " | " + markdown(f.description) + " |";
                const SharedCodes* t = tableOf(tables, f);
                if (coded) out += " " + (t ? "table " + t->label + " below" : codesCell(f)) + " |";
                out += "\n";
            }
            for (const SharedCodes& t : tables) {
                out += "\nCodes table " + t.label + ", of " + listed(t.params, "`") +
                       ":\n\n| code | meaning |\n| --- | --- |\n";
                for (const auto& code : *t.codes)
                    out += "| `" + std::to_string(code.first) + "` | " + markdown(code.second) + " |\n";
            }
        }
    }
    return out;
}

}  // namespace tqrender
