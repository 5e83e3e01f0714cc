// Parameter records of the multipass surface shaders.
#ifndef TQ_PASSNODES_TQMULTIPASSSURFACE_H
#define TQ_PASSNODES_TQMULTIPASSSURFACE_H

#include <cstddef>

#include "mrshader.h"

struct _tqMultipassSurface5Params {
    miColor primary;
    miBoolean usePrimaryPass;
    miInteger primaryPass;
    miInteger i_passes;
    miInteger n_passes;
    miColor passes[1];
};

struct _tqMultipassSurface84Params {
    miColor primary;
    miBoolean usePrimaryPass;
    miInteger primaryPass;
    miColor pass[8];  // pass0 to pass7
};

static_assert(sizeof(_tqMultipassSurface5Params) == 48, "multipass surface record");
static_assert(offsetof(_tqMultipassSurface5Params, passes) == 32, "multipass surface record");
static_assert(sizeof(_tqMultipassSurface84Params) == 152, "multipass surface 8 record");
static_assert(offsetof(_tqMultipassSurface84Params, pass) == 24, "multipass surface 8 record");

#endif
