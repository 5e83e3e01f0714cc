// Parameter records of the ceiling nodes.
#ifndef TQ_UTILNODES_CEILING_H
#define TQ_UTILNODES_CEILING_H

#include "inputrecords.h"

struct _tqCeilScalarParams : tq::ScalarInput {};
struct _tqCeilVectorParams : tq::VectorInput {};
// Version 2 without an alpha override.
struct _tqCeilColor_v2Params : tq::ColorInput {};

static_assert(sizeof(_tqCeilScalarParams) == 4 && sizeof(_tqCeilVectorParams) == 12 &&
                  sizeof(_tqCeilColor_v2Params) == 16,
              "ceiling record sizes");

#endif
