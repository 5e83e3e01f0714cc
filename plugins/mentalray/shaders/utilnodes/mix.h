// Parameter records of the percentage mix nodes: the two-operand layouts
// with the amount at the end.
#ifndef TQ_UTILNODES_MIX_H
#define TQ_UTILNODES_MIX_H

#include <cstddef>

#include "mrshader.h"

struct _tqMixScalarParams {
    miScalar input1;
    miScalar input2;
    // Clamped to [0, 100] before use, so 150 gives input2 and -10 gives input1.
    miScalar amount;
};

struct _tqMixVectorParams {
    miVector input1;
    miVector input2;
    miScalar amount;
};

struct _tqMixColor_v2Params {
    // Each colour carries its own override pair, and the pair is evaluated together with its
    // colour before the amount.
    miColor input1;
    miBoolean input1UseAlpha;
    miScalar input1Alpha;
    miColor input2;
    miBoolean input2UseAlpha;
    miScalar input2Alpha;
    // Comes after both colours at offset 48, so the colour record is 52 bytes.
    miScalar amount;
};

static_assert(sizeof(_tqMixScalarParams) == 12 && offsetof(_tqMixScalarParams, input2) == 4 &&
                  offsetof(_tqMixScalarParams, amount) == 8,
              "scalar mix layout");
static_assert(sizeof(_tqMixVectorParams) == 28 && offsetof(_tqMixVectorParams, input2) == 12 &&
                  offsetof(_tqMixVectorParams, amount) == 24,
              "vector mix layout");
// The asserts stop the build if the order or the 4-byte packing of these fields changes.
static_assert(sizeof(_tqMixColor_v2Params) == 52 && offsetof(_tqMixColor_v2Params, input1UseAlpha) == 16 &&
                  offsetof(_tqMixColor_v2Params, input1Alpha) == 20 && offsetof(_tqMixColor_v2Params, input2) == 24 &&
                  offsetof(_tqMixColor_v2Params, input2UseAlpha) == 40 &&
                  offsetof(_tqMixColor_v2Params, input2Alpha) == 44 && offsetof(_tqMixColor_v2Params, amount) == 48,
              "colour mix layout");

#endif
