// Grid mode: one evaluation of a root instance per pixel, like a shader test bench.
#include "render/gridmode.h"

#include <algorithm>
#include <cstring>

#include "render/memoryneeds.h"
#include "render/threads.h"

namespace tqhost {

// Every field is rewritten for each pixel, so a state reused across pixels keeps nothing from the
// one before. Example: width 4, height 2, pixel (1, 0) gives raster (1.5, 1.5) and u, v = 0.375,
// 0.75; the top row has the highest raster y.
void gridState(SampleState& s, int x, int y, int width, int height) {
    miState& st = s.state;
    s.camera.xResolution = width;
    s.camera.yResolution = height;
    st.rasterX = static_cast<float>(x) + 0.5f;
    st.rasterY = static_cast<float>(height - 1 - y) + 0.5f;
    float u = st.rasterX / static_cast<float>(width);
    float v = st.rasterY / static_cast<float>(height);
    st.rayType = rayTypeEye;
    st.rayOrigin = miVector{u, v, 1.0f};
    st.rayDirection = miVector{0.0f, 0.0f, -1.0f};
    st.rayLength = 1.0;
    st.point = miVector{u, v, 0.0f};
    st.normal = miVector{0.0f, 0.0f, 1.0f};
    st.geometricNormal = st.normal;
    st.dotND = -1.0f;
    // The texture list is rebuilt only when it does not hold exactly one entry; after the first
    // pixel the single entry is overwritten in place.
    if (s.textureCoords.size() != 1) s.setTextureCoords({miVector{u, v, 0.0f}});
    else s.textureCoords[0] = miVector{u, v, 0.0f};
}

// Colours keep their own alpha; every other kind gets alpha 1, and integer-like kinds are read as
// ints and converted.
void resultToRgba(const Type& type, const void* result, float rgba[4]) {
    const float* f = static_cast<const float*>(result);
    const int* i = static_cast<const int*>(result);
    switch (type.kind) {
    case Kind::Color:
        for (int c = 0; c < 4; ++c) rgba[c] = f[c];
        return;
    case Kind::Vector:
        rgba[0] = f[0], rgba[1] = f[1], rgba[2] = f[2], rgba[3] = 1.0f;
        return;
    case Kind::Scalar:
        rgba[0] = rgba[1] = rgba[2] = f[0], rgba[3] = 1.0f;
        return;
    case Kind::Integer:
    case Kind::Boolean:
    case Kind::Tag:
        rgba[0] = rgba[1] = rgba[2] = static_cast<float>(i[0]), rgba[3] = 1.0f;
        return;
    // A field counts only if the record's size covers its four bytes: an 8-byte record gives (f0,
    // f1, 0, 1).
    default:
        // A record of several scalars: its first three fields.
        for (int c = 0; c < 3; ++c) rgba[c] = (type.size >= 4u * (c + 1)) ? f[c] : 0.0f;
        rgba[3] = 1.0f;
        return;
    }
}

// One job per row; each thread keeps its own SampleState across the rows it takes.
Image renderGrid(Host& host, Instance& root, int width, int height, int threads, bool progress) {
    Image image;
    image.width = width;
    image.height = height;
    allocateImage(image);
    // Zero or negative thread counts render on the calling thread alone.
    if (threads < 1) threads = 1;
    const Type& type = root.decl().result;
    runJobs(height, threads, progress, [&](SampleState& s, int y) {
        // Sized to the result type plus 16 bytes, made once per row and cleared before each
        // pixel's call.
        ResultBuffer<512> result(type.size + 16);
        for (int x = 0; x < width; ++x) {
            gridState(s, x, y, width, height);
            result.clear();
            host.call(root, result.data(), s.get());
            resultToRgba(type, result.data(), image.at(x, y));
        }
    });
    return image;
}

GridMode::GridMode(Host& host, Instance& root, int width, int height, std::vector<ImageFile> images)
    : RenderMode(host, std::move(images)), root_(root), width_(width), height_(height) {}

void GridMode::begin(const RenderContext& context) {
    RenderMode::begin(context);
    refuseUnwritten("grid", true);
    // Without an output directory no file is written, so writing the image files is not counted.
    const MemoryNeeds needs = imageNeeds(width_, height_, 1, context.outputDir.empty() ? std::vector<ImageFile>{} : images_,
                                         context.threads);
    checkRoom(needs, context);
}

Image GridMode::render(const RenderContext& context) {
    return renderGrid(host_, root_, width_, height_, context.threads, context.progress);
}

// Each name gives two instance records: one carrying the name, and an unnamed leaf whose parent is
// that record; the bands are the leaves' tags, in the order of `names`.
Instance& objectBands(Host& host, Instance& root, const std::vector<std::string>& names) {
    std::vector<miTag> bands;
    for (const std::string& name : names) {
        miInstance leaf{};
        leaf.parentTag = host.db().addInstance(miInstance{}, name);
        bands.push_back(host.db().addInstance(leaf));
    }
    Declaration d;
    d.name = "tqhostObjects:" + root.name();
    d.result = root.decl().result;
    Instance* target = &root;
    // The shader captures the band tags by value and `root` by pointer, so it outlives this call
    // but not `host` or `root`.
    ShaderFunction& fn = host.addBuiltin(d, [&host, target, bands](void* result, miState* state, void*) {
        int width = state->camera ? state->camera->xResolution : 0;
        size_t band = 0;
        // Band = floor(rasterX) × bands / width: with 3 names and width 10, raster x 7.5 gives 7 ×
        // 3 / 10 = 2, the third band. Without a camera or outside the raster, band 0.
        if (width > 0 && state->rasterX >= 0.0f && state->rasterX < static_cast<float>(width))
            band = std::min(bands.size() - 1, static_cast<size_t>(state->rasterX) * bands.size() / width);
        state->instanceTag = bands[band];
        return host.call(*target, result, state);
    });
    return host.create(fn, "(objects of " + root.name() + ")");
}

}  // namespace tqhost
