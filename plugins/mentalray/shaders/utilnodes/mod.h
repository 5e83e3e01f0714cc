// Parameter records of the remainder with the sign of input1 (fmod in double) nodes.
#ifndef TQ_UTILNODES_MOD_H
#define TQ_UTILNODES_MOD_H

#include "records.h"

struct _tqModScalarParams : tq::ScalarPair {};
struct _tqModVectorParams : tq::VectorPair {};
struct _tqModColor_v2Params : tq::ColorPairOverride {};

#endif
