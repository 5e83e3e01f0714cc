/*
 * File helpers for tests. readAll drains a FILE, whether a file or a pipe, in 4 KB chunks, and
 * readFile opens a path and reads it with readAll. TempDir is a path that owns a per-process
 * folder, emptied when made and removed when destroyed.
 */
#include "testFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace tqtest {

namespace fs = std::filesystem;

std::string readAll(std::FILE* f) {
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

std::string readFile(const fs::path& path) {
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path.string();
        return {};
    }
    std::string out = readAll(f);
    std::fclose(f);
    return out;
}

TempDir::TempDir(const std::string& name)
    : fs::path(fs::temp_directory_path() / ("tq-" + name + "-" + std::to_string(::getpid()))) {
    // Clears a folder of the same name left by an earlier process with this id before creating it
    // empty.
    fs::remove_all(*this);
    fs::create_directories(*this);
}

TempDir::~TempDir() {
    // A test may have taken its own rights away (to see a write refused).
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing. Owner rights are added back on
    // the root and every real subfolder, so remove_all can delete what they hold.
    fs::permissions(*this, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(*this, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(*this, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& text) const {
    fs::path p = *this / name;
    // Binary mode writes the text byte for byte; an existing file of that name is overwritten.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

}  // namespace tqtest
