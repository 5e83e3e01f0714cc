// Per-sample data and the shader state of a sample.
#include <cstring>

#include "core/sample.h"

namespace tqhost {

// A state's `renderer` field points at its sample's data; copies of the state
// (children) carry it along.
SampleScope::SampleScope(miState& state, int x, int row) : state_(state), saved_(state.renderer) {
    data.x = x;
    data.row = row;
    state.renderer = &data;
}

SampleScope::~SampleScope() { state_.renderer = saved_; }

SampleData* sampleOf(const miState* state) { return state ? static_cast<SampleData*>(state->renderer) : nullptr; }

}  // namespace tqhost

