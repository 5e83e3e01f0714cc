// What a render will take in memory from the end of its set-up to its last
// file, known before any pixel: the image, the frame buffers, the merges'
// results and what the writers hold while a file is written. A render that
// cannot have it is refused at once, rather than ending halfway through its
// pixels at the hands of the system.
#ifndef TQHOST_MEMORYNEEDS_H
#define TQHOST_MEMORYNEEDS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/pixelmemory.h"
#include "image/image.h"

namespace tqhost {

struct ImageFile;

class TQHOST_API MemoryNeeds {
public:
    MemoryNeeds(int width, int height) : width_(width), height_(height) {}
    // Held from the pixels to the last file.
    void hold(const std::string& what, uint64_t bytes);
    // Taken while one file is written, and given back: the largest counts.
    void write(const std::string& file, uint64_t bytes);
    // The render's threads and their stacks, and those of a writer: address
    // space rather than memory, counted against the process's own limits
    // only.
    void threads(int threads, uint64_t renderStacks, uint64_t writerStacks) {
        threads_ = threads;
        renderStacks_ = renderStacks;
        writerStacks_ = writerStacks;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    uint64_t total() const;
    int threads() const { return threads_; }
    // The stacks beside total(): the render's while it renders, a writer's
    // while it writes.
    uint64_t stacks() const;
    // "the image 64 MB, the frame buffer fb0 64 MB, writing 'a.exr' 9 MB"
    std::string items() const;
    // Throws SceneError "cannot render WxH: it needs N MB (items) and there
    // are M MB (bound)" when the render needs more than `room`.
    void check(const MemoryRoom& room) const;

private:
    struct Item {
        std::string what;
        uint64_t bytes;
    };
    int width_, height_;
    std::vector<Item> held_;
    Item writing_{"", 0};
    int threads_ = 0;
    uint64_t renderStacks_ = 0, writerStacks_ = 0;
};

// Checks `needs` against the memory there is; at verbosity 2 says both.
TQHOST_API void checkRoom(const MemoryNeeds& needs, const RenderContext& context);

// The parts every mode has: the image of width x height that the render
// gives (and `images` more of that size held at once), the render's
// threads, and the writing of the scene file's image files.
TQHOST_API MemoryNeeds imageNeeds(int width, int height, int images, const std::vector<ImageFile>& files,
                                  int threads);
// A scene render's frame buffers (the user buffers declared and the eye
// buffers `eye`, but those `held` has already at the render's size), and
// the writing of the output statements of the camera's list.
TQHOST_API void addFrameBuffers(MemoryNeeds& needs, const Construction& construction, unsigned eye,
                                const FrameBuffers& held);
TQHOST_API void addOutputs(MemoryNeeds& needs, const Construction& construction, miTag outputList, int threads);
// The results of the merges of a pass list, and the image of each: `images`
// of those held at once.
TQHOST_API void addMerges(MemoryNeeds& needs, Host& host, miTag passList, int images);

// The eye buffers that the statements of an output list and the pass saves
// of a pass list write (EyeBuffer bits).
TQHOST_API unsigned eyeBuffersWritten(const Construction& construction, miTag outputList, miTag passList);

}  // namespace tqhost

#endif
