// Shading states that the host hands to shaders, and the test aids of
// evaluation: the trace entry and the sentinel of result buffers.
#ifndef TQHOST_STATE_H
#define TQHOST_STATE_H

#include <cstddef>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/errors.h"

namespace tqhost {

struct TraceEntry {
    std::string instance;
    std::string field;  // "input1", "values[2]"; "(run)" when the instance itself ran
    bool operator==(const TraceEntry& o) const { return instance == o.instance && field == o.field; }
};

// Fill byte of result buffers, so that an unwritten component shows.
constexpr unsigned char kSentinelByte = 0xA5;
TQHOST_API float sentinelFloat();
TQHOST_API bool isSentinel(const void* p, size_t size);

// A shading state with the records it points at, owned together.
struct TQHOST_API SampleState {
    SampleState();
    SampleState(const SampleState&) = delete;
    miState state{};
    miCamera camera{};
    miOptions options{};
    std::vector<miVector> textureCoords;
    void setTextureCoords(std::vector<miVector> coords);
    miState* operator->() { return &state; }
    miState* get() { return &state; }
};

}  // namespace tqhost

#endif
