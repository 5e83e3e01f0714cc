// A render mode: how a loaded scene renders and what it writes. Every mode
// (grid, scene, merge) goes through the same steps, driven by render.h:
//   check   before any shader runs: the output directory and the scene
//           file's own image files (none of them a file the run reads);
//   begin   the init of the instances that the scene reaches, with the
//           mode's state, then what the mode does before its pixels (set-up
//           shaders, and the checks of what they defined: statements, pass
//           files, merges, lenses; what the mode cannot write is refused);
//   render  the pixels;
//   end     the instances' exit;
// Every shader call, init and exit included, runs on the render stack.
//   write   the files, in order, each written or reported as a failure.
// A context without an output directory checks and writes no file.
#ifndef TQHOST_MODE_H
#define TQHOST_MODE_H

#include <string>
#include <utility>
#include <vector>

#include "core/host.h"
#include "image/image.h"
#include "output/files.h"

namespace tqhost {

// An image file of the scene file, relative to the output directory, and
// the precision of its channels where it is an EXR (Half or Float).
struct ImageFile {
    std::string name;
    Precision exr = Precision::Half;
    std::string field;  // of the scene file that names it ("output[1]"), for messages
};

class TQHOST_API RenderMode {
public:
    RenderMode(Host& host, std::vector<ImageFile> images) : host_(host), images_(std::move(images)) {}
    virtual ~RenderMode() = default;
    RenderMode(const RenderMode&) = delete;
    RenderMode& operator=(const RenderMode&) = delete;

    // The size of the image the render gives.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The state that init and exit see: the scene's camera and options.
    SampleState& lifeState() { return life_; }
    // The image files the scene file names, relative to the output directory.
    const std::vector<ImageFile>& images() const { return images_; }
    void setImages(std::vector<ImageFile> images) { images_ = std::move(images); }

    // The host errors logged before the scene began to load: those logged
    // since, while it loads and renders, tell that the image may be wrong.
    void markLoad(size_t hostErrors) { loadMark_ = hostErrors; loaded_ = true; }
    size_t errorsBefore(Host& host) const;
    // The scene file's instances that nothing reaches: begin neither
    // initialises nor calls them.
    void setUnreached(std::vector<const Instance*> instances) { unreached_ = std::move(instances); }
    // The files the scene reads (its own, declarations, libraries,
    // textures): no output may be one of them.
    void setInputs(InputFiles inputs) { inputs_ = std::move(inputs); }

    virtual void check(const RenderContext& context);
    virtual void begin(const RenderContext& context);
    virtual Image render(const RenderContext& context) = 0;
    virtual void end();
    virtual void write(const Image& image, const RenderContext& context, WriteReport& report);

protected:
    // Refuses output statements (and, with `passes`, pass definitions) that
    // init defined on the camera of `life_` when this mode does not write
    // them, naming the mode.
    void refuseUnwritten(const char* mode, bool passes);
    // The scene file's own images, to which the files that set-up shaders
    // define must not add a second name for one file, nor one that the run
    // reads (the scene's files and the pass files that merges read).
    OutputNames imageNames() const;

    Host& host_;
    SampleState life_;
    std::vector<ImageFile> images_;
    size_t loadMark_ = 0;
    bool loaded_ = false;
    std::vector<const Instance*> unreached_;
    InputFiles inputs_;
};

}  // namespace tqhost

#endif
