/* The light-list mode of shaders that take a light array beside a
 * `lightMode`: 1 keeps the given lights that belong to the scene's light set,
 * 2 takes the scene's lights but the given ones, any other mode keeps the
 * list. Count and list are replaced in place. */
#ifndef TQ_MRLIGHTLIST_H
#define TQ_MRLIGHTLIST_H

#include "mrshader.h"

static inline void tqApplyLightMode(miInteger mode, miInteger *count, miTag **lights, miState *state) {
    if (mode == 1) mi_inclusive_lightlist(count, lights, state);
    else if (mode == 2) mi_exclusive_lightlist(count, lights, state);
}

#endif
