// Shading states of the host and the sentinel of result buffers.
#include <cstring>

#include "core/state.h"

namespace tqhost {

// This is the float whose four bytes are all kSentinelByte. memcpy, rather than a pointer cast,
// reads it within the aliasing rules.
float sentinelFloat() {
    float f;
    unsigned char b[4] = {kSentinelByte, kSentinelByte, kSentinelByte, kSentinelByte};
    std::memcpy(&f, b, 4);
    return f;
}

bool isSentinel(const void* p, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != kSentinelByte) return false;
    // A size of zero counts as sentinel.
    return true;
}

SampleState::SampleState() {
    camera.xResolution = 640;
    camera.yResolution = 480;
    // The state points at this struct's own members, which is why copying is deleted.
    state.camera = &camera;
    state.options = &options;
    state.rayType = rayTypeEye;
}

void SampleState::setTextureCoords(std::vector<miVector> coords) {
    textureCoords = std::move(coords);
    // The pointer refers into the owned vector, so it stays valid until the next call. Empty input
    // gives null and a count of 0.
    state.textureCoords = textureCoords.empty() ? nullptr : textureCoords.data();
    state.textureCount = static_cast<miInteger>(textureCoords.size());
}

}  // namespace tqhost
