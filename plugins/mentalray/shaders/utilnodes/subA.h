// Parameter records of the absolute difference nodes.
#ifndef TQ_UTILNODES_SUBA_H
#define TQ_UTILNODES_SUBA_H

#include "records.h"

struct _tqSubAScalarParams : tq::ScalarPair {};
struct _tqSubAVectorParams : tq::VectorPair {};
struct _tqSubAColor_v2Params : tq::ColorPairOverride {};
struct _tqSubAColorParams : tq::ColorPair {};

#endif
