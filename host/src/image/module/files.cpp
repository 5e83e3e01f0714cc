// Image files read through OpenImageIO.
#include <OpenImageIO/imageio.h>

#include <vector>

#include "core/names.h"
#include "image/module/module.h"

namespace tqhost {

Image readImageFile(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    std::vector<float> raw(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, raw.data()))
        throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(in->geterror()));
    image.pixels.resize(static_cast<size_t>(spec.width) * spec.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(spec.width) * spec.height; ++i)
        rgbaFromChannels(&raw[i * spec.nchannels], spec.nchannels, &image.pixels[i * 4]);
    return image;
}

}  // namespace tqhost
