// Merge mode: set-up shaders define merges; the render runs them.
#include "render/mergemode.h"

#include "render/passes.h"
#include "render/setup.h"

namespace tqhost {

MergeMode::MergeMode(Host& host, std::vector<Instance*> setUps, int shown, std::vector<std::string> images)
    : RenderMode(host, std::move(images)), setUps_(std::move(setUps)), shown_(shown) {
    life_.camera = miCamera{};
}

void MergeMode::begin(const RenderContext& context) {
    RenderMode::begin(context);
    runSetUps(host_, setUps_, life_.get());
    const miTag passList = life_.camera.passList;
    if (!context.outputDir.empty()) checkPassFiles(host_, passList, context.outputDir);
    const Construction& construction = host_.world().construction;
    bool merges = false;
    for (miTag tag : construction.list(passList)) {
        const PassDefinition* d = construction.pass(tag);
        if (d && !d->merge)
            throw SceneError("pass save '" + d->file + "': a merge render has no pixels of its own to save");
        merges = merges || d;
    }
    if (!merges) throw SceneError("the set-up instances defined no merge");
}

Image MergeMode::render(const RenderContext& context) {
    Image image = runMerges(host_, life_.camera.passList, context.threads, shown_);
    width_ = image.width;
    height_ = image.height;
    return image;
}

void MergeMode::write(const Image& image, const RenderContext& context, WriteReport& report) {
    RenderMode::write(image, context, report);
    writePassList(host_, life_.camera.passList, image, context.outputDir, report);
}

}  // namespace tqhost
