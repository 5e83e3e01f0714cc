// Scene mode: the ray caster's scene (scene.h) rendered with its lights, the
// set-up shaders that extend its camera (lenses, frame buffers, output
// statements, pass saves and merges), and the files they define.
#ifndef TQHOST_SCENEMODE_H
#define TQHOST_SCENEMODE_H

#include <string>
#include <vector>

#include "render/mode.h"
#include "render/scene.h"

namespace tqhost {

class TQHOST_API SceneMode : public RenderMode {
public:
    SceneMode(Host& host, std::vector<ImageFile> images);

    // Filled by the loader; installed before the instances initialise.
    Scene scene;
    // Set-up shaders, called once each before the pixels.
    std::vector<Instance*> setUps;
    // Makes the scene's records and has init and exit see its camera record
    // and options.
    void install();

    int width() const override { return scene.camera.width; }
    int height() const override { return scene.camera.height; }
    void begin(const RenderContext& context) override;
    Image render(const RenderContext& context) override;
    void end() override;
    void write(const Image& image, const RenderContext& context, WriteReport& report) override;
};

}  // namespace tqhost

#endif
