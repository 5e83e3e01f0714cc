// Merge mode: no camera and no objects; set-up shaders define merges of pass
// files at init, and the render is their merge. Inputs are read from, and
// results written to, the output directory.
#ifndef TQHOST_MERGEMODE_H
#define TQHOST_MERGEMODE_H

#include <string>
#include <vector>

#include "render/mode.h"

namespace tqhost {

class TQHOST_API MergeMode : public RenderMode {
public:
    // `shown`: the result buffer that the images show, by its number in
    // mi_renderpass_access (0 colour; 12 + k user buffer k).
    MergeMode(Host& host, std::vector<Instance*> setUps, int shown, std::vector<ImageFile> images);

    // The size of the last merge's result, known once the set-ups ran.
    int width() const override { return width_; }
    int height() const override { return height_; }
    void begin(const RenderContext& context) override;
    Image render(const RenderContext& context) override;
    void write(const Image& image, const RenderContext& context, WriteReport& report) override;

private:
    std::vector<Instance*> setUps_;
    int shown_;
    int width_ = 0, height_ = 0;
};

}  // namespace tqhost

#endif
