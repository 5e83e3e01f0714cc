// Parameter records of the channel copy nodes.
#ifndef TQ_UTILNODES_COPYCHANNEL_H
#define TQ_UTILNODES_COPYCHANNEL_H

#include <cstddef>

#include "mrshader.h"

// Two vectors come first, input and source, and then one enable flag per channel, in x, y, z
// order.
struct _tqCopyChannelVector_v1Params {
    miVector input;
    miVector source;
    miBoolean xEnable;
    miBoolean yEnable;
    miBoolean zEnable;
};

// The colour version adds a fourth flag, for alpha, after rEnable, gEnable and bEnable.
struct _tqCopyChannelColor_v1Params {
    miColor input;
    miColor source;
    miBoolean rEnable;
    miBoolean gEnable;
    miBoolean bEnable;
    miBoolean aEnable;
};

// yEnable has no assert of its own. With 4-byte flags between 24 and 32, it can only be at 28.
static_assert(sizeof(_tqCopyChannelVector_v1Params) == 36 && offsetof(_tqCopyChannelVector_v1Params, source) == 12 &&
                  offsetof(_tqCopyChannelVector_v1Params, xEnable) == 24 &&
                  offsetof(_tqCopyChannelVector_v1Params, zEnable) == 32,
              "copy channel vector layout");
// rEnable at 32 and aEnable at 44 in a 48-byte record leave gEnable at 36 and bEnable at 40.
static_assert(sizeof(_tqCopyChannelColor_v1Params) == 48 && offsetof(_tqCopyChannelColor_v1Params, source) == 16 &&
                  offsetof(_tqCopyChannelColor_v1Params, rEnable) == 32 &&
                  offsetof(_tqCopyChannelColor_v1Params, aEnable) == 44,
              "copy channel colour layout");

#endif
