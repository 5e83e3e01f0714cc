// Renderer functions of a sample: frame-buffer puts, the pass data of
// merges, and the shader state kept per sample.
#include <cmath>

#include "api/export.h"
#include "core/host.h"
#include "core/sample.h"
#include "render/passes.h"

using tqhost::guarded;
using tqhost::host;

// The pixel is the sample's; without one, the state's raster position.
TQ_EXPORT miBoolean mi_fb_put(miState* state, int buffer, void* data) {
    // Both the state and the data must be non-null.
    if (!state || !data) return miFALSE;
    tqhost::FrameBuffers& fb = host().world().frameBuffers;
    int x, row;
    if (const tqhost::SampleData* sample = tqhost::sampleOf(state)) {
        x = sample->x;
        row = sample->row;
    } else {
        // The floor of the raster position must lie inside the buffers. A NaN fails every
        // comparison and is refused.
        float rx = std::floor(state->rasterX), ry = std::floor(state->rasterY);
        if (!(rx >= 0 && rx < static_cast<float>(fb.width()) && ry >= 0 && ry < static_cast<float>(fb.height())))
            return miFALSE;
        x = static_cast<int>(rx);
        // Rows count from the other end of raster y. For example, with a height of 480, ry 0.7
        // floors to 0 and gives row 479.
        row = fb.height() - 1 - static_cast<int>(ry);
    }
    // The pixel's value is written by put, and a put that fails gives miFALSE.
    return fb.put(buffer, x, row, data) ? miTRUE : miFALSE;
}

TQ_EXPORT void* mi_renderpass_access(miState* state, int pass, int buffer) {
    return guarded("mi_renderpass_access", static_cast<void*>(nullptr), [&]() -> void* {
        tqhost::PassSample* sample = tqhost::passSampleOf(host(), state);
        // passOutput selects the output buffers, and each higher number selects one input. Numbers
        // below passOutput or past the last input give null.
        if (!sample || pass < passOutput || pass >= static_cast<int>(sample->inputs.size())) return nullptr;
        tqhost::PassBuffers& buffers = pass == passOutput ? sample->output : sample->inputs[static_cast<size_t>(pass)];
        auto it = buffers.find(buffer);
        // A buffer that is missing or empty gives null, not a pointer into nothing.
        return it == buffers.end() || it->second.empty() ? nullptr : it->second.data();
    });
}

namespace {

// Every entry lives until the sample ends, whatever the lifetime asked for. A
// null value or a size of 0 withdraws the entry.
miBoolean setShaderState(miState* state, const char* key, const void* value, int size) {
    // sampleOf gives null when the state has no sample, so setting a value there fails.
    tqhost::SampleData* sample = tqhost::sampleOf(state);
    if (!sample || !key || size < 0) return miFALSE;
    auto& entries = sample->entries;
    auto it = entries.begin();
    while (it != entries.end() && it->key != key) ++it;
    if (!value || size == 0) {
        if (it != entries.end()) entries.erase(it);
        return miTRUE;
    }
    // A new key is added at the end with an empty value.
    if (it == entries.end()) it = entries.insert(entries.end(), tqhost::SampleData::Entry{key, {}});
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    // The value's bytes are copied, so the caller's buffer may be reused afterwards.
    it->value.assign(bytes, bytes + size);
    return miTRUE;
}

}  // namespace

TQ_EXPORT miBoolean mi_shaderstate_set(miState* state, const char* key, void* value, int size, int) {
    return guarded("mi_shaderstate_set", miFALSE, [&] { return setShaderState(state, key, value, size); });
}

TQ_EXPORT void* mi_shaderstate_get(miState* state, const char* key, int* size) {
    tqhost::SampleData* sample = tqhost::sampleOf(state);
    // The size is set to 0 first, so a miss, a null state or a null key reports a size of 0.
    if (size) *size = 0;
    if (!sample || !key) return nullptr;
    for (auto& e : sample->entries)
        if (e.key == key) {
            if (size) *size = static_cast<int>(e.value.size());
            // The pointer points into the stored entry. It stays valid only until that entry is
            // set again, withdrawn, or its sample ends.
            return e.value.data();
        }
    return nullptr;
}
