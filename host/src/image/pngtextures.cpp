// PNG textures held decoded, least recently used given up first.
#include "image/pngtextures.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "image/image.h"
#include "image/texture.h"

namespace tqhost {

namespace {

using Pixels = std::shared_ptr<const PngPixels>;

struct Store {
    std::mutex mutex;
    std::list<std::pair<const void*, Pixels>> held;  // most recently used first
    size_t bytes = 0;
    size_t bound = static_cast<size_t>(kDefaultTextureCacheMB * 1048576.0);

    // What is held of `texture`, now the most recently used; null if nothing.
    Pixels find(const void* texture) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = held.begin(); it != held.end(); ++it)
            if (it->first == texture) {
                held.splice(held.begin(), held, it);
                return it->second;
            }
        return nullptr;
    }

    // Holds `pixels`, giving up the least recently used beyond the bound;
    // what a thread still looks up stays with it until it moves on.
    void keep(const void* texture, const Pixels& pixels) {
        std::lock_guard<std::mutex> lock(mutex);
        held.emplace_front(texture, pixels);
        bytes += pixels->bytes();
        while (bytes > bound && held.size() > 1) {
            bytes -= held.back().second->bytes();
            held.pop_back();
        }
    }
};

Store& store() {
    static Store s;
    return s;
}

// One read of a file at a time: threads that ask for the same texture at
// once wait for its one read. (Locks shared by textures whose keys meet.)
std::mutex& readingLock(const void* key) {
    static std::mutex locks[16];
    return locks[std::hash<const void*>()(key) % 16];
}

// The texture this thread looked up last and its pixels, so that the next
// lookup of it takes no lock.
struct Last {
    const void* texture = nullptr;
    Pixels pixels;
};
thread_local Last last;

const PngPixels* pixelsOf(const PngSource& source, std::string& why) {
    Last& l = last;
    if (l.texture == source.key) return l.pixels.get();
    Pixels pixels = store().find(source.key);
    if (!pixels) {
        std::lock_guard<std::mutex> reading(readingLock(source.key));
        pixels = store().find(source.key);  // read by another thread meanwhile
        if (!pixels) {
            auto read = std::make_shared<PngPixels>();
            if (!readPngPixels(std::string(source.path, source.pathLength), source.layout, *read, why)) return nullptr;
            pixels = std::move(read);
            store().keep(source.key, pixels);
        }
    }
    l.texture = source.key;
    l.pixels = std::move(pixels);
    return l.pixels.get();
}

}  // namespace

void setPngCacheMB(float megabytes) {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().bound = static_cast<size_t>(static_cast<double>(megabytes) * 1048576.0);
}

void releasePngTextures() {
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        store().held.clear();
        store().bytes = 0;
    }
    last = Last();
}

bool pngTexels(const PngSource& source, int channels, const TexelSquare& f, float rgba[4][4], std::string& why) {
    const PngPixels* p = pixelsOf(source, why);
    if (!p) return false;
    const PngLayout& l = p->layout;
    const int xs[4] = {f.x0, f.x1, f.x0, f.x1}, ys[4] = {f.y0, f.y0, f.y1, f.y1};
    for (int k = 0; k < 4; ++k) {
        const size_t at = (static_cast<size_t>(ys[k]) * l.width + static_cast<size_t>(xs[k])) * l.channels;
        float raw[4];
        // Each sample converted as the image library converts it.
        for (int c = 0; c < channels; ++c)
            raw[c] = l.sampleBytes == 1 ? p->samples()[at + c] * (1.0f / 255) : p->storage[at + c] * (1.0f / 65535);
        rgbaFromChannels(raw, channels, rgba[k]);
    }
    return true;
}

}  // namespace tqhost
