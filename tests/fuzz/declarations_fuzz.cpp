// Any bytes (with runs expanded, see fuzzhost.h) as a file of shader
// declarations: read as the host reads them. A bad file must end in a
// SceneError naming it, never a crash, a hang or undefined behaviour,
// however deep it nests and however long its names; what is read must be
// laid out consistently.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzzhost.h"
#include "core/declarations.h"

namespace {

namespace fs = std::filesystem;

std::string filePath() {
    static const std::string path = [] {
        fs::path file = fs::temp_directory_path() / ("tqfuzz-declarations-" + std::to_string(::getpid()) + ".json");
        static struct Cleanup {
            fs::path file;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        } cleanup{file};
        return file.string();
    }();
    return path;
}

// The parameters' offsets follow one another, and the record's size is
// their sum, as the shader libraries' records are laid out.
void checkLayout(const tqhost::Declaration& d) {
    size_t offset = 0;
    for (const tqhost::Field& f : d.params) {
        if (f.offset != offset) tqfuzz::finding("parameter '" + f.name.substr(0, 64) + "' is not where the one before ends");
        offset += f.type.size;
    }
    if (offset != d.fixedSize) tqfuzz::finding("the record's size is not its parameters' sizes");
    if (!d.difference(d).empty()) tqfuzz::finding("a declaration differs from itself");
}

// Messages are bounded, whatever the file holds.
void checkMessage(const tqhost::SceneError& e) {
    const size_t n = std::string(e.what()).size();
    if (n > 8192) tqfuzz::finding("a message of " + std::to_string(n) + " characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = tqfuzz::expanded(data, size);
    const std::string path = filePath();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    try {
        for (const tqhost::DeclarationFile& file : tqhost::readDeclarationFiles(path))
            for (const tqhost::Declaration& d : file.shaders) checkLayout(d);
    } catch (const tqhost::SceneError& e) {
        checkMessage(e);
    }
    // One declaration given as text, as the tests give them.
    try {
        checkLayout(tqhost::Host::parseDeclaration(text));
    } catch (const tqhost::SceneError& e) {
        checkMessage(e);
    }
    return 0;
}
