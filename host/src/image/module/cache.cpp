// The texture cache of the image library: OpenImageIO's image cache, one
// for the process, and the texel reads of texture lookups.
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "core/names.h"
#include "image/library.h"
#include "image/module/module.h"
#include "image/texture.h"

namespace tqhost {

namespace {

// Under the thread sanitizer every call into the cache is serialised: the
// cache's own spin locks live in a library the sanitizer does not see, so it
// would take their work for races. Elsewhere the cache needs no lock of ours.
struct CacheCall {
#if defined(__SANITIZE_THREAD__)
    std::lock_guard<std::recursive_mutex> lock{mutex()};
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }
#endif
};

// The image library's readers of some formats report a damaged file (a
// TIFF strip past the end of the file) as an error beside a read that
// succeeds, and the cache goes by the result alone: it would keep a tile of
// black. The cache reads every texture through this, which fails such a
// read, so that the cache reports it as any other unreadable file.
class CheckedInput : public OIIO::ImageInput {
public:
    const char* format_name() const override { return in_ ? in_->format_name() : "checked"; }
    int supports(OIIO::string_view feature) const override { return in_ ? in_->supports(feature) : 0; }
    bool open(const std::string& name, OIIO::ImageSpec& spec) override {
        OIIO::ImageSpec config;
        return open(name, spec, config);
    }
    bool open(const std::string& name, OIIO::ImageSpec& spec, const OIIO::ImageSpec& config) override {
        in_ = OIIO::ImageInput::open(name, &config);
        if (!in_) {
            errorfmt("{}", OIIO::geterror());
            return false;
        }
        spec = m_spec = in_->spec();
        return checked(true);
    }
    OIIO::ImageSpec spec(int subimage, int miplevel) override { return in_->spec(subimage, miplevel); }
    OIIO::ImageSpec spec_dimensions(int subimage, int miplevel) override {
        return in_->spec_dimensions(subimage, miplevel);
    }
    bool close() override {
        bool ok = !in_ || in_->close();
        in_.reset();
        return ok;
    }
    int current_subimage() const override { return in_->current_subimage(); }
    int current_miplevel() const override { return in_->current_miplevel(); }
    bool seek_subimage(int subimage, int miplevel) override {
        bool ok = in_->seek_subimage(subimage, miplevel);
        if (ok) m_spec = in_->spec();
        return checked(ok);
    }
    bool read_native_scanline(int s, int m, int y, int z, void* data) override {
        return checked(in_->read_native_scanline(s, m, y, z, data));
    }
    bool read_native_scanlines(int s, int m, int yb, int ye, int z, void* data) override {
        return checked(in_->read_native_scanlines(s, m, yb, ye, z, data));
    }
    bool read_native_scanlines(int s, int m, int yb, int ye, int z, int cb, int ce, void* data) override {
        return checked(in_->read_native_scanlines(s, m, yb, ye, z, cb, ce, data));
    }
    bool read_native_tile(int s, int m, int x, int y, int z, void* data) override {
        return checked(in_->read_native_tile(s, m, x, y, z, data));
    }
    bool read_native_tiles(int s, int m, int xb, int xe, int yb, int ye, int zb, int ze, void* data) override {
        return checked(in_->read_native_tiles(s, m, xb, xe, yb, ye, zb, ze, data));
    }
    bool read_native_tiles(int s, int m, int xb, int xe, int yb, int ye, int zb, int ze, int cb, int ce,
                           void* data) override {
        return checked(in_->read_native_tiles(s, m, xb, xe, yb, ye, zb, ze, cb, ce, data));
    }

private:
    // A read is good only if the reader said nothing went wrong.
    bool checked(bool ok) {
        if (in_->has_error()) {
            errorfmt("{}", in_->geterror());
            return false;
        }
        return ok;
    }
    std::unique_ptr<OIIO::ImageInput> in_;
};

// One cache for the process, as there is one host. Untiled files are not cut
// into tiles: a file that cannot seek (PNG, JPEG) would be decoded again from
// its start for every tile row read out of order, and even a scanline EXR
// costs a full-width strip per tile. They are read once, whole, in their own
// pixel format; the header limits bound that. Tiled files are cached tile by
// tile within the cache's memory bound. Left to the process's end: OpenImageIO's
// own statics may be gone by the time a static destructor here would run.
OIIO::ImageCache* cache() {
    static OIIO::ImageCache* ic = [] {
        OIIO::ImageCache* c = OIIO::ImageCache::create(false);
        c->attribute("autotile", 0);
        c->attribute("automip", 0);
        c->attribute("forcefloat", 0);
        c->attribute("max_memory_MB", kDefaultTextureCacheMB);
        return c;
    }();
    return ic;
}

// The last tile this thread read, kept pinned: the lookups of a sample and
// its neighbours mostly fall in one tile (an untiled file is one), and then
// cost no call into the cache, whose shared bookkeeping would serialise
// threads. Released when the thread ends or moves to another tile.
struct LastTile {
    const void* file = nullptr;
    OIIO::ImageCache::Tile* tile = nullptr;
    OIIO::ROI roi;
    OIIO::TypeDesc format;
    const unsigned char* pixels = nullptr;
    size_t texelBytes = 0;

