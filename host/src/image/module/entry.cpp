// The image library module's one entry point: the table of its functions.
#include "image/module/module.h"

extern "C" __attribute__((visibility("default"))) const tqhost::ImageLibrary* tqImageLibrary() {
    static const tqhost::ImageLibrary library{
        tqhost::kImageLibraryVersion, tqhost::readImageFile, tqhost::setCacheMB,
        tqhost::openTexture,          tqhost::cacheTexels,  tqhost::readPixels,
    };
    return &library;
}
