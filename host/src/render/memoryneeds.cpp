// What a render will take in memory, and its refusal when there is no room.
#include "render/memoryneeds.h"

#include <algorithm>

#include "core/log.h"
#include "core/names.h"
#include "output/statements.h"
#include "render/mode.h"
#include "render/passes.h"

namespace tqhost {

namespace {

// The stack of a thread that is no render thread: the system's default.
constexpr uint64_t kWriterStack = uint64_t(8) << 20;

// Negative sizes count as zero, and the product is taken in 64 bits: 100000 x 100000 stays exact.
uint64_t pixelsOf(int width, int height) { return static_cast<uint64_t>(std::max(width, 0)) * std::max(height, 0); }

}  // namespace

// Zero-byte items are dropped, so they never show in items() and add nothing to total().
void MemoryNeeds::hold(const std::string& what, uint64_t bytes) {
    if (bytes) held_.push_back(Item{what, bytes});
}

// Files are written one at a time, each giving its memory back, so only the largest write is kept:
// writes of 9 MB then 20 MB keep 20 MB; a tie keeps the first.
void MemoryNeeds::write(const std::string& file, uint64_t bytes) {
    if (bytes > writing_.bytes) writing_ = Item{"writing '" + shownName(file) + "'", bytes};
}

// While rendering nobody writes, so the render stacks may use the writing's share of total();
// while writing, the writer's stacks come on top. Example: render stacks 64 MB, writing 20 MB,
// writer stacks 16 MB gives max(44, 16) = 44 MB.
uint64_t MemoryNeeds::stacks() const {
    return std::max(renderStacks_ > writing_.bytes ? renderStacks_ - writing_.bytes : 0, writerStacks_);
}

// Stacks are left out here; memoryRoom gets them apart through stacks().
uint64_t MemoryNeeds::total() const {
    uint64_t sum = writing_.bytes;
    for (const Item& item : held_) sum += item.bytes;
    return sum;
}

std::string MemoryNeeds::items() const {
    std::string text;
    for (const Item& item : held_) text += (text.empty() ? "" : ", ") + item.what + " " + megabytes(item.bytes);
    if (writing_.bytes) text += (text.empty() ? "" : ", ") + writing_.what + " " + megabytes(writing_.bytes);
    return text;
}

// Megabytes in the message come from megabytes(); the room is shifted down to whole MB.
void MemoryNeeds::check(const MemoryRoom& room) const {
    const uint64_t needed = total();
    if (needed <= room.bytes) return;
    // The room rounded down, so that it never reads as enough.
    throw SceneError("cannot render " + std::to_string(width_) + "x" + std::to_string(height_) + ": it needs " +
                     megabytes(needed) + " (" + items() + ") and there are " + std::to_string(room.bytes >> 20) +
                     " MB (" + room.bound + ")");
}

// The room is reckoned from the stacks and thread count; at verbosity above 1 both sides are
// printed before the check, which throws when the render needs more than the room.
void checkRoom(const MemoryNeeds& needs, const RenderContext& context) {
    const MemoryRoom room = memoryRoom(needs.stacks(), needs.threads());
    if (context.verbosity > 1)
        Console::standardError().line("memory: the render needs " + megabytes(needs.total()) + " more than the " +
                                      megabytes(residentBytes()) + " it holds (" + needs.items() + "); " +
                                      (room.bound.empty() ? std::string("the system says of no bound")
                                                          : "there are " + std::to_string(room.bytes >> 20) + " MB (" +
                                                                room.bound + ")"));
    needs.check(room);
}

// Four float channels per pixel: 1024x1024 is 16 MiB before pixelBlockBytes. With `images` 0 the
// hold is zero bytes and is dropped.
MemoryNeeds imageNeeds(int width, int height, int images, const std::vector<ImageFile>& files, int threads) {
    MemoryNeeds needs(width, height);
    const uint64_t image = pixelBlockBytes(pixelsOf(width, height) * 4 * sizeof(float));
    needs.hold(images == 1 ? "the image" : std::to_string(images) + " images", images * image);
    for (const ImageFile& file : files) {
        const std::string format = imageFormatOf(file.name);
        // Each file's writing cost; write() keeps only the largest.
        needs.write(file.name, writingBytes(format, width, height, imageChannels(format, file.exr), false, false, threads));
    }
    // The render's threads, and a writer's on its threads and OpenEXR's.
    threads = std::max(threads, 1);
    // Four threads give 4 × kRenderStack render stacks and 2 × 4 × 8 MiB = 64 MiB of writer
    // stacks.
    needs.threads(threads, threads * kRenderStack, 2 * threads * kWriterStack);
    return needs;
}

void addFrameBuffers(MemoryNeeds& needs, const Construction& construction, unsigned eye, const FrameBuffers& held) {
    // Kept apart from the image's size: a merge render has none. Buffers
    // held from a render before at this size are kept, not allocated again.
    const uint64_t pixels = pixelsOf(needs.width(), needs.height());
    // Buffers of the size the render needs, already held, cost nothing more; any other size is
    // counted anew.
    const bool sameSize = held.width() == needs.width() && held.height() == needs.height();
    for (const auto& kv : construction.frameBuffers())
        if (!(sameSize && held.userPlane(kv.first)))
            needs.hold("the frame buffer fb" + std::to_string(kv.first), pixelBlockBytes(pixels * 4 * sizeof(float)));
    static const struct {
        EyeBuffer bit;
        const char* what;
    } kEye[] = {{eyeDepth, "the depth buffer"}, {eyeNormal, "the normal buffer"}, {eyeMotion, "the motion buffer"},
                {eyeLabel, "the tag buffer"}};
    // Only the eye buffers whose bit is set in `eye` are counted, each at its own bytes per pixel.
    for (const auto& e : kEye)
        if ((eye & e.bit) && !(sameSize && held.eyePlane(e.bit)))
            needs.hold(e.what, pixelBlockBytes(pixels * eyeBufferBytes(e.bit)));
}

// Each output statement of the list that is a statement adds its file's writing, of which write()
// keeps the largest.
void addOutputs(MemoryNeeds& needs, const Construction& construction, miTag outputList, int threads) {
    const std::map<int, UserFrameBuffer> declared = construction.frameBuffers();
    for (miTag tag : construction.list(outputList))
        if (const OutputStatement* s = construction.output(tag))
            needs.write(s->file, statementWritingBytes(*s, declared, needs.width(), needs.height(), threads));
}

// Results of every merge are summed, as all stay held; the image is the largest of any merge's.
// Example: 3 merges and `images` 2 hold 2 × the largest image. A pass without a size is skipped.
void addMerges(MemoryNeeds& needs, Host& host, miTag passList, int images) {
    const Construction& construction = host.world().construction;
    const std::map<int, UserFrameBuffer> declared = construction.frameBuffers();
    uint64_t results = 0, image = 0;
    int merges = 0;
    for (miTag tag : construction.list(passList)) {
        const PassDefinition* d = construction.pass(tag);
        if (!d || !d->merge) continue;
        uint32_t width = 0, height = 0;
        if (!mergeSize(host, tag, width, height)) continue;
        const uint64_t pixels = static_cast<uint64_t>(width) * height;
        for (const PassFileBuffer& b : passBuffersOf(d->types, d->interpolation, declared)) {
            uint32_t channels = 0, sampleType = 0;
            passBufferLayout(b.number, channels, sampleType);
            // Four bytes per channel sample, whatever the sample type.
            results += pixels * channels * 4;
        }
        image = std::max(image, pixelBlockBytes(pixels * 4 * sizeof(float)));
        ++merges;
    }
    // No more images are held at once than there are merges.
    images = std::min(images, merges);
    needs.hold(merges == 1 ? "the merge's result" : "the merges' results", results);
    needs.hold(images == 1 ? "the merge's image" : "the merges' images", images * image);
}

// Merge definitions are skipped: they read pass files and save no eye buffer of this render's.
unsigned eyeBuffersWritten(const Construction& construction, miTag outputList, miTag passList) {
    unsigned eye = 0;
    for (miTag tag : construction.list(outputList))
        if (const OutputStatement* s = construction.output(tag)) eye |= statementEyeBuffers(*s);
    for (miTag tag : construction.list(passList))
        if (const PassDefinition* d = construction.pass(tag))
            if (!d->merge) eye |= eyeBuffersOf(d->types);
    return eye;
}

}  // namespace tqhost
