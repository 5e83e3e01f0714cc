// Textures read whole, held in their own precision, least recently used
// given up first.
#include "image/wholetextures.h"

#include <half.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "image/image.h"
#include "image/pngread.h"
#include "image/texture.h"

namespace tqhost {

namespace {

using Pixels = std::shared_ptr<const HeldPixels>;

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

const HeldPixels* pixelsOf(const WholeSource& source, std::string& why) {
    Last& l = last;
    if (l.texture == source.key) return l.pixels.get();
    Pixels pixels = store().find(source.key);
    if (!pixels) {
        std::lock_guard<std::mutex> reading(readingLock(source.key));
        pixels = store().find(source.key);  // read by another thread meanwhile
        if (!pixels) {
            auto read = std::make_shared<HeldPixels>();
            const std::string path(source.path, source.pathLength);
            bool ok = false;
            try {
                ok = source.reader ? imageLibrary().readPixels(path, source.reader, source.layout, *read, why)
                                   : readPngPixels(path, source.layout, *read, why);
            } catch (const std::bad_alloc&) {
                why = "out of memory for its " + std::to_string(source.layout.bytes()) + " bytes of pixels";
            } catch (const SceneError& e) {
                why = e.what();  // the image library cannot be opened
            }
            if (!ok) return nullptr;
            pixels = std::move(read);
            store().keep(source.key, pixels);
        }
    }
    l.texture = source.key;
    l.pixels = std::move(pixels);
    return l.pixels.get();
}

}  // namespace

void setWholeTexturesMB(double megabytes) {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().bound = static_cast<size_t>(megabytes * 1048576.0);
}

void releaseWholeTextures() {
    {
        std::lock_guard<std::mutex> lock(store().mutex);
        store().held.clear();
        store().bytes = 0;
    }
    last = Last();
}

bool wholeTexels(const WholeSource& source, int channels, const TexelSquare& f, float rgba[4][4], std::string& why) {
    const HeldPixels* p = pixelsOf(source, why);
    if (!p) return false;
    const PixelLayout& l = p->layout;
    const size_t size = sampleBytes(l.type);
    const int xs[4] = {f.x0, f.x1, f.x0, f.x1}, ys[4] = {f.y0, f.y0, f.y1, f.y1};
    for (int k = 0; k < 4; ++k) {
        const size_t at = (static_cast<size_t>(ys[k]) * l.width + static_cast<size_t>(xs[k])) * l.channels;
        const unsigned char* s = p->samples() + at * size;
        float raw[4];
        // Each sample converted as the image library converts it.
        for (int c = 0; c < channels; ++c) {
            switch (l.type) {
            case SampleType::UInt8: raw[c] = s[c] * (1.0f / 255); break;
            case SampleType::UInt16: {
                uint16_t v;
                std::memcpy(&v, s + 2 * c, 2);
                raw[c] = v * (1.0f / 65535);
                break;
            }
            case SampleType::Half: {
                half h;
                uint16_t bits;
                std::memcpy(&bits, s + 2 * c, 2);
                h.setBits(bits);
                raw[c] = h;
                break;
            }
            case SampleType::Float: std::memcpy(&raw[c], s + 4 * c, 4); break;
            }
        }
        rgbaFromChannels(raw, channels, rgba[k]);
    }
    return true;
}

}  // namespace tqhost
