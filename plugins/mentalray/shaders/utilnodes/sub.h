// Parameter records of the difference nodes.
#ifndef TQ_UTILNODES_SUB_H
#define TQ_UTILNODES_SUB_H

#include "records.h"

struct _tqSubScalarParams : tq::ScalarPair {};
struct _tqSubVectorParams : tq::VectorPair {};
struct _tqSubColor_v2Params : tq::ColorPairOverride {};

#endif
