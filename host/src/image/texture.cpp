// Texture records and their lookups; image files through OpenImageIO's
// image cache.
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <filesystem>
#include <mutex>
#include <vector>

#include "image/texture.h"

#include "core/jsonfile.h"
#include "core/names.h"

namespace tqhost {

namespace {

// Whether a loaded file failed to give its pixels: after a failed read the
// cache may hold an empty tile, so a texture that failed once fails for good.
struct FileState {
    std::atomic<bool> failed{false};
    std::atomic<bool> said{false};
};

// What follows the header of a file texture, then the path.
struct FileTexture {
    OIIO::ImageCache::ImageHandle* handle;
    FileState* state;
    int originX, originY, originZ;  // of the data window
};

// One state per load, kept for the process (a few bytes each); a deque does
// not move them.
FileState* newFileState() {
    static std::mutex mutex;
    static std::deque<FileState> states;
    std::lock_guard<std::mutex> lock(mutex);
    return &states.emplace_back();
}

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

miTag addTextureRecord(Host& host, const TextureRecord& header, const void* body, size_t bodyBytes,
                       const std::string& name) {
    std::vector<unsigned char> bytes(sizeof header + bodyBytes);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (bodyBytes) std::memcpy(bytes.data() + sizeof header, body, bodyBytes);
    miTag tag = host.db().addRecord(dbTypeTexture, bytes.data(), bytes.size());
    if (!name.empty()) host.db().setName(tag, name);
    return tag;
}

// Texel index along one axis for a position in texel units, clamped to the
// image; the position is finite here.
int clampIndex(double p, int size) {
    if (p < 0) return 0;
    if (p > size - 1) return size - 1;
    return static_cast<int>(p);
}

// The texels a lookup blends and their weights: x0 <= x1 and y0 <= y1, each
// pair one apart or equal at an edge.
struct Footprint {
    int x0, x1, y0, y1;
    double fx, fy;
};

Footprint footprint(const miVector& at, int width, int height) {
    // Texel centres sit at (i + 0.5) / width; v counts from the bottom row.
    double x = static_cast<double>(at.x) * width - 0.5;
    double y = (1.0 - static_cast<double>(at.y)) * height - 0.5;
    x = std::fmin(std::fmax(x, -1.0), width);
    y = std::fmin(std::fmax(y, -1.0), height);
    Footprint f;
    f.fx = x - std::floor(x);
    f.fy = y - std::floor(y);
    f.x0 = clampIndex(std::floor(x), width);
    f.x1 = clampIndex(std::floor(x) + 1, width);
    f.y0 = clampIndex(std::floor(y), height);
    f.y1 = clampIndex(std::floor(y) + 1, height);
    return f;
}

// texel(x, y) gives the RGBA of a texel of the footprint.
template <class Texel>
miColor blend(const Footprint& f, Texel texel) {
    const float *a = texel(f.x0, f.y0), *b = texel(f.x1, f.y0), *c = texel(f.x0, f.y1), *d = texel(f.x1, f.y1);
    float out[4];
    for (int k = 0; k < 4; ++k) {
        double top = a[k] * (1 - f.fx) + b[k] * f.fx;
        double bottom = c[k] * (1 - f.fx) + d[k] * f.fx;
        out[k] = static_cast<float>(top * (1 - f.fy) + bottom * f.fy);
    }
    return miColor{out[0], out[1], out[2], out[3]};
}

// OpenImageIO's errors come one per line; a log line holds them all.
std::string oneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
    return text;
}

void failRead(Host& host, miTag texture, const FileTexture& file, const std::string& path, const std::string& why) {
    file.state->failed = true;
    if (file.state->said.exchange(true)) return;
    const char* name = host.db().name(texture);
    host.log().write(Level::Host, "texture '" + shownName(name ? name : "") + "': cannot read '" + shownPath(path) +
                                      "': " + shownPath(why) + "; its lookups give transparent black");
}

// The last tile this thread read, kept pinned: the lookups of a sample and
// its neighbours mostly fall in one tile (an untiled file is one), and then
// cost no call into the cache, whose shared bookkeeping would serialise
// threads. Released when the thread ends or moves to another tile.
struct LastTile {
    const FileState* file = nullptr;
    OIIO::ImageCache::Tile* tile = nullptr;
    OIIO::ROI roi;
    OIIO::TypeDesc format;
    const unsigned char* pixels = nullptr;
    size_t texelBytes = 0;

