// Parameter records of the pass-through nodes, shared by the constant nodes.
#ifndef TQ_UTILNODES_NULL_H
#define TQ_UTILNODES_NULL_H

#include "inputrecords.h"

struct _tqNullScalarParams : tq::ScalarInput {};
struct _tqNullVectorParams : tq::VectorInput {};

// The override replaces the alpha of the output.
struct _tqNullColor_v2Params {
    miColor input;
    miBoolean inputUseAlpha;
    miScalar inputAlpha;
};

static_assert(sizeof(_tqNullScalarParams) == 4 && sizeof(_tqNullVectorParams) == 12, "scalar and vector records");
static_assert(sizeof(_tqNullColor_v2Params) == 24 && offsetof(_tqNullColor_v2Params, inputUseAlpha) == 16 &&
                  offsetof(_tqNullColor_v2Params, inputAlpha) == 20,
              "colour record");

#endif
