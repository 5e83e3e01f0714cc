// Parameter record of the shadow pass.
#ifndef TQ_UTILNODES_SHADOWPASS_H
#define TQ_UTILNODES_SHADOWPASS_H

#include <cstddef>

#include "mrshader.h"

// lights is an array parameter: i_lights is its start and n_lights its length, and both go to
// tqWorkingLights.
struct _tqShadowPassParams {
    miInteger lightMode;
    miInteger i_lights;
    miInteger n_lights;
    miTag lights[1];
};

static_assert(sizeof(_tqShadowPassParams) == 16 && offsetof(_tqShadowPassParams, i_lights) == 4 &&
                  offsetof(_tqShadowPassParams, n_lights) == 8 && offsetof(_tqShadowPassParams, lights) == 12,
              "shadow pass record");

#endif