    bool holds(const FileState* f, const Footprint& fp, int originX, int originY) const {
        return tile && file == f && fp.x0 + originX >= roi.xbegin && fp.x1 + originX < roi.xend &&
               fp.y0 + originY >= roi.ybegin && fp.y1 + originY < roi.yend;
    }
    void release() {
        CacheCall call;
        if (tile) cache()->release_tile(tile);
        tile = nullptr;
        file = nullptr;
    }
    // The thread's own record in the cache, made and ended here rather than
    // by the cache at the thread's end.
    OIIO::ImageCache::Perthread* thread() {
        CacheCall call;
        if (!info) info = cache()->create_thread_info();
        return info;
    }
    ~LastTile() {
        release();
        CacheCall call;
        if (info) cache()->destroy_thread_info(info);
    }

private:
    OIIO::ImageCache::Perthread* info = nullptr;
};
thread_local LastTile lastTile;

miBoolean lookupFile(Host& host, miTag texture, const TextureRecord& header, const unsigned char* body,
                     size_t bodyBytes, const miVector& at, miColor* result) {
    FileTexture file;
    if (bodyBytes < sizeof file) return miFALSE;
    std::memcpy(&file, body, sizeof file);
    const int channels = std::min(header.channels, 4);
    if (channels < 1) return miFALSE;
    if (file.state->failed.load(std::memory_order_relaxed)) return miFALSE;
    const Footprint f = footprint(at, header.width, header.height);
    OIIO::ImageCache* ic = cache();
    LastTile& last = lastTile;
    OIIO::ImageCache::Perthread* thread = last.thread();
    auto fail = [&] {
        std::string path(reinterpret_cast<const char*>(body + sizeof file), bodyBytes - sizeof file);
        std::string why = oneLine(ic->geterror());
        failRead(host, texture, file, path, why.empty() ? "no pixels" : why);
        return miFALSE;
    };
    if (!last.holds(file.state, f, file.originX, file.originY)) {
        CacheCall call;
        last.release();
        OIIO::ImageCache::Tile* tile =
            ic->get_tile(file.handle, thread, 0, 0, file.originX + f.x0, file.originY + f.y0, file.originZ);
        if (!tile) return fail();
        last.tile = tile;
        last.file = file.state;
        last.roi = ic->tile_roi(tile);
        last.pixels = static_cast<const unsigned char*>(ic->tile_pixels(tile, last.format));
        last.texelBytes = last.format.size() * static_cast<size_t>(last.roi.nchannels());
        if (!last.pixels || last.roi.nchannels() < channels) {
            last.release();
            return fail();
        }
    }
    float texels[4][4];
    if (last.holds(file.state, f, file.originX, file.originY)) {
        // Each texel of the footprint converted as the cache would convert it.
        const int xs[4] = {f.x0, f.x1, f.x0, f.x1}, ys[4] = {f.y0, f.y0, f.y1, f.y1};
        for (int k = 0; k < 4; ++k) {
            size_t index = static_cast<size_t>(ys[k] + file.originY - last.roi.ybegin) * last.roi.width() +
                           static_cast<size_t>(xs[k] + file.originX - last.roi.xbegin);
            float raw[4];
            OIIO::convert_pixel_values(last.format, last.pixels + index * last.texelBytes, OIIO::TypeDesc::FLOAT, raw,
                                       channels);
            rgbaFromChannels(raw, channels, texels[k]);
        }
    } else {
        // Across a tile border: one read of up to 2 x 2 texels.
        CacheCall call;
        const int w = f.x1 - f.x0 + 1, h = f.y1 - f.y0 + 1;
        float raw[16];
        if (!ic->get_pixels(file.handle, thread, 0, 0, file.originX + f.x0, file.originX + f.x1 + 1,
                            file.originY + f.y0, file.originY + f.y1 + 1, file.originZ, file.originZ + 1, 0, channels,
                            OIIO::TypeDesc::FLOAT, raw))
            return fail();
        const int xs[4] = {0, w - 1, 0, w - 1}, ys[4] = {0, 0, h - 1, h - 1};
        for (int k = 0; k < 4; ++k) rgbaFromChannels(raw + (ys[k] * w + xs[k]) * channels, channels, texels[k]);
    }
    *result = blend(f, [&](int x, int y) { return texels[(y == f.y0 ? 0 : 2) + (x == f.x0 ? 0 : 1)]; });
    return miTRUE;
}

// The limits of texture.h, from the file's own header.
void checkHeader(const OIIO::ImageSpec& spec, const std::string& what) {
    auto refuse = [&](const std::string& why) { throw SceneError(what + " " + why); };
    if (spec.width < 1 || spec.height < 1) refuse("has no pixels");
    if (spec.depth > 1) refuse("is a volume of " + std::to_string(spec.depth) + " slices, not an image");
    if (spec.width > kMaxTextureSide || spec.height > kMaxTextureSide ||
        static_cast<long long>(spec.width) * spec.height > kMaxTextureTexels)
        refuse("claims " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
               " texels: more than the limit of " + std::to_string(kMaxTextureTexels) + " texels (" +
               std::to_string(kMaxTextureSide) + " per side)");
    if (spec.nchannels < 1 || spec.nchannels > kMaxTextureChannels)
        refuse("claims " + std::to_string(spec.nchannels) + " channels: the limit is " +
               std::to_string(kMaxTextureChannels));
    const bool tiled = spec.tile_width > 0;
    const long long texels = tiled ? static_cast<long long>(spec.tile_width) * spec.tile_height * std::max(spec.tile_depth, 1)
                                   : static_cast<long long>(spec.width) * spec.height;
    const long long bytes = texels * static_cast<long long>(spec.pixel_bytes(true));
    if (bytes > kMaxTextureReadBytes)
        refuse(std::string(tiled ? "has tiles of " : "is untiled with ") + std::to_string(bytes) +
               " bytes of pixels: more than the limit of " + std::to_string(kMaxTextureReadBytes) +
               " read at once" + (tiled ? "" : "; tile it (oiiotool FILE --tile 64 64 -o FILE.tif)"));
}

}  // namespace

