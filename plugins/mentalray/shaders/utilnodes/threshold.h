// Parameter records of the threshold nodes.
#ifndef TQ_UTILNODES_THRESHOLD_H
#define TQ_UTILNODES_THRESHOLD_H

#include <cstddef>

#include "mrshader.h"

// The input is compared with the threshold. It is kept only if it is at least the threshold;
// otherwise it becomes +0.
struct _tqThresholdScalarParams {
    miScalar input;
    miScalar threshold;
};

struct _tqThresholdVectorParams {
    miVector input;
    miVector threshold;
};

// The threshold has an alpha override, the input none.
struct _tqThresholdColor_v2Params {
    miColor input;
    miColor threshold;
    // dOperandColorNode evaluates thresholdAlpha only when this flag is 0.
    miBoolean thresholdUseAlpha;
    miScalar thresholdAlpha;
};

static_assert(sizeof(_tqThresholdScalarParams) == 8 && offsetof(_tqThresholdScalarParams, threshold) == 4,
              "scalar record");
static_assert(sizeof(_tqThresholdVectorParams) == 24 && offsetof(_tqThresholdVectorParams, threshold) == 12,
              "vector record");
// The two colours take 16 bytes each, so the flag is at 32 and the alpha at 36, for 40 bytes.
static_assert(sizeof(_tqThresholdColor_v2Params) == 40 && offsetof(_tqThresholdColor_v2Params, threshold) == 16 &&
                  offsetof(_tqThresholdColor_v2Params, thresholdUseAlpha) == 32 &&
                  offsetof(_tqThresholdColor_v2Params, thresholdAlpha) == 36,
              "colour record");

#endif
