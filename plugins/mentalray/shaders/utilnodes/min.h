// Parameter records of the minimum nodes.
#ifndef TQ_UTILNODES_MIN_H
#define TQ_UTILNODES_MIN_H

#include "records.h"

struct _tqMinScalarParams : tq::ScalarPair {};
struct _tqMinVectorParams : tq::VectorPair {};
struct _tqMinColor_v2Params : tq::ColorPairOverride {};

#endif
