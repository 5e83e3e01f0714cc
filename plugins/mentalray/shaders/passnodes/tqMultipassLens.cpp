// What the multipass lenses share: the flag messages and the trace of an eye
// ray with its pass data block.
#include "tqMultipassLens.h"

#include <memory>

#include "tqMultipassData.h"

// Writes one info line per flag, naming the lens and the buffer index.
void logFlag(const char* name, int k, int value) {
    if (value) mi_info("%s - user frame buffer %d evaluation enabled\n", name, k);
    else mi_info("%s - user frame buffer %d evaluation disabled\n", name, k);
}

// Publishes the block's address under tqMultipassDataKey_v5, traces the eye ray with the state's
// own origin and direction, and withdraws the entry when published leaves its scope. The block is
// freed later, when the function returns.
miBoolean traceWithBlock(miColor* result, miState* state, int userFrameBuffersEnable, const std::vector<int>& fbEnable) {
    std::unique_ptr<_tqMultipassData_v5> block(new _tqMultipassData_v5);
    // Room for ten entries is reserved; the assignment below may still reallocate if more than ten
    // flags are given.
    block->passColors.reserve(10);
    block->fbEnable.reserve(10);
    block->fbEnable = fbEnable;
    block->currentPass = -1;
    block->userFrameBuffersEnable = userFrameBuffersEnable;
    struct Published {
        miState* state;
        ~Published() { mi_shaderstate_set(state, tqMultipassDataKey_v5, nullptr, 0, 1); }
    };
    _tqMultipassData_v5* address = block.get();
    // The stored bytes are the pointer itself, sizeof address of them, so shaders reading this key
    // get a _tqMultipassData_v5 pointer.
    mi_shaderstate_set(state, tqMultipassDataKey_v5, &address, sizeof address, 1);
    miBoolean traced;
    {
        Published published{state};
        miColor colour{0.0f, 0.0f, 0.0f, 0.0f};
        traced = mi_trace_eye(&colour, state, &state->rayOrigin, &state->rayDirection);
        // result is written only on a successful trace; on failure the caller's colour is left as
        // it was.
        if (traced) *result = colour;
    }
    // The block is reset only after the entry has been withdrawn, so no shader sees it emptied
    // during the trace.
    block->passColors.clear();
    block->currentPass = -1;
    block->fbEnable.clear();
    block->userFrameBuffersEnable = 0;
    return traced;
}
