// The shader reference: docs/shaders.md is what tqrender --reference makes
// from the declarations, every shipped shader and parameter is described,
// and each declaration file names the library that exports its shaders.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
