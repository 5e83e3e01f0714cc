// Parameter records of the floor nodes.
#ifndef TQ_UTILNODES_FLOOR_H
#define TQ_UTILNODES_FLOOR_H

#include "inputrecords.h"

struct _tqFloorScalarParams : tq::ScalarInput {};
struct _tqFloorVectorParams : tq::VectorInput {};
// Version 2 without an alpha override.
struct _tqFloorColor_v2Params : tq::ColorInput {};

static_assert(sizeof(_tqFloorScalarParams) == 4 && sizeof(_tqFloorVectorParams) == 12 &&
                  sizeof(_tqFloorColor_v2Params) == 16,
              "floor record sizes");

#endif
