// Parameter records of the maximum nodes.
#ifndef TQ_UTILNODES_MAX_H
#define TQ_UTILNODES_MAX_H

#include "records.h"

struct _tqMaxScalarParams : tq::ScalarPair {};
struct _tqMaxVectorParams : tq::VectorPair {};
struct _tqMaxColor_v2Params : tq::ColorPairOverride {};

#endif
