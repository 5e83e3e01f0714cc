// Parameter records of the channel reorder nodes.
#ifndef TQ_UTILNODES_CHANNEL_H
#define TQ_UTILNODES_CHANNEL_H

#include <cstddef>

#include "mrshader.h"

struct _tqReorderVectorParams {
    miVector input;
    // A tag of the order text; dReorderNode reads it only when it names a string record.
    miTag order;
};

struct _tqReorderColorParams {
    miColor input;
    miTag order;
};

// The 12-byte vector puts the 4-byte order tag at offset 12, 16 bytes in all.
static_assert(sizeof(_tqReorderVectorParams) == 16 && offsetof(_tqReorderVectorParams, order) == 12,
              "reorder vector layout");
// The 16-byte colour puts the tag at 16, 20 bytes in all.
static_assert(sizeof(_tqReorderColorParams) == 20 && offsetof(_tqReorderColorParams, order) == 16,
              "reorder colour layout");

#endif
