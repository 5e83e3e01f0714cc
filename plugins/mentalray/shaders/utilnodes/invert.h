// Parameter records of the invert nodes.
#ifndef TQ_UTILNODES_INVERT_H
#define TQ_UTILNODES_INVERT_H

#include <cstddef>

#include "mrshader.h"

struct _tqInvertScalarParams {
    miScalar input;
    // The value subtracted from: a reference of 1 and an input of 0.25 give 0.75.
    miScalar reference;
};

struct _tqInvertVectorParams {
    miVector input;
    miVector reference;
};

// The reference has an alpha override, the input none.
struct _tqInvertColor_v2Params {
    miColor input;
    miColor reference;
    // With referenceAlpha, forms the reference's alpha override, which the colour template
    // receives through member pointers.
    miBoolean referenceUseAlpha;
    miScalar referenceAlpha;
};

// Scalar and vector records are two fields back to back, so the reference starts right after the
// input.
static_assert(sizeof(_tqInvertScalarParams) == 8 && offsetof(_tqInvertScalarParams, reference) == 4, "scalar record");
static_assert(sizeof(_tqInvertVectorParams) == 24 && offsetof(_tqInvertVectorParams, reference) == 12, "vector record");
// Input and reference take 16 bytes each, so the flag sits at 32 and the alpha at 36, for 40 bytes
// in all.
static_assert(sizeof(_tqInvertColor_v2Params) == 40 && offsetof(_tqInvertColor_v2Params, reference) == 16 &&
                  offsetof(_tqInvertColor_v2Params, referenceUseAlpha) == 32 &&
                  offsetof(_tqInvertColor_v2Params, referenceAlpha) == 36,
              "colour record");

#endif
