// The texture cache of the image library: OpenImageIO's image cache, one
// for the process, and the texel reads of texture lookups.
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <string>

#include "core/jsonfile.h"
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

// Rows a band of an untiled OpenEXR or TIFF file holds when it is read in
// parts: 64, or a multiple of the blocks of rows the file compresses
// together (so that no block is decoded for two bands); 0 where one band
// would hold the whole image.
int bandRows(const OIIO::ImageSpec& spec) {
    std::string compression = spec.get_string_attribute("compression");
    compression = compression.substr(0, compression.find(':'));
    int block = spec.get_int_attribute("tiff:RowsPerStrip", 1);
    if (compression == "zip" || compression == "pxr24") block = 16;
    if (compression == "piz" || compression == "b44" || compression == "b44a" || compression == "dwaa") block = 32;
    if (compression == "dwab") block = 256;
    const long long rows = (std::max(64LL, static_cast<long long>(block)) + block - 1) / block * block;
    return rows < spec.height ? static_cast<int>(rows) : 0;
}

// The reader of every file the cache opens: the reader of the format the
// host found in the file's first bytes (the configuration's "tq:reader"),
// never one that guesses. An untiled OpenEXR or TIFF file is shown to the
// cache as tiled in bands of full rows, each read as a range of scanlines,
// so that the cache holds and gives up parts of it: the image library's own
// `autotile` would apply to every format, cutting into tiles also files
// that can only be decoded from their start (JPEG), and holds a whole strip
// per tile read. Some readers report a damaged file (a TIFF strip past the
// end of the file) as an error beside a read that succeeds, and the cache
// goes by the result alone: it would keep a tile of black; such a read fails
// here, so that the cache reports it as any other unreadable file.
class TextureInput : public OIIO::ImageInput {
public:
    const char* format_name() const override { return in_ ? in_->format_name() : "texture"; }
    int supports(OIIO::string_view feature) const override { return in_ ? in_->supports(feature) : 0; }
    bool open(const std::string& name, OIIO::ImageSpec& spec) override {
        OIIO::ImageSpec config;
        return open(name, spec, config);
    }
    bool open(const std::string& name, OIIO::ImageSpec& spec, const OIIO::ImageSpec& config) override {
        const std::string reader = config.get_string_attribute("tq:reader");
        in_ = OIIO::ImageInput::create(reader, false, &config);
        OIIO::ImageSpec opened;
        if (!in_ || !in_->open(name, opened, config)) {
            errorfmt("{}", in_ ? in_->geterror() : OIIO::geterror());
            in_.reset();
            return false;
        }
        spec = m_spec = shown(in_->spec());
        return checked(true);
    }
    OIIO::ImageSpec spec(int subimage, int miplevel) override { return shown(in_->spec(subimage, miplevel)); }
    OIIO::ImageSpec spec_dimensions(int subimage, int miplevel) override {
        return shown(in_->spec(subimage, miplevel));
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
        if (ok) m_spec = shown(in_->spec());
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
        const OIIO::ImageSpec file = in_->spec(s, m);
        if (file.tile_width) return checked(in_->read_native_tile(s, m, x, y, z, data));
        // A whole band, the rows past the image's last left as zeros.
        const int rows = bandRows(file), end = std::min(y + rows, file.y + file.height);
        const size_t rowBytes = file.scanline_bytes(true);
        std::memset(static_cast<unsigned char*>(data) + rowBytes * static_cast<size_t>(end - y), 0,
                    rowBytes * static_cast<size_t>(y + rows - end));
        return checked(in_->read_native_scanlines(s, m, y, end, z, data));
    }
    bool read_native_tiles(int s, int m, int xb, int xe, int yb, int ye, int zb, int ze, void* data) override {
        const OIIO::ImageSpec file = in_->spec(s, m);
        if (file.tile_width) return checked(in_->read_native_tiles(s, m, xb, xe, yb, ye, zb, ze, data));
        return checked(in_->read_native_scanlines(s, m, yb, std::min(ye, file.y + file.height), zb, data));
    }
    bool read_native_tiles(int s, int m, int xb, int xe, int yb, int ye, int zb, int ze, int cb, int ce,
                           void* data) override {
        const OIIO::ImageSpec file = in_->spec(s, m);
        if (file.tile_width) return checked(in_->read_native_tiles(s, m, xb, xe, yb, ye, zb, ze, cb, ce, data));
        return checked(in_->read_native_scanlines(s, m, yb, std::min(ye, file.y + file.height), zb, cb, ce, data));
    }

private:
    // The file's spec as the cache sees it: an untiled image of more than
    // one band, in bands.
    static OIIO::ImageSpec shown(OIIO::ImageSpec spec) {
        const int rows = spec.tile_width ? 0 : bandRows(spec);
        if (rows) {
            spec.tile_width = spec.width;
            spec.tile_height = rows;
            spec.tile_depth = 1;
        }
        return spec;
    }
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

// One cache for the process, as there is one host, for the files read in
// parts: tiled files tile by tile, untiled OpenEXR and TIFF files in bands
// (TextureInput). Left to the process's end: OpenImageIO's own statics may
// be gone by the time a static destructor here would run.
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

// The cache's bound: the render's, but never less than the pieces the
// threads hold need. The image library aborts the process once the memory
// it holds reaches ten times its bound, and what a thread holds cannot be
// given up: up to three pieces (its last tile here, and two the cache keeps
// for it), and one it reads. So the bound is at least half a piece for each
// thread that looks textures up, and one more.
class Bound {
public:
    void setMB(float megabytes) { update([&] { requested_ = megabytes; }); }
    void opened(size_t pieceBytes) { update([&] { largestPiece_ = std::max(largestPiece_, pieceBytes); }); }
    void threadStarts() { update([&] { ++threads_; }); }
    void threadEnds() { update([&] { --threads_; }); }

private:
    template <class Change>
    void update(Change change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        const double floor = (threads_ + 1) * static_cast<double>(largestPiece_) / 2 / 1048576.0;
        const float mb = static_cast<float>(std::max(static_cast<double>(requested_), std::ceil(floor)));
        if (mb == applied_) return;
        applied_ = mb;
        [[maybe_unused]] CacheCall call;
        cache()->attribute("max_memory_MB", mb);
    }
    std::mutex mutex_;
    float requested_ = kDefaultTextureCacheMB, applied_ = kDefaultTextureCacheMB;
    size_t largestPiece_ = 0;
    int threads_ = 0;
};

Bound& bound() {
    static Bound* b = new Bound;  // used by threads' ends until the process's
    return *b;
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
        if (info) return info;
        bound().threadStarts();
        [[maybe_unused]] CacheCall call;
        info = cache()->create_thread_info();
        return info;
    }
    ~LastTile() {
        release();
        if (!info) return;
        {
            [[maybe_unused]] CacheCall call;
            cache()->destroy_thread_info(info);
        }
        bound().threadEnds();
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

// How the samples of a file read whole are held: in the file's own
// precision where the host converts it as the cache would, else as floats.
SampleType heldType(const OIIO::ImageSpec& spec) {
    if (!spec.channelformats.empty()) return SampleType::Float;
    if (spec.format == OIIO::TypeDesc::UINT8) return SampleType::UInt8;
    if (spec.format == OIIO::TypeDesc::UINT16) return SampleType::UInt16;
    if (spec.format == OIIO::TypeDesc::HALF) return SampleType::Half;
    return SampleType::Float;
}

OIIO::TypeDesc typeOf(SampleType type) {
    switch (type) {
    case SampleType::UInt8: return OIIO::TypeDesc::UINT8;
    case SampleType::UInt16: return OIIO::TypeDesc::UINT16;
    case SampleType::Half: return OIIO::TypeDesc::HALF;
    case SampleType::Float: break;
    }
    return OIIO::TypeDesc::FLOAT;
}

PixelLayout wholeLayout(const OIIO::ImageSpec& spec) {
    PixelLayout layout;
    layout.width = spec.width;
    layout.height = spec.height;
    layout.channels = std::min(spec.nchannels, 4);
    layout.type = heldType(spec);
    return layout;
}

// Whether the cache reads the file in more than one piece.
bool inParts(const OIIO::ImageSpec& spec) {
    return spec.tile_width > 0 && (spec.tile_width < spec.width || spec.tile_height < spec.height);
}

}  // namespace

void setCacheMB(float megabytes) { bound().setMB(megabytes); }

OpenedTexture openTexture(const std::string& path, const char* reader, const std::string& what) {
    auto refuse = [&](const std::string& why) {
        return SceneError("cannot read " + what + (why.empty() ? "" : ": " + shownPath(why)));
    };
    OIIO::ImageSpec spec;
    OpenedTexture t;
    const std::string format = reader;
    if (format == "openexr" || format == "tiff") {
        OIIO::ImageCache::Perthread* thread = lastTile.thread();
        {
            [[maybe_unused]] CacheCall call;
            OIIO::ImageCache* ic = cache();
            const OIIO::ustring file(path);
            // The file as it is now, not as an earlier scene saw it, read
            // through TextureInput by the reader of its format.
            OIIO::ImageSpec config;
            config.attribute("tq:reader", format);
            ic->add_file(file, [] { return static_cast<OIIO::ImageInput*>(new TextureInput); }, &config, true);
            OIIO::ImageCache::ImageHandle* handle = ic->get_image_handle(file, thread);
            if (!handle || !ic->get_imagespec(handle, thread, spec, 0, 0, true)) throw refuse(reasonOf(ic->geterror(), path));
            if (inParts(spec)) t.handle = handle;
        }
        checkHeader(spec, what);
        if (t.handle) bound().opened(spec.tile_bytes(true));
    } else {
        auto in = OIIO::ImageInput::create(format, false);
        if (!in || !in->open(path, spec)) throw refuse(reasonOf(in ? in->geterror() : OIIO::geterror(), path));
        checkHeader(spec, what);
    }
    t.width = spec.width;
    t.height = spec.height;
    t.channels = spec.nchannels;
    t.originX = spec.x;
    t.originY = spec.y;
    t.originZ = spec.z;
    if (!t.handle) t.whole = wholeLayout(spec);
    return t;
}

bool readPixels(const std::string& path, const char* reader, const PixelLayout& expected, HeldPixels& pixels,
                std::string& why) {
    try {
        RegularFile regular(path, UINT64_MAX, "texture image");
    } catch (const FileError& e) {
        why = e.why();  // the caller names the file
        return false;
    }
    auto in = OIIO::ImageInput::create(reader, false);
    OIIO::ImageSpec spec;
    if (!in || !in->open(path, spec)) {
        why = reasonOf(in ? in->geterror() : OIIO::geterror(), path);
        return false;
    }
    if (!(wholeLayout(spec) == expected) || spec.depth > 1) {
        why = "the file changed after its header was read";
        return false;
    }
    pixels.layout = expected;
    try {
        pixels.allocate();
    } catch (const std::bad_alloc&) {
        why = "out of memory for its " + std::to_string(expected.bytes()) + " bytes of pixels";
        return false;
    }
    // A reader may report damage beside pixels it makes up.
    if (!in->read_image(0, 0, 0, expected.channels, typeOf(expected.type), pixels.samples()) || in->has_error()) {
        why = reasonOf(in->geterror(), path);
        pixels.storage.clear();
        return false;
    }
    return true;
}

}  // namespace tqhost
