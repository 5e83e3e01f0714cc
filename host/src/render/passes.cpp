// The camera's pass list: merges of pass files, pass saves, and the pass
// data that merge functions read.
#include "render/passes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/names.h"
#include "core/pixelmemory.h"
#include "render/threads.h"

namespace tqhost {

namespace {

// Each thread has its own current sample. It is null outside a merge's pixel loop, and then
// passSampleOf falls back to the samples that merge functions' inits see.
thread_local PassSample* tCurrent = nullptr;

// Looks up under the merges mutex but returns the raw pointer after the lock is released, so the
// pointer depends on the runs entry for the tag staying in place.
MergeRun* mergeOf(Host& host, miTag tag) {
    RenderWorld::Merges& merges = host.world().merges;
    std::lock_guard<std::mutex> lock(merges.mutex);
    auto it = merges.runs.find(tag);
    return it == merges.runs.end() ? nullptr : it->second.get();
}

// The prefix of every merge error, naming the file the merge writes.
std::string mergeName(const PassDefinition& d) { return "pass merge into '" + shownName(d.file) + "'"; }

}  // namespace

// Saves the sample this thread had and restores it on destruction, so nested scopes unwind in
// reverse order.
CurrentPassSample::CurrentPassSample(PassSample* sample) : previous_(tCurrent) { tCurrent = sample; }
CurrentPassSample::~CurrentPassSample() { tCurrent = previous_; }

// The thread's current sample wins; runMerges sets it for each row. Otherwise the state's shader
// is matched to a merge function that prepareMerge registered, so that function's init sees its
// run's initSample.
PassSample* passSampleOf(Host& host, const miState* state) {
    if (tCurrent) return tCurrent;
    if (!state || !state->shader) return nullptr;
    RenderWorld::Merges& merges = host.world().merges;
    std::lock_guard<std::mutex> lock(merges.mutex);
    auto it = merges.initSamples.find(state->shader);
    return it == merges.initSamples.end() ? nullptr : it->second;
}

// Does nothing for a tag that is no pass definition or no merge. Every SceneError is caught and
// kept in run->error, so the run is still registered and checkMerges reports the error before the
// pixels.
void prepareMerge(Host& host, miTag tag) {
    RenderWorld& world = host.world();
    const PassDefinition* d = world.construction.pass(tag);
    if (!d || !d->merge) return;
    auto run = std::make_shared<MergeRun>();
    run->definition = *d;
    // May be null; checkMerges refuses such a run later.
    run->function = world.construction.function(d->function);
    // An empty output directory means the current one.
    const std::string dir = world.context.outputDir.empty() ? "." : world.context.outputDir;
    try {
        if (d->inputs.empty()) throw SceneError("it has no input pass files");
        for (const std::string& name : d->inputs) {
            std::string path;
            try {
                // outputPath throws for a name it cannot place; the error is thrown again, naming
                // the input.
                path = outputPath(dir, name);
            } catch (const SceneError& e) {
                throw SceneError("input '" + shownName(name) + "': " + e.what());
            }
            // Read whole: refused at once where it cannot be held.
            std::error_code ec;
            // If the size cannot be read, ec is set and the check is skipped. Otherwise, for
            // example, a 3 GB file with 2 GB of room is refused before reading; room.bytes >> 20
            // shows that room in MB.
            const uint64_t bytes = std::filesystem::file_size(path, ec);
            const MemoryRoom room = memoryRoom();
            if (!ec && bytes > room.bytes)
                throw SceneError("cannot hold the pass file '" + shownPath(path) + "': it needs " + megabytes(bytes) +
                                 " and there are " + std::to_string(room.bytes >> 20) + " MB (" + room.bound + ")");
            run->inputs.push_back(readPassFile(path));
            // On the first input, first and now are the same file, so only later inputs can differ
            // in size; each one must match the first.
            const PassFile& first = run->inputs.front();
            const PassFile& now = run->inputs.back();
            if (now.width != first.width || now.height != first.height)
                throw SceneError("'" + shownPath(path) + "' is " + std::to_string(now.width) + "x" +
                                 std::to_string(now.height) + " but '" + shownName(d->inputs.front()) + "' is " +
                                 std::to_string(first.width) + "x" + std::to_string(first.height) +
                                 ": the inputs of a merge must have one size");
            // The merge orders each sample's inputs by depth; without it
            // the merge function finds no input at all.
            if (!now.find(1))
                throw SceneError("'" + shownPath(path) + "' holds no depth buffer (z): merges go by depth");
        }
        // The init sees pixel 0 of every input and an output made from the definition's type mask
        // and the declared frame buffers.
        for (const PassFile& input : run->inputs) {
            run->initSample.inputs.push_back(pixelBuffers(input.buffers));
            loadPixel(input, 0, run->initSample.inputs.back());
        }
        run->initSample.output = pixelBuffers(passBuffersOf(d->types, d->interpolation, world.construction.frameBuffers()));
    } catch (const SceneError& e) {
        run->error = mergeName(*d) + ": " + e.what();
        run->inputs.clear();
        run->initSample = PassSample{};
    }
    // The address of initSample stays the same when the shared pointer is moved into runs. A
    // second merge with the same function replaces that function's initSamples entry.
    std::lock_guard<std::mutex> lock(world.merges.mutex);
    if (run->function) world.merges.initSamples[run->function] = &run->initSample;
    world.merges.runs[tag] = std::move(run);
}

// The first input's size is every input's size, as prepareMerge checks. Returns false for a tag
// with no run or a run whose preparation failed.
bool mergeSize(Host& host, miTag tag, uint32_t& width, uint32_t& height) {
    MergeRun* run = mergeOf(host, tag);
    if (!run || run->inputs.empty()) return false;
    width = run->inputs[0].width;
    height = run->inputs[0].height;
    return true;
}

// Goes in list order and throws for the first failing merge; tags without a run (saves) are
// skipped.
void checkMerges(Host& host, miTag passList) {
    for (miTag tag : host.world().construction.list(passList))
        if (MergeRun* run = mergeOf(host, tag)) {
            if (!run->error.empty()) throw SceneError(run->error);
            if (!run->function) throw SceneError(mergeName(run->definition) + ": its merge function is no shader call");
        }
}

// After checkMerges, every run of the list has inputs and a function, so inputs[0] and
// *run->function below are usable. Each merge replaces merged, so only the last one's image is
// returned; without merges the Image stays default-built.
Image runMerges(Host& host, miTag passList, int threads, int imageBuffer) {
    checkMerges(host, passList);
    Image merged;
    const Construction& construction = host.world().construction;
    for (miTag tag : construction.list(passList)) {
        MergeRun* run = mergeOf(host, tag);
        if (!run) continue;
        const int width = static_cast<int>(run->inputs[0].width), height = static_cast<int>(run->inputs[0].height);
        // Reset so that a second run starts from fresh buffers.
        run->result = PassFile{};
        run->result.width = run->inputs[0].width;
        run->result.height = run->inputs[0].height;
        run->result.buffers =
            passBuffersOf(run->definition.types, run->definition.interpolation, construction.frameBuffers());
        holding("the result of the " + mergeName(run->definition), std::to_string(width) + "x" + std::to_string(height),
                passFileBytes(run->result), [&] { allocateData(run->result); });
        Image image;
        image.width = width;
        image.height = height;
        allocateImage(image, true);
        // Built once and copied into each row's sample, so every job gets its own output buffers.
        const PassBuffers emptyResult = pixelBuffers(run->result.buffers);
        // One job per row. The CurrentPassSample makes passSampleOf return this row's sample to
        // the merge function on this thread.
        runJobs(height, threads, false, [&](SampleState& s, int row) {
            PassSample sample;
            for (const PassFile& input : run->inputs) sample.inputs.push_back(pixelBuffers(input.buffers));
            sample.output = emptyResult;
            CurrentPassSample current(&sample);
            for (int x = 0; x < width; ++x) {
                // For example, width 640, row 2, x 5 gives i = 1285.
                const size_t i = static_cast<size_t>(row) * width + x;
                for (size_t p = 0; p < run->inputs.size(); ++p) loadPixel(run->inputs[p], i, sample.inputs[p]);
                // The output is zeroed before every call, as mi_renderpass_access promises the
                // merge function.
                for (auto& kv : sample.output) std::fill(kv.second.begin(), kv.second.end(), 0.0f);
                // The state is cleared in place, then pointed again at this job's camera and
                // options.
                std::memset(&s.state, 0, sizeof s.state);
                s.state.camera = &s.camera;
                s.state.options = &s.options;
                s.camera.xResolution = width;
                s.camera.yResolution = height;
                s.state.rayType = rayTypeEye;
                s.state.rasterX = static_cast<float>(x) + 0.5f;
                // Raster y counts from the bottom: with height 480, row 0 gives 479.5.
                s.state.rasterY = static_cast<float>(height - 1 - row) + 0.5f;
                miColor result{0, 0, 0, 0};
                // The returned colour and success are not used; the merge writes through
                // sample.output.
                host.call(*run->function, &result, s.get());
                storePixel(sample.output, i, run->result);
                auto shown = sample.output.find(imageBuffer);
                if (shown != sample.output.end())
                    std::memcpy(image.at(x, row), shown->second.data(), std::min<size_t>(shown->second.size(), 4) * 4);
            }
        });
        // writePassList writes a merge result only once this is set.
        run->ran = true;
        merged = std::move(image);
    }
    return merged;
}

// Lists every merge prepared so far, not only those of one pass list; names that outputNameProblem
// objects to are left out.
void addMergeInputs(Host& host, const std::string& dir, InputFiles& inputs) {
    RenderWorld::Merges& merges = host.world().merges;
    std::lock_guard<std::mutex> lock(merges.mutex);
    for (const auto& run : merges.runs)
        for (const std::string& name : run.second->definition.inputs)
            if (outputNameProblem(name).empty())
                inputs.add(outputPath(dir.empty() ? "." : dir, name),
                           "the input pass file '" + shownName(name) + "' of the " + nameOf(run.second->definition));
}

void checkPassFiles(Host& host, miTag passList, const std::string& dir, OutputNames& names) {
    const Construction& c = host.world().construction;
    const std::map<int, UserFrameBuffer> declared = c.frameBuffers();
    for (miTag tag : c.list(passList)) {
        const PassDefinition* d = c.pass(tag);
        if (!d) throw SceneError("the camera's pass list holds tag " + std::to_string(tag) + ", not a pass definition");
        const std::string what = nameOf(*d);
        try {
            // Called only to throw for a bad name; the path is not kept.
            outputPath(dir, d->file);
            // A merge takes its buffers from the files it merges; a save,
            // from the render's, where every user buffer must be declared.
            for (int k = 0; k < 32 && !d->merge; ++k)
                if ((d->types & (miOutputMask(1) << (32 + k))) && !declared.count(k))
                    throw SceneError("user frame buffer " + std::to_string(k) + " is not declared");
            checkOutputFile(dir, d->file);
        } catch (const SceneError& e) {
            throw SceneError(what + ": " + e.what());
        }
        // Registers the file so that names can refuse a clash with another output of the render.
        names.add(d->file, writerOf(*d));
    }
}

// Each merge replaces buffers, so the last merge of the list wins.
std::vector<PassFileBuffer> lastMergeBuffers(Host& host, miTag passList) {
    const Construction& c = host.world().construction;
    std::vector<PassFileBuffer> buffers;
    for (miTag tag : c.list(passList))
        if (const PassDefinition* d = c.pass(tag))
            if (d->merge) buffers = passBuffersOf(d->types, d->interpolation, c.frameBuffers());
    return buffers;
}

void writePassList(Host& host, miTag passList, const Image& colour, const std::string& dir, WriteReport& report) {
    RenderWorld& world = host.world();
    const Construction& c = world.construction;
    for (miTag tag : c.list(passList)) {
        const PassDefinition* d = c.pass(tag);
        if (!d) {
            // A tag that is no pass definition is logged as a failure, and the remaining entries
            // are still written.
            failed(host.log(), report, "pass list: tag " + std::to_string(tag) + " is not a pass definition");
            continue;
        }
        const std::string what = nameOf(*d);
        writeFile(host.log(), report, dir, d->file, what, [&](const std::string& path) {
            if (d->merge) {
                MergeRun* run = mergeOf(host, tag);
                // Throwing inside the writer makes writeFile report this file as failed.
                if (!run || !run->ran) throw SceneError("the merge did not run");
                writePassFile(path, run->result);
            } else {
                writeRenderPassFile(path, d->types, d->interpolation, world.frameBuffers, colour);
            }
        });
    }
}

}  // namespace tqhost
