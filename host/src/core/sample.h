// Per-sample data of the renderer: the pixel of an eye sample and the shader
// state that shaders keep for it (mi_shaderstate_set and _get). Every state
// derived from the eye state (lens children, materials, secondary rays)
// carries it; it ends with the sample.
#ifndef TQHOST_SHADERSTATE_H
#define TQHOST_SHADERSTATE_H

#include <string>
#include <vector>

#include "mrshader.h"
#include "core/errors.h"

namespace tqhost {

struct SampleData {
    int x = -1, row = -1;  // pixel, rows from the top
    bool eyeHitRecorded = false;
    struct Entry {
        std::string key;
        std::vector<unsigned char> value;
    };
    std::vector<Entry> entries;
};

// Makes `state` the eye state of one sample at pixel (x, row) while it lives.
class TQHOST_API SampleScope {
public:
    SampleScope(miState& state, int x, int row);
    ~SampleScope();
    SampleScope(const SampleScope&) = delete;
    SampleScope& operator=(const SampleScope&) = delete;
    SampleData data;

private:
    miState& state_;
    void* saved_;
};

// The sample a state belongs to, or null outside a sample.
TQHOST_API SampleData* sampleOf(const miState* state);

}  // namespace tqhost

#endif
