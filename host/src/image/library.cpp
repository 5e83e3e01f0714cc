// Opens the image library module on first use; image.h's readImage calls
// into it.
#include "image/library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/host.h"

namespace tqhost {

namespace {

std::atomic<bool> opened{false};

struct Opened {
    const ImageLibrary* library = nullptr;
    std::string error;
};

Opened open() {
    const std::string path = imageLibraryPath();
    // Lazy binding: of the many functions its libraries bring, a run calls few.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return {nullptr, "cannot load the image library '" + path + "': " + (why ? why : "unknown error")};
    }
    using Entry = const ImageLibrary* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "tqImageLibrary"));
    const ImageLibrary* library = entry ? entry() : nullptr;
    if (!library || library->version != kImageLibraryVersion)
        return {nullptr, "the image library '" + path + "' is not of this build"};
    opened = true;
    return {library, {}};
}

}  // namespace

const ImageLibrary& imageLibrary() {
    static const Opened library = open();  // once, whichever thread asks first
    if (!library.library) throw SceneError(library.error);
    return *library.library;
}

void startOpeningImageLibrary() {
    // Joined at exit: the process never ends in the middle of the load.
    struct Opener {
        std::thread thread;
        ~Opener() {
            if (thread.joinable()) thread.join();
        }
    };
    static Opener opener;
    static std::once_flag once;
    std::call_once(once, [] {
        opener.thread = std::thread([] {
            try {
                imageLibrary();
            } catch (const SceneError&) {
                // Said by the call that needs the library.
            }
        });
    });
}

bool imageLibraryLoaded() { return opened; }

Image readImage(const std::string& path) { return imageLibrary().readImage(path); }

}  // namespace tqhost
