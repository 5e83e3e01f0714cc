// Parameter records of the product nodes.
#ifndef TQ_UTILNODES_MULT_H
#define TQ_UTILNODES_MULT_H

#include "records.h"

struct _tqMultScalarParams : tq::ScalarPair {};
struct _tqMultVectorParams : tq::VectorPair {};
struct _tqMultColor_v2Params : tq::ColorPairOverride {};

#endif
