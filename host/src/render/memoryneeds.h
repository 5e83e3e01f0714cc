// What a render will take in memory from the end of its set-up to its last
// file, known before any pixel: the image, the frame buffers, the merges'
// results and what the writers hold while a file is written. A render that
// cannot have it is refused at once, rather than ending halfway through its
// pixels at the hands of the system.
#ifndef TQHOST_MEMORYNEEDS_H
#define TQHOST_MEMORYNEEDS_H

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
    // Address space the render maps without filling it (thread stacks):
    // counted against the process's own limits only.
    void reserve(uint64_t bytes) { reserved_ += bytes; }

    int width() const { return width_; }
    int height() const { return height_; }
    uint64_t total() const;
    uint64_t reserved() const { return reserved_; }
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
    uint64_t reserved_ = 0;
};

// The parts every mode has: the image of width x height that the render
// gives (and `images` more of that size held at once), the render's
// threads, and the writing of the scene file's image files.
TQHOST_API MemoryNeeds imageNeeds(int width, int height, int images, const std::vector<ImageFile>& files,
                                  int threads);
// A scene render's frame buffers (the user buffers declared and the eye
// buffers `eye`), output statements and pass files of the camera's lists.
TQHOST_API void addFrameBuffers(MemoryNeeds& needs, const Construction& construction, unsigned eye);
TQHOST_API void addOutputs(MemoryNeeds& needs, const Construction& construction, miTag outputList, int threads);
// The results of the merges of a pass list, and the image of each: `images`
// of those held at once.
TQHOST_API void addMerges(MemoryNeeds& needs, Host& host, miTag passList, int images);

// The eye buffers that the statements of an output list and the pass saves
// of a pass list write (EyeBuffer bits).
TQHOST_API unsigned eyeBuffersWritten(const Construction& construction, miTag outputList, miTag passList);

}  // namespace tqhost

#endif
