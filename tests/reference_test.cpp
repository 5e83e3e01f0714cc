// The shader reference: docs/shaders.md is what tqrender --reference makes
// from the declarations, every shipped shader and parameter is described,
// each declaration file names the library that exports its shaders, and the
// codes that the README and the other pages name are the declared ones.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/declarations.h"
#include "core/host.h"
#include "fixture.h"
#include "sceneRender.h"
#include "testFiles.h"

namespace {

namespace fs = std::filesystem;

// The page that tqrender --reference makes now; empty when it fails.
std::string freshReference() {
    const fs::path made = fs::temp_directory_path() / ("tq-reference-" + std::to_string(getpid()) + ".md");
    tqtest::Outcome r = tqtest::tqrender("--reference '" + made.string() + "'");
    EXPECT_EQ(0, r.status) << r.output;
    const std::string fresh = r.status == 0 ? tqtest::readFile(made.string()) : std::string();
    fs::remove(made);
    return fresh;
}

TEST(Reference, DocsShadersMdIsUpToDate) {
    const std::string fresh = freshReference();
    EXPECT_NE(std::string::npos, fresh.find("### tqAddColor\\_v2"));
    EXPECT_TRUE(fresh == tqtest::readFile(tqtest::sourceDir() + "/docs/shaders.md"))
        << "docs/shaders.md is stale: the declarations changed since it was made. Regenerate it with\n"
           "  cmake --build build --target shader-reference\n"
           "(or build/host/tqrender --reference docs/shaders.md) and commit it.";
}

// A code table shared by several parameters appears once in a shader's
// section, which each of them names; a table of one parameter stays in its row.
TEST(Reference, SharedCodeTablesAppearOncePerShader) {
    const std::string page = freshReference();
    auto section = [&](const std::string& heading) {
        size_t at = page.find("\n### " + heading + "\n");
        EXPECT_NE(std::string::npos, at) << heading;
        if (at == std::string::npos) return std::string();
        return page.substr(at, page.find("\n### ", at + 1) - at);
    };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string exr = section("tqMultipassGeometryExrWrite\\_v1");
    EXPECT_EQ(1u, count(exr, "| `122` | -rgb\\_h: RGB, half float, not interpolated |")) << exr;
    EXPECT_EQ(1u, count(exr, "Codes table A, of `fb0Type`, `fb1Type`")) << exr;
    EXPECT_EQ(8u, count(exr, " | table A below |")) << exr;
    const std::string lens = section("tqLensPanoramic\\_v1");
    EXPECT_EQ(0u, count(lens, "table A")) << lens;
    EXPECT_EQ(1u, count(lens, "`4` fisheye")) << lens;
}

TEST(Reference, EveryShippedShaderAndParameterIsDescribed) {
    for (const tqhost::DeclarationFile& file : tqhost::readDeclarationFiles(tqhost::declarationsPath())) {
        SCOPED_TRACE(file.path);
        EXPECT_FALSE(file.title.empty());
        for (const tqhost::Declaration& d : file.shaders) {
            EXPECT_FALSE(d.description.empty()) << d.name;
            for (const tqhost::Field& f : d.params) EXPECT_FALSE(f.description.empty()) << d.name << "." << f.name;
        }
    }
}

TEST(Reference, EachFileNamesTheLibraryThatExportsItsShaders) {
    tqhost::Host& host = tqhost::host();
    size_t shaders = 0;
    for (const tqhost::DeclarationFile& file : tqhost::readDeclarationFiles(tqhost::declarationsPath())) {
        SCOPED_TRACE(file.path);
        ASSERT_FALSE(file.library.empty());
        host.loadLibrary(tqhost::libraryPath(file.library));
        for (const tqhost::Declaration& d : file.shaders) {
            const std::string path = tqhost::libraryPath(file.library);
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(nullptr, handle) << path;
            EXPECT_NE(nullptr, dlsym(handle, d.name.c_str())) << d.name << " is not in " << file.library;
            dlclose(handle);
            ++shaders;
        }
    }
    EXPECT_GT(shaders, 190u);
}

// A code's name: the first word of its meaning ("-rgba_h" of "-rgba_h: RGBA,
// half float, not interpolated").
std::string codeName(const std::string& meaning) { return meaning.substr(0, meaning.find_first_of(" :,(")); }

// The prose of a Markdown page, a paragraph (its lines joined) or a table row
// at a time; fenced blocks left out.
std::vector<std::string> proseParagraphs(const std::string& page) {
    std::vector<std::string> out;
    std::string paragraph;
    auto end = [&] {
        if (!paragraph.empty()) out.push_back(paragraph);
        paragraph.clear();
    };
    bool fenced = false;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "```") == 0) {
            end();
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        // A blank line ends a paragraph; a table row is one of its own.
        if (line.empty() || line[0] == '|') {
            end();
            paragraph = line;
            end();
            continue;
        }
        paragraph += (paragraph.empty() ? "" : " ") + line;
    }
    end();
    return out;
}

