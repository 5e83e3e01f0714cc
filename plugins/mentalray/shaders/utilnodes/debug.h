// Parameter records of the debug printers: the same fields over the type of
// the value passed through.
#ifndef TQ_UTILNODES_DEBUG_H
#define TQ_UTILNODES_DEBUG_H

#include <cstddef>

#include "mrshader.h"

namespace tq {
// The passed value comes first, then four 4-byte fields. debug is read on every execute, while
// label, limit and maxCount are read only in init.
template <class T>
struct DebugRecord {
    T input;
    miBoolean debug;
    miTag label;
    miBoolean limit;
    miInteger maxCount;
};
}  // namespace tq

struct _tqDebugBooleanParams : tq::DebugRecord<miBoolean> {};
struct _tqDebugScalarParams : tq::DebugRecord<miScalar> {};
struct _tqDebugVectorParams : tq::DebugRecord<miVector> {};
struct _tqDebugColorParams : tq::DebugRecord<miColor> {};

// INPUT is the byte size of the passed value, and the four fields add 16. For the colour, that
// gives 16 + 16 = 32 bytes, with debug at 16 and maxCount at 28.
#define TQ_DEBUG_LAYOUT(R, INPUT)                                                                               \
    static_assert(sizeof(R) == (INPUT) + 16 && offsetof(R, debug) == (INPUT) && offsetof(R, label) == (INPUT) + 4 && \
                      offsetof(R, limit) == (INPUT) + 8 && offsetof(R, maxCount) == (INPUT) + 12,               \
                  #R " layout");
TQ_DEBUG_LAYOUT(_tqDebugBooleanParams, 4)
TQ_DEBUG_LAYOUT(_tqDebugScalarParams, 4)
TQ_DEBUG_LAYOUT(_tqDebugVectorParams, 12)
TQ_DEBUG_LAYOUT(_tqDebugColorParams, 16)
#undef TQ_DEBUG_LAYOUT

#endif
