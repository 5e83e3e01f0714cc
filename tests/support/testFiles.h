// Files of tests: whole files read back, and a folder of a test's own.
#ifndef TQ_TEST_TESTFILES_H
#define TQ_TEST_TESTFILES_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace tqtest {

// What is left to read of `f` (a file, a pipe), up to its end.
std::string readAll(std::FILE* f);
// The bytes of the file at `path`; a test failure, and "", when it cannot be
// opened.
std::string readFile(const std::filesystem::path& path);

// A folder below the system's temporary folder, named after the test and the
// process so that test programs running at once never share one; made empty,
// and removed with all it holds when it goes out of scope.
class TempDir : public std::filesystem::path {
public:
    explicit TempDir(const std::string& name);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes `text` to the file `name` in the folder; gives its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const;
};

}  // namespace tqtest

#endif
