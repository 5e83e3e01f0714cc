// Parameter records of the matte and alpha compositing nodes.
#ifndef TQ_UTILNODES_LAYER_H
#define TQ_UTILNODES_LAYER_H

#include <cstddef>

#include "mrshader.h"

struct _tqMatteDivParams {
    miColor input;
};

struct _tqMatteMultParams {
    miColor input;
    miInteger reserved;  // evaluated, never used
};

// Only the matte's alpha is used, though all four of its channels are evaluated.
struct _tqSwitchMatteParams {
    miColor input;
    miColor matte;
    // When true, r, g and b are scaled by the new alpha; when false they pass through unchanged.
    miBoolean premultiply;
};

// With premultiply on, input (0.5, 0.4, 0.2, 1) and alpha 0.5 give (0.25, 0.2, 0.1, 0.5).
struct _tqSetAlphaParams {
    miColor input;
    miScalar alpha;
    miBoolean premultiply;
};

// Each component is foreground plus (1 - foreground alpha) times background: fr 0.2, fa 0.25 and
// br 0.8 give 0.2 + 0.6 = 0.8.
struct _tqOverParams {
    miColor foreground;
    miColor background;
};

// Each layout is its fields in declaration order at 4 bytes each, with no padding between them.
static_assert(sizeof(_tqMatteDivParams) == 16, "matte divide layout");
static_assert(sizeof(_tqMatteMultParams) == 20 && offsetof(_tqMatteMultParams, reserved) == 16,
              "matte multiply layout");
static_assert(sizeof(_tqSwitchMatteParams) == 36 && offsetof(_tqSwitchMatteParams, matte) == 16 &&
                  offsetof(_tqSwitchMatteParams, premultiply) == 32,
              "switch matte layout");
static_assert(sizeof(_tqSetAlphaParams) == 24 && offsetof(_tqSetAlphaParams, alpha) == 16 &&
                  offsetof(_tqSetAlphaParams, premultiply) == 20,
              "set alpha layout");
static_assert(sizeof(_tqOverParams) == 32 && offsetof(_tqOverParams, background) == 16, "over layout");

#endif
