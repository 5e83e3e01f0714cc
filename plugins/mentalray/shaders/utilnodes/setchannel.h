// Parameter records of the channel set nodes: each channel's flag is
// followed by the scalar it sets.
#ifndef TQ_UTILNODES_SETCHANNEL_H
#define TQ_UTILNODES_SETCHANNEL_H

#include <cstddef>

#include "mrshader.h"

// The enable flag comes before the scalar it controls, so each channel is a flag and scalar pair
// after the input vector.
struct _tqSetChannelVector_v1Params {
    miVector input;
    miBoolean xEnable;
    miScalar x;
    miBoolean yEnable;
    miScalar y;
    miBoolean zEnable;
    miScalar z;
};

// Alpha has its own flag and scalar like r, g and b, so four pairs follow the input colour.
struct _tqSetChannelColor_v1Params {
    miColor input;
    miBoolean rEnable;
    miScalar r;
    miBoolean gEnable;
    miScalar g;
    miBoolean bEnable;
    miScalar b;
    miBoolean aEnable;
    miScalar a;
};

// With a 12-byte miVector and 4-byte flags and scalars, the x flag is at 12, x at 16, the y flag
// at 20 and z at 32, for 36 bytes; any reordering fails the build.
static_assert(sizeof(_tqSetChannelVector_v1Params) == 36 && offsetof(_tqSetChannelVector_v1Params, xEnable) == 12 &&
                  offsetof(_tqSetChannelVector_v1Params, x) == 16 && offsetof(_tqSetChannelVector_v1Params, yEnable) == 20 &&
                  offsetof(_tqSetChannelVector_v1Params, z) == 32,
              "set channel vector layout");
// The input colour is four floats (16 bytes), so the r flag is at 16, r at 20, the g flag at 24
// and a at 44, for 48 bytes.
static_assert(sizeof(_tqSetChannelColor_v1Params) == 48 && offsetof(_tqSetChannelColor_v1Params, rEnable) == 16 &&
                  offsetof(_tqSetChannelColor_v1Params, r) == 20 && offsetof(_tqSetChannelColor_v1Params, gEnable) == 24 &&
                  offsetof(_tqSetChannelColor_v1Params, a) == 44,
              "set channel colour layout");

#endif
