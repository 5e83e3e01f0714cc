// The per-eye-ray pass data block that the multipass lens publishes in the
// shader state and the multipass surfaces read and fill.
#ifndef TQ_PASSNODES_TQMULTIPASSDATA_H
#define TQ_PASSNODES_TQMULTIPASSDATA_H

#include <vector>

#include "mrshader.h"

struct _tqMultipassData_v5 {
    int userFrameBuffersEnable = 0;
    std::vector<int> fbEnable;
    std::vector<miColor> passColors;
    int currentPass = -1;
};

// The shader-state key; the value stored under it is the block's address.
static const char* const tqMultipassDataKey_v5 = "TMPDV5";

#endif
