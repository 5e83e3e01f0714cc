// Any bytes as a scene file (with runs expanded, see fuzzhost.h): read,
// loaded and rendered at a tiny resolution, with no file written. A bad scene
// must end in a SceneError, never a crash, a hang, a leak or undefined
// behaviour, however deep it nests and however long its names.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzzhost.h"
#include "core/jsonfile.h"
#include "render/render.h"
#include "render/threads.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMaxSide = 4;  // pixels rendered along each side

void clampResolution(json& r) {
    if (!r.is_array() || r.size() != 2) return;
    for (json& side : r)
        if (side.is_number_integer() && side.get<int64_t>() > kMaxSide) side = kMaxSide;
}

// Makes a parsed scene cheap to render and keeps it inside the build:
// false for a scene not worth running.
bool tame(json& doc) {
    if (!doc.is_object()) return true;
    if (doc.contains("resolution")) clampResolution(doc["resolution"]);
    if (doc.contains("camera") && doc["camera"].is_object() && doc["camera"].contains("resolution"))
        clampResolution(doc["camera"]["resolution"]);
    // Only the project's own libraries: a path could name any library on the machine.
    if (doc.contains("libraries") && doc["libraries"].is_array())
        for (const json& l : doc["libraries"])
            if (l.is_string() && l != "utilnodes" && l != "passnodes" && l != "illumnodes") return false;
    return true;
}

std::string scenePath() {
    static const std::string path = [] {
        fs::path dir = fs::temp_directory_path() / ("tqfuzz-scene-" + std::to_string(::getpid()));
        // The texture that the seed scenes name, beside the scene as in examples/.
        fs::create_directories(dir / "textures");
        fs::copy_file(fs::path(TQ_SOURCE_DIR) / "examples" / "textures" / "sky.png", dir / "textures" / "sky.png",
                      fs::copy_options::overwrite_existing);
        // Gone when the fuzzer exits.
        static struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        } cleanup{dir};
        return (dir / "scene.json").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tqhost::Host& host = tqfuzz::loadedHost();
    std::string text = tqfuzz::expanded(data, size);
    // Parsed as the host parses, so that nothing too deep is ever built here
    // either; what the host refuses is given to it as it is.
    try {
        json doc = tqhost::parseJson(text, "input");
        if (!tame(doc)) return -1;
        text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const tqhost::SceneError&) {
    }
    const std::string path = scenePath();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));

    try {
        std::unique_ptr<tqhost::RenderMode> mode = tqhost::loadScene(host, path);
        tqhost::RenderContext context;  // no output directory: no file is written
        context.threads = 1;
        tqhost::RenderResult result;
        // The whole render on one render thread, as its steps would each be:
        // threads of the render stack are costly to make under the sanitizers.
        tqhost::onRenderStack([&] { result = tqhost::renderImage(host, *mode, context); });
        // Every pixel is written.
        const tqhost::Image& image = result.image;
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
            tqfuzz::finding("the image has the wrong number of pixel values");
    } catch (const tqhost::SceneError&) {
    } catch (const tqhost::FatalError&) {
    }
    tqfuzz::checkAndReset(host);
    return 0;
}

// The libraries are opened before the first input, so that the fuzzer counts
// their coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tqfuzz::loadedHost();
    return 0;
}
