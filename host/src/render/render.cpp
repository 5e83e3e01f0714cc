// The one way through a render, for every mode.
#include "render/render.h"

#include <chrono>

namespace tqhost {

void RenderMode::check(const RenderContext& context) {
    if (context.outputDir.empty()) return;
    checkOutputDirectory(context.outputDir);
    for (const std::string& image : images_) checkOutputFile(context.outputDir, image);
}

void RenderMode::begin(const RenderContext& context) {
    host_.world().context = context;
    host_.beginRender(life_.get());
}

void RenderMode::end() { host_.endRender(life_.get()); }

void RenderMode::write(const Image& image, const RenderContext& context, WriteReport& report) {
    for (const std::string& file : images_)
        writeFile(host_.log(), report, context.outputDir, file, "image '" + file + "'",
                  [&](const std::string& path) { writeImage(image, path); });
}

RenderResult renderImage(Host& host, RenderMode& mode, const RenderContext& context) {
    mode.check(context);
    RenderResult result;
    const auto start = std::chrono::steady_clock::now();
    const size_t before = host.log().count(Level::Host);
    try {
        mode.begin(context);
        result.image = mode.render(context);
    } catch (...) {
        mode.end();
        throw;
    }
    mode.end();
    result.errors = host.log().count(Level::Host) - before;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

Image renderFile(Host& host, const std::string& path, int threads) {
    std::unique_ptr<RenderMode> mode = loadScene(host, path);
    RenderContext context;
    context.threads = threads;
    return renderImage(host, *mode, context).image;
}

}  // namespace tqhost
