// Parameter records of the quotient (no zero test) nodes.
#ifndef TQ_UTILNODES_DIV_H
#define TQ_UTILNODES_DIV_H

#include "records.h"

struct _tqDivScalarParams : tq::ScalarPair {};
struct _tqDivVectorParams : tq::VectorPair {};
struct _tqDivColor_v2Params : tq::ColorPairOverride {};

#endif