// Where the README or a page of docs/ gives a code's name beside its number
// ("`fb0Type` 113 is `-rgba_fp`, `fb1Type` 121 `-rgba_h`"), the name is the
// one the declarations give that code of the parameter named before it in
// the paragraph, in every shader that has that parameter.
TEST(Reference, CodesNamedInThePagesAreTheDeclaredOnes) {
    std::map<std::string, std::vector<std::map<int, std::string>>> declared;  // by parameter name
    std::set<std::string> names;                                             // of every code
    for (const tqhost::DeclarationFile& file : tqhost::readDeclarationFiles(tqhost::declarationsPath()))
        for (const tqhost::Declaration& d : file.shaders)
            for (const tqhost::Field& f : d.params) {
                if (f.codes.empty()) continue;
                std::map<int, std::string>& codes = declared[f.name].emplace_back();
                for (const auto& [code, meaning] : f.codes) names.insert(codes[code] = codeName(meaning));
            }
    ASSERT_TRUE(declared.count("fb1Type"));
    // A backticked name, or a number with a backticked name after it.
    const std::regex token(R"(`(\w+)`|(?:^|[^\w.`])(\d{1,9})\s+(?:is\s+|\(\s*)?`([^`\s]+)`)");
    std::vector<fs::path> pages = {tqtest::sourceDir() + "/README.md"};
    for (const fs::directory_entry& e : fs::directory_iterator(tqtest::sourceDir() + "/docs"))
        // shaders.md is made from the declarations (checked above).
        if (e.path().extension() == ".md" && e.path().filename() != "shaders.md") pages.push_back(e.path());
    size_t checked = 0;
    for (const fs::path& page : pages)
        for (const std::string& paragraph : proseParagraphs(tqtest::readFile(page))) {
            std::string parameter;
            for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), token), end; it != end; ++it) {
                const std::smatch& m = *it;
                if (m[1].matched) {
                    if (declared.count(m[1])) parameter = m[1];
                    continue;
                }
                const int number = std::stoi(m[2]);
                const std::string name = m[3];
                if (parameter.empty()) {
                    EXPECT_EQ(0u, names.count(name)) << page.filename() << ": " << number << " `" << name
                                                     << "` follows no parameter with codes:\n" << paragraph;
                    continue;
                }
                ++checked;
                std::set<std::string> given;  // by the shaders that have the parameter; "" where it has no such code
                for (const std::map<int, std::string>& codes : declared[parameter]) {
                    auto code = codes.find(number);
                    given.insert(code == codes.end() ? "" : code->second);
                }
                EXPECT_EQ(std::set<std::string>{name}, given)
                    << page.filename() << ": `" << parameter << "` " << number << " `" << name << "`:\n" << paragraph;
            }
        }
    EXPECT_NE(0u, checked);
}

}  // namespace
