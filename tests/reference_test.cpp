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

TEST(Reference, DocsShadersMdIsUpToDate) {
    const fs::path made = fs::temp_directory_path() / ("tq-reference-" + std::to_string(getpid()) + ".md");
    tqtest::Outcome r = tqtest::tqrender("--reference '" + made.string() + "'");
    ASSERT_EQ(0, r.status) << r.output;
    const std::string fresh = tqtest::readFile(made.string());
    fs::remove(made);
    EXPECT_NE(std::string::npos, fresh.find("### tqAddColor\\_v2"));
    EXPECT_TRUE(fresh == tqtest::readFile(tqtest::sourceDir() + "/docs/shaders.md"))
        << "docs/shaders.md is stale: the declarations changed since it was made. Regenerate it with\n"
           "  cmake --build build --target shader-reference\n"
           "(or build/host/tqrender --reference docs/shaders.md) and commit it.";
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
