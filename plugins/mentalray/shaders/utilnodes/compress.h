// Parameter records of the compress nodes.
#ifndef TQ_UTILNODES_COMPRESS_H
#define TQ_UTILNODES_COMPRESS_H

#include "inputrecords.h"

// Each record adds no field to its base, so its size and offsets are the base's, and the asserts
// below pin them. For example, the scalar record is 12 bytes with max at 8.
struct _tqCompressScalarParams : tq::ScalarRange {};
struct _tqCompressVectorParams : tq::VectorRange {};
struct _tqCompressColor_v2Params : tq::ColorRangeOverride {};

static_assert(sizeof(_tqCompressScalarParams) == 12 && offsetof(_tqCompressScalarParams, max) == 8, "scalar record");
static_assert(sizeof(_tqCompressVectorParams) == 36 && offsetof(_tqCompressVectorParams, max) == 24, "vector record");
// The colour record, at 64 bytes, is larger than two colours. These checks fix where its two alpha
// scalars sit: minAlpha at 36 and maxAlpha at 60.
static_assert(sizeof(_tqCompressColor_v2Params) == 64 && offsetof(_tqCompressColor_v2Params, minAlpha) == 36 &&
                  offsetof(_tqCompressColor_v2Params, maxAlpha) == 60,
              "colour record");

#endif
