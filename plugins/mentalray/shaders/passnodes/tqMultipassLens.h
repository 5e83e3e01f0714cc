// Parameter records of the multipass lens shaders.
#ifndef TQ_PASSNODES_TQMULTIPASSLENS_H
#define TQ_PASSNODES_TQMULTIPASSLENS_H

#include <cstddef>

#include "mrshader.h"

struct _tqMultipassLens_v5Params {
    miBoolean userFrameBuffersEnable;
    miInteger i_fbEnable;
    miInteger n_fbEnable;
    miBoolean fbEnable[1];
};

struct _tqMultipassLens8_v5Params {
    miBoolean userFrameBuffersEnable;
    miBoolean fbEnable[8];  // fb0Enable to fb7Enable
};

static_assert(sizeof(_tqMultipassLens_v5Params) == 16, "multipass lens record");
static_assert(offsetof(_tqMultipassLens_v5Params, fbEnable) == 12, "multipass lens record");
static_assert(sizeof(_tqMultipassLens8_v5Params) == 36, "multipass lens 8 record");

#endif
