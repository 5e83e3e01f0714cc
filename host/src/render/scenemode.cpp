// Scene mode: set-up shaders, the lens list, frame buffers, the pixels, the
// merges, and the files of the camera's output and pass lists.
#include "render/scenemode.h"

#include "core/roles.h"
#include "output/statements.h"
#include "render/memoryneeds.h"
#include "render/passes.h"
#include "render/setup.h"

namespace tqhost {

SceneMode::SceneMode(Host& host, std::vector<ImageFile> images) : RenderMode(host, std::move(images)) {}

void SceneMode::install() {
    scene.install(host_);
    // Set-up shaders and other instances start with the scene's camera and
    // options, and extend the camera's lists.
    life_.state.camera = &scene.cameraRecord;
    life_.state.options = &scene.options;
    life_.state.cameraInstance = scene.camera.instance;
}

void SceneMode::begin(const RenderContext& context) {
    RenderMode::begin(context);
    RenderWorld& world = host_.world();
    runSetUps(host_, setUps, life_.get());
    // Scene edits belong to the set-up; none while tiles are shaded.
    world.edits.checkClosed();
    world.edits.setShading(true);
    // The scene file's lenses first, then those that set-up shaders appended.
    std::vector<Instance*> lenses;
    for (miTag tag : world.construction.list(scene.cameraRecord.lensList)) {
        Instance* lens = world.construction.function(tag);
        if (!lens) throw SceneError("the camera's lens list holds tag " + std::to_string(tag) + ", not a shader");
        const std::string mistake = roleMistake(*lens, Role::Lens);
        if (!mistake.empty()) throw SceneError("a lens that a set-up shader appended: " + mistake);
        lenses.push_back(lens);
    }
    if (lenses.size() > static_cast<size_t>(kMaxLenses))
        throw SceneError("the camera's lens list holds " + std::to_string(lenses.size()) +
                         " lenses: a camera takes at most " + std::to_string(kMaxLenses));
    scene.camera.lenses = lenses;
    checkMerges(host_, scene.cameraRecord.passList);
    if (!context.outputDir.empty()) {
        OutputNames names = imageNames();
        checkOutputs(world.construction, scene.cameraRecord.outputList, context.outputDir, names);
        checkPassFiles(host_, scene.cameraRecord.passList, context.outputDir, names);
    }
    // Only the eye buffers that some file writes are kept.
    const miTag outputs = scene.cameraRecord.outputList, passes = scene.cameraRecord.passList;
    const unsigned eye = eyeBuffersWritten(world.construction, outputs, passes);
    const bool files = !context.outputDir.empty();
    MemoryNeeds needs = imageNeeds(scene.camera.width, scene.camera.height, 1,
                                   files ? images_ : std::vector<ImageFile>{}, context.threads);
    addFrameBuffers(needs, world.construction, eye, world.frameBuffers);
    if (files) addOutputs(needs, world.construction, outputs, context.threads);
    addMerges(needs, host_, passes, 1);
    checkRoom(needs, context);
    // Cleared by the render, each pixel on the thread that renders it.
    world.frameBuffers.allocate(scene.camera.width, scene.camera.height, world.construction.frameBuffers(), true, eye);
}

Image SceneMode::render(const RenderContext& context) {
    Image image = scene.render(context.threads, context.progress);
    runMerges(host_, scene.cameraRecord.passList, context.threads);
    return image;
}

void SceneMode::end() {
    host_.world().edits.setShading(false);
    RenderMode::end();
}

void SceneMode::write(const Image& image, const RenderContext& context, WriteReport& report) {
    RenderMode::write(image, context, report);
    RenderWorld& world = host_.world();
    writeOutputs(host_.log(), world.construction, scene.cameraRecord.outputList, world.frameBuffers, image,
                 context.outputDir, report, context.threads);
    writePassList(host_, scene.cameraRecord.passList, image, context.outputDir, report);
}

}  // namespace tqhost
