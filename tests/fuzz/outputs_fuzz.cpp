// The checks made before a render, fuzzed: the bytes (with runs expanded,
// see fuzzhost.h) are lines of what a scene and its set-up shaders define,
//   i|FILE                    an image of the scene file's output
//   s|FORMAT|TYPES|FILE       an output statement (mi_api_output_file_def)
//   p|TYPES|FILE              a pass save (mi_api_pass_save_def)
//   f|INDEX|TYPE              a user frame buffer (mi_api_framebuffer)
// checked as a scene render checks them in an empty output folder. What
// passes the checks must then be written without a failure: a file that
// fails only when written is one the checks let through.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzhost.h"
#include "core/names.h"
#include "output/files.h"
#include "output/statements.h"
#include "render/passes.h"

namespace {

namespace fs = std::filesystem;

const fs::path& outputDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tqfuzz-outputs-" + std::to_string(::getpid()));
        static struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        } cleanup{d};
        return d;
    }();
    return dir;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string f;
    while (std::getline(in, f, '|')) out.push_back(f);
    return out;
}

char* handOver(const std::string& s) { return mi_mem_int_strdup(__FILE__, __LINE__, s.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tqhost::Host& host = tqfuzz::loadedHost();
    const std::string text = tqfuzz::expanded(data, size);
    const fs::path& dir = outputDir();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);

    std::vector<std::string> images;
    miTag outputs = miNULLTAG, passes = miNULLTAG;
    miOptions options{};
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = fields(line);
        if (f.size() == 2 && f[0] == "i") images.push_back(f[1]);
        if (f.size() == 4 && f[0] == "s") {
            miOutputMask types = 0, interpolation = 0;
            mi_api_output_type_identify(&types, &interpolation, handOver(f[2]));
            outputs = mi_api_function_append(outputs, mi_api_output_file_def(types, interpolation, handOver(f[1]),
                                                                             handOver(f[3])));
        }
        if (f.size() == 3 && f[0] == "p") {
            miOutputMask types = 0, interpolation = 0;
            mi_api_output_type_identify(&types, &interpolation, handOver(f[1]));
            passes = mi_api_function_append(passes, mi_api_pass_save_def(types, interpolation, 0, handOver(f[2])));
        }
        if (f.size() == 3 && f[0] == "f") mi_api_framebuffer(&options, std::atoi(f[1].c_str()), handOver(f[2]));
    }

    bool checked = true;
    try {
        // As the reader and the scene mode check them.
        tqhost::OutputNames names;
        for (const std::string& image : images) {
            if (!tqhost::outputNameProblem(image).empty() || !tqhost::isImageFileName(image))
                throw tqhost::SceneError("image '" + tqhost::shownName(image) + "'");
            tqhost::checkOutputFile(dir.string(), image);
            names.add(image, "image");
        }
        tqhost::checkOutputs(host.world().construction, outputs, dir.string(), names);
        tqhost::checkPassFiles(host, passes, dir.string(), names);
    } catch (const tqhost::SceneError& e) {
        checked = false;
        if (std::string(e.what()).size() > 8192) tqfuzz::finding("a message beyond 8192 characters");
    }
    if (checked) {
        tqhost::RenderWorld& world = host.world();
        world.frameBuffers.allocate(2, 2, world.construction.frameBuffers());
        tqhost::Image colour;
        colour.width = colour.height = 2;
        colour.pixels.assign(16, 0.5f);
        tqhost::WriteReport report;
        for (const std::string& image : images)
            tqhost::writeFile(host.log(), report, dir.string(), image, "image",
                              [&](const std::string& path) { tqhost::writeImage(colour, path); });
        tqhost::writeOutputs(host.log(), world.construction, outputs, world.frameBuffers, colour, dir.string(), report);
        tqhost::writePassList(host, passes, colour, dir.string(), report);
        if (!report.failures.empty()) tqfuzz::finding("passed the checks, then failed: " + report.failures.front());
    }
    tqfuzz::checkAndReset(host);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tqfuzz::loadedHost();
    return 0;
}
