// Parameter record of the particle light.
#ifndef TQ_UTILNODES_PARTICLELIGHT_H
#define TQ_UTILNODES_PARTICLELIGHT_H

#include <cstddef>

#include "mrshader.h"

// Each array is a start index, a count and one element slot, and its elements are read from the
// slot plus the start index.
struct _tqParticleLightParams {
    miInteger lightCount;
    miInteger i_positions;
    miInteger n_positions;
    miVector positions[1];
    miInteger i_colors;
    miInteger n_colors;
    miColor colors[1];
    miScalar exponent;
    miBoolean shadowEnable;
};

// The offsets are fixed, so a change of field type or order fails the build instead of shifting
// later fields.
static_assert(sizeof(_tqParticleLightParams) == 56 && offsetof(_tqParticleLightParams, positions) == 12 &&
                  offsetof(_tqParticleLightParams, i_colors) == 24 && offsetof(_tqParticleLightParams, colors) == 32 &&
                  offsetof(_tqParticleLightParams, exponent) == 48 &&
                  offsetof(_tqParticleLightParams, shadowEnable) == 52,
              "particle light record");

#endif
