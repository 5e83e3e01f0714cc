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

/* The working list of a light array: evaluates its count, its start index
 * and the array, in that order, then applies the mode. A negative start or
 * count gives no lights rather than a read outside the array. */
static inline void tqWorkingLights(miState *state, miInteger mode, miInteger *countParam, miInteger *startParam,
                                   miTag *array, miInteger *count, miTag **lights) {
    miInteger n = *(miInteger *)mi_eval(state, countParam);
    miInteger first = *(miInteger *)mi_eval(state, startParam);
    miTag *elements = (miTag *)mi_eval(state, array);
    if (first < 0 || n < 0) n = 0;
    *count = n;
    *lights = elements + (first < 0 ? 0 : first);
    tqApplyLightMode(mode, count, lights, state);
}

#endif
