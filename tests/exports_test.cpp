// Every shader's four entry points are exported from its library with the
// right version, and nothing else is exported but the framework's API.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixture.h"

namespace {

// One table row: the library that must export the shader, its name, and the value its _version
// function must return.
struct Entry {
    std::string library, name;
    int version;
};

// Tables in tests/exports/*.txt: "name version" lines; a file named after
// passnodes or illumnodes lists that library's shaders.
std::vector<Entry> readTables() {
    std::vector<Entry> entries;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(tqtest::sourceDir() + "/tests/exports"))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    for (const auto& f : files) {
        std::string stem = f.stem().string();
        // A stem starting with "passnodes" or "illumnodes" picks that library, tested with
        // rfind(prefix, 0) == 0. Any other stem counts as utilnodes.
        std::string library = stem.rfind("passnodes", 0) == 0 ? "passnodes"
                              : stem.rfind("illumnodes", 0) == 0 ? "illumnodes" : "utilnodes";
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            // Blank lines and "#" lines are skipped. A line with no version leaves it at 0.
            if (line.empty() || line[0] == '#') continue;
            std::istringstream s(line);
            Entry e{library, "", 0};
            s >> e.name >> e.version;
            entries.push_back(e);
        }
    }
    return entries;
}

// This runs nm over the library's defined dynamic symbols and keeps the third column of each line.
// Lines with fewer fields are dropped. If popen fails, the result is empty, which the test's
// ASSERT reports.
std::vector<std::string> dynamicSymbols(const std::string& path) {
    std::vector<std::string> out;
    std::string cmd = "nm -D --defined-only '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream s(line);
        std::string addr, type, name;
        s >> addr >> type >> name;
        if (!name.empty()) out.push_back(name);
    }
    pclose(p);
    return out;
}

// These mangled-name prefixes are the framework's API. They are accepted only in utilnodes.
bool frameworkSymbol(const std::string& s) {
    static const char* prefixes[] = {"_ZN3TQC", "_ZNK3TQC", "_ZTVN3TQC", "_ZTIN3TQC", "_ZTSN3TQC",
                                     "_ZN8TQCNoise", "_Z4join", "_Z5split"};
    for (const char* p : prefixes)
        if (s.rfind(p, 0) == 0) return true;
    return false;
}

TEST(Exports, EveryEntryHasFourSymbolsAndItsVersion) {
    std::vector<Entry> entries = readTables();
    ASSERT_FALSE(entries.empty());
    std::map<std::string, void*> handles;
    for (const Entry& e : entries) {
        // The reference into the map means each library is opened once and then reused for its
        // later entries.
        void*& h = handles[e.library];
        if (!h) h = dlopen(tqhost::libraryPath(e.library).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, h) << e.library << ": " << dlerror();
        EXPECT_NE(nullptr, dlsym(h, e.name.c_str())) << e.name;
        auto version = reinterpret_cast<int (*)()>(dlsym(h, (e.name + "_version").c_str()));
        ASSERT_NE(nullptr, version) << e.name << "_version";
        EXPECT_EQ(e.version, version()) << e.name;
        // illumnodes entries are only required to export the name and its _version.
        if (e.library != "illumnodes") {
            EXPECT_NE(nullptr, dlsym(h, (e.name + "_init").c_str())) << e.name << "_init";
            EXPECT_NE(nullptr, dlsym(h, (e.name + "_exit").c_str())) << e.name << "_exit";
        }
    }
}

TEST(Exports, NothingElseIsExported) {
    std::vector<Entry> entries = readTables();
    std::map<std::string, std::set<std::string>> allowed;
    for (const Entry& e : entries) {
        // Each entry allows its name with the four suffixes, including _init and _exit even for
        // illumnodes.
        for (const char* suffix : {"", "_init", "_exit", "_version"}) allowed[e.library].insert(e.name + suffix);
    }
    for (const auto& lib : allowed) {
        std::string path = tqhost::libraryPath(lib.first);
        std::vector<std::string> symbols = dynamicSymbols(path);
        ASSERT_FALSE(symbols.empty()) << path;
        for (const std::string& s : symbols) {
            // Any symbol not allowed for its library fails, naming the library and the symbol.
            bool ok = lib.second.count(s) || (lib.first == "utilnodes" && frameworkSymbol(s));
            EXPECT_TRUE(ok) << lib.first << " exports " << s;
        }
    }
}

}  // namespace
