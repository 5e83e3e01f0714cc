// Texture records and their lookups.
#include <cmath>
#include <cstring>
#include <vector>

#include "tqhost/texture.h"

namespace tqhost {

namespace {

// A texture record is the header's bytes followed by `count` floats; an empty name leaves the
// record unnamed.
miTag addTextureRecord(Host& host, const TextureRecord& header, const float* pixels, size_t count,
                       const std::string& name) {
    std::vector<unsigned char> bytes(sizeof header + count * sizeof(float));
    std::memcpy(bytes.data(), &header, sizeof header);
    // Pixels may be null with a count of 0, as for coordinate textures, so nothing is copied then.
    if (count) std::memcpy(bytes.data() + sizeof header, pixels, count * sizeof(float));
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

}  // namespace

miTag addImageTexture(Host& host, const Image& image, const std::string& name) {
    // An image with no pixels is refused before anything is stored.
    if (image.width < 1 || image.height < 1) throw SceneError("texture '" + name + "' has no pixels");
    TextureRecord header{textureImage, image.width, image.height, 0};
    return addTextureRecord(host, header, image.pixels.data(), image.pixels.size(), name);
}

miTag addCoordinateTexture(Host& host, const std::string& name) {
    TextureRecord header{textureCoordinates, 0, 0, 0};
    return addTextureRecord(host, header, nullptr, 0, name);
}

miTag loadImageTexture(Host& host, const std::string& path, const std::string& name) {
    return addImageTexture(host, readImage(path), name);
}

// Blends the four texels nearest the coordinates bilinearly; on any failure the result is left as
// 0, 0, 0, 0.
miBoolean lookupTexture(Host& host, miColor* result, miTag texture, const miVector* coords) {
    if (!result) return miFALSE;
    *result = miColor{0, 0, 0, 0};
    if (!coords || texture == miNULLTAG || host.db().type(texture) != dbTypeTexture) return miFALSE;
    if (host.db().size(texture) < sizeof(TextureRecord)) return miFALSE;
    const unsigned char* bytes = static_cast<const unsigned char*>(host.db().access(texture));
    // Unpins the record on every return after access().
    struct Unpin {
        Host& h;
        miTag t;
        ~Unpin() { h.db().unpin(t); }
    } unpin{host, texture};
    TextureRecord header;
    std::memcpy(&header, bytes, sizeof header);
    // A coordinate texture gives the coordinates themselves as the colour, with alpha 1.
    if (header.kind == textureCoordinates) {
        *result = miColor{coords->x, coords->y, coords->z, 1.0f};
        return miTRUE;
    }
    if (header.kind != textureImage || header.width < 1 || header.height < 1) return miFALSE;
    size_t count = static_cast<size_t>(header.width) * header.height * 4;
    // The record must hold width × height × 4 floats; a shorter one is refused.
    if (host.db().size(texture) < sizeof header + count * sizeof(float)) return miFALSE;
    if (!std::isfinite(coords->x) || !std::isfinite(coords->y)) return miFALSE;
    const float* pixels = reinterpret_cast<const float*>(bytes + sizeof header);
    // Texel centres sit at (i + 0.5) / width; v counts from the bottom row.
    double x = static_cast<double>(coords->x) * header.width - 0.5;
    // v = 1 gives -0.5 for any height, the top row's centre less half a texel.
    double y = (1.0 - static_cast<double>(coords->y)) * header.height - 0.5;
    // Limits far coordinates, such as u = 1e9, so floor(x) + 1 stays within int range; clampIndex
    // then holds the edge.
    x = std::fmin(std::fmax(x, -1.0), header.width);
    y = std::fmin(std::fmax(y, -1.0), header.height);
    double fx = x - std::floor(x), fy = y - std::floor(y);
    // At x = -0.5 both x0 and x1 clamp to 0, so the blend gives the edge texel.
    int x0 = clampIndex(std::floor(x), header.width), x1 = clampIndex(std::floor(x) + 1, header.width);
    int y0 = clampIndex(std::floor(y), header.height), y1 = clampIndex(std::floor(y) + 1, header.height);
    auto texel = [&](int tx, int ty, int c) {
        // Texels are stored row by row with four floats each, row 0 first.
        return static_cast<double>(pixels[(static_cast<size_t>(ty) * header.width + tx) * 4 + c]);
    };
    float out[4];
    for (int c = 0; c < 4; ++c) {
        double top = texel(x0, y0, c) * (1 - fx) + texel(x1, y0, c) * fx;
        double bottom = texel(x0, y1, c) * (1 - fx) + texel(x1, y1, c) * fx;
        out[c] = static_cast<float>(top * (1 - fy) + bottom * fy);
    }
    *result = miColor{out[0], out[1], out[2], out[3]};
    return miTRUE;
}

}  // namespace tqhost