    bool holds(const void* f, const TexelSquare& fp, int originX, int originY) const {
        return tile && file == f && fp.x0 + originX >= roi.xbegin && fp.x1 + originX < roi.xend &&
               fp.y0 + originY >= roi.ybegin && fp.y1 + originY < roi.yend;
    }
    void release() {
        [[maybe_unused]] CacheCall call;
        if (tile) cache()->release_tile(tile);
        tile = nullptr;
        file = nullptr;
    }
    // The thread's own record in the cache, made and ended here rather than
    // by the cache at the thread's end.
    OIIO::ImageCache::Perthread* thread() {
        [[maybe_unused]] CacheCall call;
        if (!info) info = cache()->create_thread_info();
        return info;
    }
    ~LastTile() {
        release();
        [[maybe_unused]] CacheCall call;
        if (info) cache()->destroy_thread_info(info);
    }

private:
    OIIO::ImageCache::Perthread* info = nullptr;
};
thread_local LastTile lastTile;

}  // namespace

bool cacheTexels(const void* file, const OpenedTexture& texture, int channels, const TexelSquare& f, float texels[4][4],
                 std::string& why) {
    OIIO::ImageCache* ic = cache();
    LastTile& last = lastTile;
    OIIO::ImageCache::Perthread* thread = last.thread();
    OIIO::ImageCache::ImageHandle* handle = static_cast<OIIO::ImageCache::ImageHandle*>(texture.handle);
    auto fail = [&] {
        why = reasonOf(ic->geterror(), ic->filename_from_handle(handle).string());
        return false;
    };
    const int ox = texture.originX, oy = texture.originY, oz = texture.originZ;
    if (!last.holds(file, f, ox, oy)) {
        [[maybe_unused]] CacheCall call;
        last.release();
        OIIO::ImageCache::Tile* tile = ic->get_tile(handle, thread, 0, 0, ox + f.x0, oy + f.y0, oz);
        if (!tile) return fail();
        last.tile = tile;
        last.file = file;
        last.roi = ic->tile_roi(tile);
        last.pixels = static_cast<const unsigned char*>(ic->tile_pixels(tile, last.format));
        last.texelBytes = last.format.size() * static_cast<size_t>(last.roi.nchannels());
        if (!last.pixels || last.roi.nchannels() < channels) {
            last.release();
            return fail();
        }
    }
    if (last.holds(file, f, ox, oy)) {
        // Each texel of the square converted as the cache would convert it.
        const int xs[4] = {f.x0, f.x1, f.x0, f.x1}, ys[4] = {f.y0, f.y0, f.y1, f.y1};
        for (int k = 0; k < 4; ++k) {
            size_t index = static_cast<size_t>(ys[k] + oy - last.roi.ybegin) * last.roi.width() +
                           static_cast<size_t>(xs[k] + ox - last.roi.xbegin);
            float raw[4];
            OIIO::convert_pixel_values(last.format, last.pixels + index * last.texelBytes, OIIO::TypeDesc::FLOAT, raw,
                                       channels);
            rgbaFromChannels(raw, channels, texels[k]);
        }
        return true;
    }
    // Across a tile border: one read of up to 2 x 2 texels.
    [[maybe_unused]] CacheCall call;
    const int w = f.x1 - f.x0 + 1, h = f.y1 - f.y0 + 1;
    float raw[16];
    if (!ic->get_pixels(handle, thread, 0, 0, ox + f.x0, ox + f.x1 + 1, oy + f.y0, oy + f.y1 + 1, oz, oz + 1, 0,
                        channels, OIIO::TypeDesc::FLOAT, raw))
        return fail();
    const int xs[4] = {0, w - 1, 0, w - 1}, ys[4] = {0, 0, h - 1, h - 1};
    for (int k = 0; k < 4; ++k) rgbaFromChannels(raw + (ys[k] * w + xs[k]) * channels, channels, texels[k]);
    return true;
}

namespace {

// The limits of texture.h, from the file's own header.
void checkHeader(const OIIO::ImageSpec& spec, const std::string& what) {
    TextureHeader header;
    header.width = spec.width;
    header.height = spec.height;
    header.depth = spec.depth;
    header.channels = spec.nchannels;
    header.tileWidth = spec.tile_width;
    header.tileHeight = spec.tile_height;
    header.tileDepth = spec.tile_depth;
    header.texelBytes = static_cast<long long>(spec.pixel_bytes(true));
    checkTextureHeader(header, what);
}

}  // namespace

void setCacheMB(float megabytes) {
    [[maybe_unused]] CacheCall call;
    cache()->attribute("max_memory_MB", megabytes);
}

OpenedTexture openTexture(const std::string& path, const std::string& what) {
    [[maybe_unused]] CacheCall call;
    OIIO::ImageCache* ic = cache();
    const OIIO::ustring file(path);
    // The file as it is now, not as an earlier scene saw it, read through
    // the checked reader.
    ic->invalidate(file);
    ic->add_file(file, [] { return static_cast<OIIO::ImageInput*>(new CheckedInput); });
    OIIO::ImageCache::Perthread* thread = lastTile.thread();
    OIIO::ImageCache::ImageHandle* handle = ic->get_image_handle(file, thread);
    OIIO::ImageSpec spec;
    if (!handle || !ic->get_imagespec(handle, thread, spec, 0, 0, true)) {
        std::string why = reasonOf(ic->geterror(), path);
        throw SceneError("cannot read " + what + (why.empty() ? "" : ": " + shownPath(why)));
    }
    checkHeader(spec, what);
    OpenedTexture t;
    t.handle = handle;
    t.width = spec.width;
    t.height = spec.height;
    t.channels = spec.nchannels;
    t.originX = spec.x;
    t.originY = spec.y;
    t.originZ = spec.z;
    return t;
}

}  // namespace tqhost
