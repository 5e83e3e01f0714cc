// Parameter record of the scalar clamp node.
#ifndef TQ_UTILNODES_CLAMP_H
#define TQ_UTILNODES_CLAMP_H

#include "inputrecords.h"

struct _tqClampScalarParams : tq::ScalarRange {};

static_assert(sizeof(_tqClampScalarParams) == 12 && offsetof(_tqClampScalarParams, min) == 4 &&
                  offsetof(_tqClampScalarParams, max) == 8,
              "clamp record layout");

#endif
