// Record shapes shared by several shader families; each shader's own record
// derives from one of them, so that layouts are declared once.
#ifndef TQ_UTILNODES_RECORDS_H
#define TQ_UTILNODES_RECORDS_H

#include <cstddef>

#include "mrshader.h"

namespace tq {

struct ScalarPair {
    miScalar input1;
    miScalar input2;
};

struct VectorPair {
    miVector input1;
    miVector input2;
};

struct ColorPair {
    miColor input1;
    miColor input2;
};

// Two colours, each with its alpha override.
struct ColorPairOverride {
    miColor input1;
    miBoolean input1UseAlpha;
    miScalar input1Alpha;
    miColor input2;
    miBoolean input2UseAlpha;
    miScalar input2Alpha;
};

static_assert(sizeof(ScalarPair) == 8 && offsetof(ScalarPair, input2) == 4, "scalar pair layout");
static_assert(sizeof(VectorPair) == 24 && offsetof(VectorPair, input2) == 12, "vector pair layout");
static_assert(sizeof(ColorPair) == 32 && offsetof(ColorPair, input2) == 16, "colour pair layout");
static_assert(sizeof(ColorPairOverride) == 48 && offsetof(ColorPairOverride, input1UseAlpha) == 16 &&
                  offsetof(ColorPairOverride, input1Alpha) == 20 && offsetof(ColorPairOverride, input2) == 24 &&
                  offsetof(ColorPairOverride, input2UseAlpha) == 40 && offsetof(ColorPairOverride, input2Alpha) == 44,
              "colour pair with overrides layout");

}  // namespace tq

#endif