namespace {
// The cache is the process's, its bound the render's.
void applyCacheBound(Host& host) {
    CacheCall call;
    cache()->attribute("max_memory_MB", host.world().textureCacheMB);
}
}  // namespace

void setTextureCacheMB(Host& host, float megabytes) {
    host.world().textureCacheMB = megabytes >= 1 ? megabytes : 1;  // NaN too
    applyCacheBound(host);
}

miTag addImageTexture(Host& host, const Image& image, const std::string& name) {
    if (image.width < 1 || image.height < 1) throw SceneError("texture '" + shownName(name) + "' has no pixels");
    TextureRecord header{textureImage, image.width, image.height, 4};
    return addTextureRecord(host, header, image.pixels.data(), image.pixels.size() * sizeof(float), name);
}

miTag addCoordinateTexture(Host& host, const std::string& name) {
    TextureRecord header{textureCoordinates, 0, 0, 0};
    return addTextureRecord(host, header, nullptr, 0, name);
}

miTag loadImageTexture(Host& host, const std::string& path, const std::string& name) {
    const std::string what = "texture '" + shownName(name) + "': image '" + shownPath(path) + "'";
    {
        // A device or pipe would be read without end; what a regular file
        // gives is bounded by the header limits below.
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) RegularFile regular(path, UINT64_MAX, "texture image");
    }
    applyCacheBound(host);
    CacheCall call;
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
        std::string why = oneLine(ic->geterror());
        throw SceneError("cannot read " + what + (why.empty() ? "" : ": " + shownPath(why)));
    }
    checkHeader(spec, what);
    TextureRecord header{textureFile, spec.width, spec.height, spec.nchannels};
    FileTexture ref{handle, newFileState(), spec.x, spec.y, spec.z};
    std::vector<unsigned char> body(sizeof ref + path.size());
    std::memcpy(body.data(), &ref, sizeof ref);
    std::memcpy(body.data() + sizeof ref, path.data(), path.size());
    return addTextureRecord(host, header, body.data(), body.size(), name);
}

miBoolean lookupTexture(Host& host, miColor* result, miTag texture, const miVector* coords) {
    if (!result) return miFALSE;
    *result = miColor{0, 0, 0, 0};
    if (!coords || texture == miNULLTAG || host.db().type(texture) != dbTypeTexture) return miFALSE;
    const size_t size = host.db().size(texture);
    if (size < sizeof(TextureRecord)) return miFALSE;
    const unsigned char* bytes = static_cast<const unsigned char*>(host.db().access(texture));
    struct Unpin {
        Host& h;
        miTag t;
        ~Unpin() { h.db().unpin(t); }
    } unpin{host, texture};
    TextureRecord header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.kind == textureCoordinates) {
        *result = miColor{coords->x, coords->y, coords->z, 1.0f};
        return miTRUE;
    }
    if ((header.kind != textureImage && header.kind != textureFile) || header.width < 1 || header.height < 1)
        return miFALSE;
    if (!std::isfinite(coords->x) || !std::isfinite(coords->y)) return miFALSE;
    const unsigned char* body = bytes + sizeof header;
    if (header.kind == textureFile) return lookupFile(host, texture, header, body, size - sizeof header, *coords, result);
    const size_t count = static_cast<size_t>(header.width) * header.height * 4;
    if (size < sizeof header + count * sizeof(float)) return miFALSE;
    const float* pixels = reinterpret_cast<const float*>(body);
    *result = blend(footprint(*coords, header.width, header.height), [&](int x, int y) {
        return pixels + (static_cast<size_t>(y) * header.width + x) * 4;
    });
    return miTRUE;
}

}  // namespace tqhost
