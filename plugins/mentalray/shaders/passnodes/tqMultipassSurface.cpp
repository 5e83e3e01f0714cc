// What the multipass surfaces share outside their template.
#include "tqMultipassSurface.h"

#include <cstring>

// The block pointer comes out of the eye ray's shader state entry; entryOk tells callers whether
// that entry existed with a pointer-sized value.
_tqMultipassData_v5* findBlock(miState* state, bool& entryOk) {
    int size = 0;
    void* value = mi_shaderstate_get(state, tqMultipassDataKey_v5, &size);
    // An entry of any other size counts as absent: entryOk turns false and no block is returned,
    // so the surface falls back to the primary colour.
    entryOk = value && size == static_cast<int>(sizeof(void*));
    if (!entryOk) return nullptr;
    _tqMultipassData_v5* block = nullptr;
    std::memcpy(&block, value, sizeof block);
    return block;
}

