// Parameter records of the per-channel clamp nodes.
#ifndef TQ_UTILNODES_CLAMPCHANNEL_H
#define TQ_UTILNODES_CLAMPCHANNEL_H

#include <cstddef>

#include "mrshader.h"

// Record of the vector clamp. clampOperands always evaluates input, min and max, and only then the
// x, y and z flags in that order.
struct _tqClampChannelVector_v1Params {
    miVector input;
    miVector min;
    miVector max;
    // A set flag clamps that channel. A clear flag leaves the input's own value.
    miBoolean xEnable;
    miBoolean yEnable;
    miBoolean zEnable;
};

// Record of the colour clamp. input is read with no alpha fields, while min and max each pass
// their UseAlpha and Alpha fields to evalColors.
struct _tqClampChannelColor_v1Params {
    miColor input;
    miColor min;
    miBoolean minUseAlpha;
    miScalar minAlpha;
    miColor max;
    miBoolean maxUseAlpha;
    miScalar maxAlpha;
    // aEnable lets alpha be clamped, though the ordered comparisons skip alpha.
    miBoolean rEnable;
    miBoolean gEnable;
    miBoolean bEnable;
    miBoolean aEnable;
};

// Every field is 4 bytes, so for example xEnable sits after three 12-byte vectors at 36, and
// zEnable ends the record at 44 + 4 = 48.
static_assert(sizeof(_tqClampChannelVector_v1Params) == 48 && offsetof(_tqClampChannelVector_v1Params, min) == 12 &&
                  offsetof(_tqClampChannelVector_v1Params, max) == 24 &&
                  offsetof(_tqClampChannelVector_v1Params, xEnable) == 36 &&
                  offsetof(_tqClampChannelVector_v1Params, zEnable) == 44,
              "clamp channel vector layout");
// input takes bytes 0 to 15, min starts at 16 with its pair at 32 and 36, max starts at 40 with
// its pair at 56 and 60, and the four flags run from 64 to 76, 80 bytes in all.
static_assert(sizeof(_tqClampChannelColor_v1Params) == 80 && offsetof(_tqClampChannelColor_v1Params, min) == 16 &&
                  offsetof(_tqClampChannelColor_v1Params, minUseAlpha) == 32 &&
                  offsetof(_tqClampChannelColor_v1Params, minAlpha) == 36 &&
                  offsetof(_tqClampChannelColor_v1Params, max) == 40 &&
                  offsetof(_tqClampChannelColor_v1Params, maxUseAlpha) == 56 &&
                  offsetof(_tqClampChannelColor_v1Params, maxAlpha) == 60 &&
                  offsetof(_tqClampChannelColor_v1Params, rEnable) == 64 &&
                  offsetof(_tqClampChannelColor_v1Params, aEnable) == 76,
              "clamp channel colour layout");

#endif
