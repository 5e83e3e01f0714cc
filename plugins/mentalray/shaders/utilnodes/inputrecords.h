// Record shapes of the one-input nodes (rounding, range remapping,
// pass-through, vector length); each family's records derive from them.
#ifndef TQ_UTILNODES_INPUTRECORDS_H
#define TQ_UTILNODES_INPUTRECORDS_H

#include <cstddef>

#include "mrshader.h"

namespace tq {

struct ScalarInput {
    miScalar input;
};

struct VectorInput {
    miVector input;
};

struct ColorInput {
    miColor input;
};

// An input and the two bounds of a range.
struct ScalarRange {
    miScalar input;
    miScalar min;
    miScalar max;
};

struct VectorRange {
    miVector input;
    miVector min;
    miVector max;
};

// Colour bounds carry alpha overrides; the input has none.
struct ColorRangeOverride {
    miColor input;
    miColor min;
    miBoolean minUseAlpha;
    miScalar minAlpha;
    miColor max;
    miBoolean maxUseAlpha;
    miScalar maxAlpha;
};

static_assert(sizeof(ScalarInput) == 4 && sizeof(VectorInput) == 12 && sizeof(ColorInput) == 16,
              "single input layouts");
static_assert(sizeof(ScalarRange) == 12 && offsetof(ScalarRange, min) == 4 && offsetof(ScalarRange, max) == 8,
              "scalar range layout");
static_assert(sizeof(VectorRange) == 36 && offsetof(VectorRange, min) == 12 && offsetof(VectorRange, max) == 24,
              "vector range layout");
static_assert(sizeof(ColorRangeOverride) == 64 && offsetof(ColorRangeOverride, min) == 16 &&
                  offsetof(ColorRangeOverride, minUseAlpha) == 32 && offsetof(ColorRangeOverride, minAlpha) == 36 &&
                  offsetof(ColorRangeOverride, max) == 40 && offsetof(ColorRangeOverride, maxUseAlpha) == 56 &&
                  offsetof(ColorRangeOverride, maxAlpha) == 60,
              "colour range with overrides layout");

}  // namespace tq

#endif
