// Texture records and their lookups; files read in parts through the image
// library's cache, the others whole (wholetextures.h); their formats by
// their first bytes (textureformats.h).
#include "image/texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "core/jsonfile.h"
#include "core/names.h"
#include "core/pixelmemory.h"
#include "image/library.h"
#include "image/pngread.h"
#include "image/wholetextures.h"

namespace tqhost {

namespace {

// Whether a loaded file failed to give its pixels: after a failed read the
// cache may hold an empty tile, so a texture that failed once fails for good.
struct FileState {
    // Set by failRead and checked by lookupFile before any read; once true, every lookup of the
    // textures sharing this state returns miFALSE without touching the file again.
    std::atomic<bool> failed{false};
    // Turned true by the first failRead's exchange, so a file that fails on many threads or
    // lookups is logged once.
    std::atomic<bool> said{false};
};

// What follows the header of a file texture, then the path.
struct FileTexture {
    // A non-null handle means the image library opened it and reads it in parts; PNG files and
    // formats read whole leave it null and use `whole` for their layout.
    OpenedTexture opened;
    // Compared by address with pngTextureFormat() to pick the PNG path.
    const TextureFormat* format;
    // The pointer is copied as raw bytes into every record made from this load (sameImageTexture
    // copies the body), so those records share one failure state.
    FileState* state;
};

// One state per load, kept for the process (a few bytes each); a deque does
// not move them.
FileState* newFileState() {
    // Serialises growth of the deque when loads run on several threads.
    static std::mutex mutex;
    static std::deque<FileState> states;
    std::lock_guard<std::mutex> lock(mutex);
    // emplace_back on a deque keeps earlier elements in place, and nothing is ever erased, so the
    // pointers stored in records stay valid for the process.
    return &states.emplace_back();
}

miTag addTextureRecord(Host& host, const TextureRecord& header, const void* body, size_t bodyBytes,
                       const std::string& name) {
    // The record is the header's bytes followed directly by the body; readers memcpy them back
    // out, so the body needs no alignment.
    std::vector<unsigned char> bytes(sizeof header + bodyBytes);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (bodyBytes) std::memcpy(bytes.data() + sizeof header, body, bodyBytes);
    miTag tag = host.db().addRecord(dbTypeTexture, bytes.data(), bytes.size());
    // An empty name leaves the record unnamed.
    if (!name.empty()) host.db().setName(tag, name);
    return tag;
}

// Texel index along one axis for a position in texel units, clamped to the
// image; the position is finite here.
int clampIndex(double p, int size) {
    // footprint has already clamped p to [-1, size], so only these two ends can fall outside; for
    // size 4, p = -1 gives 0 and p = 4 gives 3.
    if (p < 0) return 0;
    if (p > size - 1) return size - 1;
    // p is at least 0 here, so truncation equals floor.
    return static_cast<int>(p);
}

// The texels a lookup blends and their weights.
struct Footprint : TexelSquare {
    double fx, fy;
};

Footprint footprint(const miVector& at, int width, int height) {
    // Texel centres sit at (i + 0.5) / width; v counts from the bottom row.
    double x = static_cast<double>(at.x) * width - 0.5;
    // v = 1 gives y = -0.5, so both rows clamp to row 0 and the lookup takes the top edge.
    double y = (1.0 - static_cast<double>(at.y)) * height - 0.5;
    // Kept within one texel outside the image so the int casts in clampIndex cannot overflow for
    // large but finite coordinates.
    x = std::fmin(std::fmax(x, -1.0), width);
    y = std::fmin(std::fmax(y, -1.0), height);
    Footprint f;
    // The weights lie in [0, 1); the weight for x1 is fx, and the weight for x0 is 1 - fx.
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
    // Corners in the order (x0,y0), (x1,y0), (x0,y1), (x1,y1); at a clamped edge two of them are
    // the same texel.
    const float *a = texel(f.x0, f.y0), *b = texel(f.x1, f.y0), *c = texel(f.x0, f.y1), *d = texel(f.x1, f.y1);
    float out[4];
    for (int k = 0; k < 4; ++k) {
        // Bilinear: blend along x in each row, then blend the rows along y, in double.
        double top = a[k] * (1 - f.fx) + b[k] * f.fx;
        double bottom = c[k] * (1 - f.fx) + d[k] * f.fx;
        out[k] = static_cast<float>(top * (1 - f.fy) + bottom * f.fy);
    }
    return miColor{out[0], out[1], out[2], out[3]};
}

void failRead(Host& host, miTag texture, const FileTexture& file, const std::string& path, const std::string& why) {
    // Set before the log check so other threads stop reading at once, even while the message is
    // still being written.
    file.state->failed = true;
    // exchange returns the earlier value, so only the first caller goes on to log.
    if (file.state->said.exchange(true)) return;
    const char* name = host.db().name(texture);
    host.log().write(Level::Host, "texture '" + shownName(name ? name : "") + "': cannot read '" + shownPath(path) +
                                      "': " + shownPath(why) + "; its lookups give transparent black");
}

miBoolean lookupFile(Host& host, miTag texture, const TextureRecord& header, const unsigned char* body,
                     size_t bodyBytes, const miVector& at, miColor* result) {
    FileTexture file;
    // A record too short for its FileTexture gives a miss rather than a read past its end.
    if (bodyBytes < sizeof file) return miFALSE;
    std::memcpy(&file, body, sizeof file);
    // Headers may claim up to kMaxTextureChannels, but the texel arrays hold four, so only the
    // first four channels are read.
    const int channels = std::min(header.channels, 4);
    if (channels < 1) return miFALSE;
    // A relaxed load is enough: seeing a stale false only costs one more attempt, which fails the
    // same way.
    if (file.state->failed.load(std::memory_order_relaxed)) return miFALSE;
    const Footprint f = footprint(at, header.width, header.height);
    float texels[4][4];
    std::string why;
    // The path follows the FileTexture without a terminator; its length is whatever the record
    // holds beyond it.
    const char* path = reinterpret_cast<const char*>(body + sizeof file);
    const size_t pathLength = bodyBytes - sizeof file;
    bool read;
    if (file.opened.handle) {
        read = imageLibrary().texels(file.state, file.opened, channels, f, texels, why);
    } else {
        // PNG gets a null reader; every other whole-read format passes its image library reader.
        const char* reader = file.format == pngTextureFormat() ? nullptr : file.format->reader;
        read = wholeTexels(WholeSource{file.state, path, pathLength, reader, file.opened.whole}, channels, f, texels,
                           why);
    }
    if (!read) {
        // A failure with no reason is still reported, as "no pixels".
        failRead(host, texture, file, std::string(path, pathLength), why.empty() ? "no pixels" : why);
        return miFALSE;
    }
    *result = blend(f, [&](int x, int y) { return texels[(y == f.y0 ? 0 : 2) + (x == f.x0 ? 0 : 1)]; });
    return miTRUE;
}

}  // namespace

void setTextureCacheMB(Host& host, float megabytes) {
    // Below 1 MB becomes 1, and so does NaN, since any comparison with NaN is false.
    host.world().textureCacheMB = megabytes >= 1 ? megabytes : 1;  // NaN too
    // The cache is the process's, its bound the render's; a cache not made
    // yet takes it when the render opens its first file.
    setWholeTexturesMB(host.world().textureCacheMB);
    // Only an image library already loaded is told, so changing the option never loads it.
    if (imageLibraryLoaded()) imageLibrary().setCacheMB(host.world().textureCacheMB);
}

void checkTextureHeader(const TextureHeader& h, const std::string& what) {
    auto refuse = [&](const std::string& why) { throw SceneError(what + " " + why); };
    if (h.width < 1 || h.height < 1) refuse("has no pixels");
    if (h.depth > 1) refuse("is a volume of " + std::to_string(h.depth) + " slices, not an image");
    // By short-circuit, width times height is only computed once both sides are within
    // kMaxTextureSide.
    if (h.width > kMaxTextureSide || h.height > kMaxTextureSide || h.width * h.height > kMaxTextureTexels)
        refuse("claims " + std::to_string(h.width) + " x " + std::to_string(h.height) +
               " texels: more than the limit of " + std::to_string(kMaxTextureTexels) + " texels (" +
               std::to_string(kMaxTextureSide) + " per side)");
    if (h.channels < 1 || h.channels > kMaxTextureChannels)
        refuse("claims " + std::to_string(h.channels) + " channels: the limit is " +
               std::to_string(kMaxTextureChannels));
    const bool tiled = h.tileWidth > 0;
    // The limit is on bytes read at once: one tile when tiled (a tileDepth of 0 counts as 1), else
    // the whole image; 64 by 64 tiles of 4-byte texels come to 16384 bytes.
    const long long texels = tiled ? h.tileWidth * h.tileHeight * std::max(h.tileDepth, 1LL) : h.width * h.height;
    const long long bytes = texels * h.texelBytes;
    if (bytes > kMaxTextureReadBytes)
        refuse(std::string(tiled ? "has tiles of " : "is untiled with ") + std::to_string(bytes) +
               " bytes of pixels: more than the limit of " + std::to_string(kMaxTextureReadBytes) +
               " read at once" + (tiled ? "" : "; tile it (oiiotool FILE --tile 64 64 -o FILE.tif)"));
}

namespace {

// 'a', 'b' and 'c'; the first eight, and how many more.
std::string nameList(const std::vector<std::string>& names) {
    // More than eight names show seven and a count: ten names give seven and "and 3 more", while
    // eight are all shown.
    const size_t shown = names.size() > 8 ? 7 : names.size();
    std::string list;
    for (size_t i = 0; i < shown; ++i)
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + "'" + shownName(names[i]) + "'";
    if (shown < names.size()) list += " and " + std::to_string(names.size() - shown) + " more";
    return list;
}

// Whole megabytes, rounded up, as the option takes them.
std::string megabyteCount(uint64_t bytes) { return std::to_string((bytes + 1048575) / 1048576); }

}  // namespace

// Returns an empty string when every whole-read file fits the bound, else a message for the log;
// it may also raise the whole-texture bound.
std::string holdWholeTextures(Host& host, const std::vector<std::pair<std::string, miTag>>& textures) {
    const float bound = host.world().textureCacheMB;
    std::vector<std::string> names;
    std::vector<miTag> seen;
    std::vector<const FileState*> files;
    uint64_t need = 0;
    for (const auto& [name, tag] : textures) {
        // Skips repeated tags, records that are not textures, and records too short to hold a
        // FileTexture.
        if (std::find(seen.begin(), seen.end(), tag) != seen.end() || host.db().type(tag) != dbTypeTexture ||
            host.db().size(tag) < sizeof(TextureRecord) + sizeof(FileTexture))
            continue;
        seen.push_back(tag);
        const unsigned char* bytes = static_cast<const unsigned char*>(host.db().peek(tag));
        TextureRecord header;
        FileTexture file;
        std::memcpy(&header, bytes, sizeof header);
        std::memcpy(&file, bytes + sizeof header, sizeof file);
        // A file that several textures name is held once.
        if (header.kind != textureFile || file.opened.handle ||
            std::find(files.begin(), files.end(), file.state) != files.end())
            continue;
        files.push_back(file.state);
        // Each file is rounded up to a multiple of four bytes; 45 bytes count as 48.
        need += (file.opened.whole.bytes() + 3) / 4 * 4;  // as held, in words
        names.push_back(name);
    }
    // The bound goes back to the option first, so a raise from an earlier call does not linger.
    setWholeTexturesMB(bound);
    if (need <= static_cast<uint64_t>(static_cast<double>(bound) * 1048576.0)) return {};
    const uint64_t spare = memoryRoom().bytes;
    // One texture is always held beyond the bound; several are held only if they need at most half
    // the memory this process has to spare.
    const bool one = names.size() == 1, held = one || need <= spare / 2;
    const std::string them = one ? "it" : "them";
    std::string text = std::string(one ? "texture " : "textures ") + nameList(names) + (one ? " is" : " are") +
                       " read whole (only tiled files, and OpenEXR and TIFF files, are read in parts) and " +
                       (one ? "needs " : "need ") + megabyteCount(need) + " MB" + (one ? "" : " held together") +
                       ", more than the texture cache's " + megabyteCount(static_cast<uint64_t>(bound * 1048576.0)) +
                       " MB";
    const std::string option = "textureCacheMB " + megabyteCount(need) + " would hold " + them;
    if (held) {
        // Raised to at least what they need, so none of them is given up and read again.
        setWholeTexturesMB(std::max(static_cast<double>(bound), need / 1048576.0));
        const std::string how =
            one ? "it is held beyond it" : "they are held together beyond it, as this process has the memory to spare";
        return text + ": " + how + "; " + option + " within it";
    }
    // The option is suggested only when the needed size is within kMaxTextureCacheMB.
    const bool settable = need <= static_cast<uint64_t>(kMaxTextureCacheMB) * 1048576;
    return text + ", and more than half of what this process has to spare (" + megabyteCount(spare) +
           " MB): a lookup of one not held reads its whole file again, which can make the render many times "
           "slower; " + (settable ? option + " where the memory is there, or store " : "store ") + them +
           " as tiled or OpenEXR or TIFF files, which are read in parts";
}

miTag addImageTexture(Host& host, const Image& image, const std::string& name) {
    // The body holds four floats a texel, the layout lookupTexture reads back.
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
    // A device or pipe would be read without end; what a regular file gives
    // is bounded by the header limits. A file missing or empty is said here,
    // in the host's words, whatever reads its format; and so is one whose
    // first bytes show no format, before any reader guesses at the rest.
    const TextureFormat* format;
    try {
        // The file is only probed here and is closed when this scope ends; readers open it again
        // by path.
        RegularFile regular(path, UINT64_MAX, "texture image");
        if (regular.size() == 0) throw SceneError("cannot read " + what + ": the file is empty");
        const std::string head = textureFirstBytes(regular, path);
        format = textureFormatOf(head);
        if (!format) throw SceneError("cannot read " + what + ": " + notATextureImage(path, head));
        // Such a reader's header is the whole file.
        if (format->readAtOpen && regular.size() > static_cast<uint64_t>(kMaxTextureReadBytes))
            throw SceneError(what + " is " + format->article + " " + format->name + " file of " +
                             std::to_string(regular.size()) + " bytes, read whole to find its header: more than the " +
                             "limit of " + std::to_string(kMaxTextureReadBytes) + " read at once");
    } catch (const FileError& e) {
        throw SceneError(what + ": " + e.why());
    }
    // Value-initialised, so a PNG leaves opened.handle null and is read whole.
    FileTexture ref{};
    // Each load gets its own state, so loading the same path again does not inherit an earlier
    // failure.
    ref.state = newFileState();
    ref.format = format;
    // PNG headers are read with libpng and held to the same limits, without loading the image
    // library.
    if (format == pngTextureFormat()) {
        PixelLayout layout;
        std::string why;
        if (!readPngLayout(path, layout, why)) throw SceneError("cannot read " + what + ": " + shownPath(why));
        TextureHeader claims;
        claims.width = layout.width;
        claims.height = layout.height;
        claims.channels = layout.channels;
        claims.texelBytes = static_cast<long long>(layout.channels * sampleBytes(layout.type));
        checkTextureHeader(claims, what);
        ref.opened.width = layout.width;
        ref.opened.height = layout.height;
        ref.opened.channels = layout.channels;
        ref.opened.whole = layout;
        setWholeTexturesMB(host.world().textureCacheMB);
    } else {
        const ImageLibrary& library = imageLibrary();
        // The bound is set before opening so that a cache created by this open takes it.
        library.setCacheMB(host.world().textureCacheMB);
        setWholeTexturesMB(host.world().textureCacheMB);
        ref.opened = library.openTexture(path, format->reader, what);
    }
    TextureRecord header{textureFile, ref.opened.width, ref.opened.height, ref.opened.channels};
    // The body is the FileTexture followed by the path's bytes, with no terminator.
    std::vector<unsigned char> body(sizeof ref + path.size());
    std::memcpy(body.data(), &ref, sizeof ref);
    std::memcpy(body.data() + sizeof ref, path.data(), path.size());
    return addTextureRecord(host, header, body.data(), body.size(), name);
}

miTag sameImageTexture(Host& host, miTag loaded, const std::string& name) {
    const size_t size = host.db().size(loaded);
    if (host.db().type(loaded) != dbTypeTexture || size < sizeof(TextureRecord))
        throw SceneError("texture '" + shownName(name) + "': no texture to share");
    const unsigned char* bytes = static_cast<const unsigned char*>(host.db().peek(loaded));
    TextureRecord header;
    std::memcpy(&header, bytes, sizeof header);
    // The body is copied byte for byte, so the new record shares the loaded one's file state and
    // its failure.
    return addTextureRecord(host, header, bytes + sizeof header, size - sizeof header, name);
}

miBoolean lookupTexture(Host& host, miColor* result, miTag texture, const miVector* coords) {
    if (!result) return miFALSE;
    *result = miColor{0, 0, 0, 0};
    if (!coords || texture == miNULLTAG || host.db().type(texture) != dbTypeTexture) return miFALSE;
    const size_t size = host.db().size(texture);
    if (size < sizeof(TextureRecord)) return miFALSE;
    // access pins the record; Unpin releases it on every return path.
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
    // Non-finite coordinates are refused here, which footprint and clampIndex rely on.
    if (!std::isfinite(coords->x) || !std::isfinite(coords->y)) return miFALSE;
    const unsigned char* body = bytes + sizeof header;
    if (header.kind == textureFile) return lookupFile(host, texture, header, body, size - sizeof header, *coords, result);
    const size_t count = static_cast<size_t>(header.width) * header.height * 4;
    // An image record too short for its claimed pixels gives a miss rather than a read past its
    // end.
    if (size < sizeof header + count * sizeof(float)) return miFALSE;
    const float* pixels = reinterpret_cast<const float*>(body);
    *result = blend(footprint(*coords, header.width, header.height), [&](int x, int y) {
        // Rows are stored top first, four floats a texel.
        return pixels + (static_cast<size_t>(y) * header.width + x) * 4;
    });
    return miTRUE;
}

}  // namespace tqhost
