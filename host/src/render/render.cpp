// The one way through a render, for every mode.
#include "render/render.h"

#include "core/names.h"

#include <chrono>
#include <map>
#include <utility>

#include "core/construction.h"
#include "render/passes.h"
#include "render/threads.h"

namespace tqhost {

namespace {

// What keeps the values that an image file of `held` precision lost.
std::string keeper(const ImageFile& file, Precision held) {
    // A half-precision file gets a suggestion of a float EXR with the same name; other precisions
    // get the general hint.
    if (held == Precision::Half)
        return "a float EXR keeps them: {\"file\": \"" + shownName(file.name) + "\", \"precision\": \"float\"}";
    return "an EXR keeps them (a float one beyond 65504)";
}

// Names who writes an image, for messages when names clash: its field when set, else the scene
// output's name.
std::string writerOf(const ImageFile& image) {
    return image.field.empty() ? "the scene's output '" + shownName(image.name) + "'" : image.field;
}

}  // namespace

// A render without an output directory, such as renderFile's, checks no files. Each image name is
// added to names built from inputs_ before its file is checked.
void RenderMode::check(const RenderContext& context) {
    if (context.outputDir.empty()) return;
    checkOutputDirectory(context.outputDir);
    OutputNames names(context.outputDir, inputs_);
    for (const ImageFile& image : images_) {
        names.add(image.name, writerOf(image));
        checkOutputFile(context.outputDir, image.name);
    }
}

// world.context is set before beginRender; prepareMerge reads its outputDir.
void RenderMode::begin(const RenderContext& context) {
    host_.world().context = context;
    host_.beginRender(life_.get(), unreached_);
}

void RenderMode::end() { host_.endRender(life_.get()); }

// Once a scene has loaded, the mark taken at load, so renderImage counts errors from the load on.
size_t RenderMode::errorsBefore(Host& host) const { return loaded_ ? loadMark_ : host.log().count(Level::Host); }

// Adds the merges' input files to a copy of inputs_, so images are checked against those files
// too.
OutputNames RenderMode::imageNames() const {
    const std::string& dir = host_.world().context.outputDir;
    InputFiles inputs = inputs_;
    addMergeInputs(host_, dir, inputs);
    OutputNames names(dir, std::move(inputs));
    for (const ImageFile& image : images_) names.add(image.name, writerOf(image));
    return names;
}

// Throws for the first entry of the output list, so any non-empty list is refused. The pass list
// is checked only when passes is true.
void RenderMode::refuseUnwritten(const char* mode, bool passes) {
    const Construction& c = host_.world().construction;
    for (miTag tag : c.list(life_.camera.outputList)) {
        const OutputStatement* s = c.output(tag);
        throw SceneError((s ? nameOf(*s) : "output list: tag " + std::to_string(tag)) + ": a " + mode +
                         " render writes no output statements");
    }
    if (!passes) return;
    for (miTag tag : c.list(life_.camera.passList)) {
        const PassDefinition* d = c.pass(tag);
        throw SceneError((d ? nameOf(*d) : "pass list: tag " + std::to_string(tag)) + ": a " + mode +
                         " render writes no pass files");
    }
}

// Every file is written from the same image, so two files with the same first-channel precision
// and alpha division share one count.
void RenderMode::write(const Image& image, const RenderContext& context, WriteReport& report) {
    // Values a file cannot hold are warned of per file, counted once per
    // precision of the files' channels (and whether it divides by alpha).
    std::map<std::pair<Precision, int>, std::string> lost;
    for (const ImageFile& file : images_) {
        const std::string format = imageFormatOf(file.name);
        const StoredChannels stored = storedChannels(format, imageChannels(format, file.exr), false);
        const Precision held = stored.precisions[0];
        writeFile(host_.log(), report, context.outputDir, file.name, "image '" + shownName(file.name) + "'",
                  [&](const std::string& path) {
                      writeImage(image, path, context.threads, file.exr);
                      auto it = lost.find({held, stored.dividingAlpha});
                      if (it == lost.end()) {
                          const Unheld n = countUnheld(image.pixels.data(), image.pixels.size(), stored.precisions,
                                                       context.threads, stored.dividingAlpha);
                          it = lost.emplace(std::make_pair(held, stored.dividingAlpha), unheldText(n)).first;
                      }
                      if (!it->second.empty())
                          host_.log().write(Level::Warning, path + ": " + it->second + "; " + keeper(file, held));
                  });
    }
}

// before is taken ahead of check. A failing check throws before begin, so end is not called for
// it.
RenderResult renderImage(Host& host, RenderMode& mode, const RenderContext& context) {
    const size_t before = mode.errorsBefore(host);
    mode.check(context);
    RenderResult result;
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    const auto start = Clock::now();
    // Init and exit evaluate chains as deep as the pixels do.
    try {
        onRenderStack([&] { mode.begin(context); });
        result.beginSeconds = since(start);
        result.image = mode.render(context);
    } catch (...) {
        onRenderStack([&] { mode.end(); });
        throw;
    }
    // The pixel time is the total so far minus the begin time.
    result.renderSeconds = since(start) - result.beginSeconds;
    const auto exits = Clock::now();
    onRenderStack([&] { mode.end(); });
    result.endSeconds = since(exits);
    result.errors = host.log().count(Level::Host) - before;
    result.seconds = since(start);
    return result;
}

// A default context has no output directory, so check writes nothing and checks no files; only the
// thread count is set.
Image renderFile(Host& host, const std::string& path, int threads) {
    std::unique_ptr<RenderMode> mode = loadScene(host, path);
    RenderContext context;
    context.threads = threads;
    return renderImage(host, *mode, context).image;
}

}  // namespace tqhost
