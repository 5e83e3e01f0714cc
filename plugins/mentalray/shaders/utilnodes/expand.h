// Parameter records of the expand nodes.
#ifndef TQ_UTILNODES_EXPAND_H
#define TQ_UTILNODES_EXPAND_H

#include "inputrecords.h"

// The three records add no fields of their own, so each expand node's layout is exactly its range
// base from inputrecords.h.
struct _tqExpandScalarParams : tq::ScalarRange {};
struct _tqExpandVectorParams : tq::VectorRange {};
struct _tqExpandColor_v2Params : tq::ColorRangeOverride {};

// Each offset is the sum of the 4-byte fields before it: the scalar max follows input and min at
// 8, and the vector max follows two 12-byte vectors at 24.
static_assert(sizeof(_tqExpandScalarParams) == 12 && offsetof(_tqExpandScalarParams, max) == 8, "scalar record");
static_assert(sizeof(_tqExpandVectorParams) == 36 && offsetof(_tqExpandVectorParams, max) == 24, "vector record");
// The colour offsets add up as input 16 plus min 16 plus the 4-byte flag, giving minAlpha at 36;
// max then starts at 40, and its flag and alpha put maxAlpha at 60.
static_assert(sizeof(_tqExpandColor_v2Params) == 64 && offsetof(_tqExpandColor_v2Params, minAlpha) == 36 &&
                  offsetof(_tqExpandColor_v2Params, maxAlpha) == 60,
              "colour record");

#endif
