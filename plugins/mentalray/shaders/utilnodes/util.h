// Parameter records of the vector length, normalisation and opacity nodes.
#ifndef TQ_UTILNODES_UTIL_H
#define TQ_UTILNODES_UTIL_H

#include "inputrecords.h"

// Holds only the inherited input vector; the static_assert below pins the record at 12 bytes, the
// three floats that util.cpp reads as x, y and z.
struct _tqNormalizeVectorParams : tq::VectorInput {};
struct _tqVectorNormParams : tq::VectorInput {};

// Fields follow the declared parameter order: two 16-byte colours, then the boolean at offset 32.
struct _tqSetOpacityParams {
    miColor input;
    miColor opacity;
    miBoolean multiplyByOpacity;
};

// A changed member or added padding fails the build instead of shifting fields.
static_assert(sizeof(_tqNormalizeVectorParams) == 12 && sizeof(_tqVectorNormParams) == 12, "vector records");
static_assert(sizeof(_tqSetOpacityParams) == 36 && offsetof(_tqSetOpacityParams, opacity) == 16 &&
                  offsetof(_tqSetOpacityParams, multiplyByOpacity) == 32,
              "opacity record");

#endif
