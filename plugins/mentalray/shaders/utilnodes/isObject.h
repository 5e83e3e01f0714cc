// Parameter record of the object test.
#ifndef TQ_UTILNODES_ISOBJECT_H
#define TQ_UTILNODES_ISOBJECT_H

#include <cstddef>

#include "mrshader.h"

struct _tqIsObjectParams {
    miTag name;
};

static_assert(sizeof(_tqIsObjectParams) == 4 && offsetof(_tqIsObjectParams, name) == 0, "object test layout");

#endif
