// Merge mode: set-up shaders define merges; the render runs them.
#include "render/mergemode.h"

#include "core/names.h"

#include "render/memoryneeds.h"
#include "render/passes.h"
#include "render/setup.h"

namespace tqhost {

MergeMode::MergeMode(Host& host, std::vector<Instance*> setUps, int shown, std::vector<ImageFile> images)
    : RenderMode(host, std::move(images)), setUps_(std::move(setUps)), shown_(shown) {
    // A zeroed camera: the set-ups start from an empty pass list, and whatever pass list they set
    // is what begin checks.
    life_.camera = miCamera{};
}

void MergeMode::begin(const RenderContext& context) {
    RenderMode::begin(context);
    // Set-ups run before the checks, since the pass list they define is what is checked.
    runSetUps(host_, setUps_, life_.get());
    refuseUnwritten("merge", false);
    const miTag passList = life_.camera.passList;
    const Construction& construction = host_.world().construction;
    bool merges = false;
    // Any pass save refuses the render; null definitions are skipped, and a single merge is
    // enough.
    for (miTag tag : construction.list(passList)) {
        const PassDefinition* d = construction.pass(tag);
        if (d && !d->merge)
            throw SceneError("pass save '" + shownName(d->file) + "': a merge render has no pixels of its own to save");
        merges = merges || d;
    }
    if (!merges) throw SceneError("the set-up instances defined no merge");
    // The images show one buffer of the last merge's result.
    bool shown = false;
    // The shown buffer must be one the last merge's type list produces.
    for (const PassFileBuffer& b : lastMergeBuffers(host_, passList)) shown = shown || b.number == static_cast<uint32_t>(shown_);
    if (!shown)
        throw SceneError("outputBuffer: the last merge's result has no buffer " + std::to_string(shown_) +
                         " (its type list names the buffers it holds)");
    // Pass files are checked against the image names only when files are written.
    if (!context.outputDir.empty()) {
        OutputNames names = imageNames();
        checkPassFiles(host_, passList, context.outputDir, names);
    }
    // The image is the last merge's.
    uint32_t width = 0, height = 0;
    // The loop leaves the size given by the last merge for which mergeSize succeeds.
    for (miTag tag : construction.list(passList)) mergeSize(host_, tag, width, height);
    // Zero images here: the merges' images are counted by addMerges.
    MemoryNeeds needs = imageNeeds(static_cast<int>(width), static_cast<int>(height), 0,
                                   context.outputDir.empty() ? std::vector<ImageFile>{} : images_, context.threads);
    // The image of the merge before is given back once the next is done.
    addMerges(needs, host_, passList, 2);
    checkRoom(needs, context);
}

// The size is known only from the result, so width() and height() read 0 until the render ends.
Image MergeMode::render(const RenderContext& context) {
    Image image = runMerges(host_, life_.camera.passList, context.threads, shown_);
    width_ = image.width;
    height_ = image.height;
    return image;
}

void MergeMode::write(const Image& image, const RenderContext& context, WriteReport& report) {
    RenderMode::write(image, context, report);
    // The scene file's images first, then the files the pass list defines.
    writePassList(host_, life_.camera.passList, image, context.outputDir, report);
}

}  // namespace tqhost
